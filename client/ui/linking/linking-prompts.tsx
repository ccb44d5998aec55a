// The prompts of device linking over the chats: a login request, a new login, and the line an
// answer that did not go through leaves.
import type { Linking } from "../../app";
import { ErrorLine } from "../components";
import { t } from "../i18n";
import { LoginRequestView } from "./login-request";
import { NewLoginView } from "./new-login";
import "./linking.css";

export function LinkingPrompts(props: { linking: Linking }) {
  const { linking } = props;
  const request = linking.loginRequest.value;
  const login = linking.newLogin.value;
  const notice = linking.notice.value;
  if (!request && !login && !notice) return null;
  return (
    <div class="linking-prompts">
      {notice && <ErrorLine message={t(notice)} />}
      {request && <LoginRequestView key={request.approval.id} request={request} />}
      {login && <NewLoginView key={login.session.id} prompt={login} />}
    </div>
  );
}
