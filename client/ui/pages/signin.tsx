import { pageUpdates, signInPage } from "../../app";
import { UpdateFrame } from "../settings/update-bar";
import { mount } from "../shell";
import { SignInScreen } from "../signin";

const page = signInPage();
const updates = pageUpdates();
mount(() => (
  <UpdateFrame updates={updates}>
    <SignInScreen page={page} />
  </UpdateFrame>
));
