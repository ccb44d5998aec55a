import { Screen, mount } from "../shell";

function Chats() {
  return (
    <Screen>
      <p>Opening your chats…</p>
      <div class="spinner" role="progressbar" aria-label="Loading" />
    </Screen>
  );
}

mount(<Chats />);
