import { signInPage } from "../../app";
import { mount } from "../shell";
import { SignInScreen } from "../signin";

const page = signInPage();
mount(() => <SignInScreen page={page} />);
