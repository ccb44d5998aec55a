import { Screen, mount } from "../shell";

function SignIn() {
  return (
    <Screen>
      <h1>Welcome</h1>
      <p>Private conversations, encrypted on your devices.</p>
    </Screen>
  );
}

mount(<SignIn />);
