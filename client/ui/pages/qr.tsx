import { Screen, mount } from "../shell";

function ApproveQr() {
  return (
    <Screen>
      <h1>Approve a login</h1>
      <p>Open this page from a signed-in device to approve the login shown as a QR code.</p>
    </Screen>
  );
}

mount(<ApproveQr />);
