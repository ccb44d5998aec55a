// The sign-in page's screens, and the account parts other pages place (unlock form, "Old chats",
// recovery key panel, name step, reauthentication form).
export { NameStepCard } from "./name-step";
export { OldChatsPromptView } from "./old-chats";
export { ReauthFormView, type ReauthFormProps } from "./reauth-form";
export { RecoveryKeyPanel } from "./recovery-key-panel";
export { SignInScreen } from "./signin-screen";
export { UnlockFormView } from "./unlock-form";
