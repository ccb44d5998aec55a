// The application layer: the one module the screens import. Commands go in, read models
// (signals) come out; below it sit the engine, files, account and the platform.

export { brand } from "../platform/brand";
export { startPage } from "./start-page";
export type { StartPage } from "./start-page";
export type { ChatsApp, Screen } from "./chats-app";
export type { LockScreen } from "./passcode-lock";
export type { ChatListModel, ChatRow, Delivery, ListView, RowAction, RowShows, TimeForm } from "./chat-list";
export { officialId } from "./chat-list";
export type { AnonymousProfile, ChatScreens, MuteChoice, PersonProfile } from "./chat-screens";
export { autoDeleteChoices } from "./chat-screens";
export type { Presence, SelectedChat } from "./chats-model";
export type { ChatSafety, SafetyState } from "./safety";
export { hasSafetyNumber, isVerified, numberGroups } from "./safety";
export type { ChosenFile, Composer, OfferedFile, PhotoOptions } from "./composer";
export { sheetKind } from "./composer";
export type { HistoryState } from "./history-pages";
export type { Block, Span } from "./markup";
export { isOpenableLink, parseMarkup } from "./markup";
export type { DayLabel } from "./thread-layout";
export { nearEndPx } from "./thread-layout";
export type { PinnedMessage, QuotedMessage, Reaction, ThreadEntry } from "./thread-view";
export { quickReactions } from "./thread-view";
export type { Attachment } from "../messaging/content";
export type { Chat, HistoryEntry, Person } from "../messaging/types";
export type { DevicePrefs, NotificationPreview } from "./device-prefs";
export { AUTO_PHOTO_BYTES, albumRows, decodeWave, mediaBlocks, pageMedia, playerBarHeight, recordingBarHeight, sizeText } from "./media";
export type {
  Banner,
  GalleryItem,
  LoadedVideo,
  MediaApp,
  MediaBlock,
  MediaFile,
  MediaPrefKey,
  MessageMedia,
  VoiceNote,
  VoiceRecording,
} from "./media";
export type { CachedIdentity } from "./start-session";
export type { UpdateStatus } from "../platform/host/bridge";
export { signInPage } from "./signin";
export type { CodeMethod, FailureText, SignInPage, SignInStep } from "./signin";
export type { QrStep } from "./qr-step";
export { qrPage, qrPageOutcome } from "./qr-approval";
export type { ApproveForm, ApproveStage, QrPage, QrPageState, QrPasteField } from "./qr-approval";
export type { Notice, OldChatsPrompt, RecoveryKeyActions, UnlockForm, UnlockView } from "./history-key";
export type { DeviceHandoff } from "./device-handoff";
export type { Linking, LoginRequest, NewLoginPrompt, NewLoginView } from "./linking";
export type { AccountPrompts } from "./account-prompts";
export type { NameStep } from "./name-step";
export type { ReauthForm, ReauthStage } from "./reauth";
export { confirmFirst, messageSounds } from "./settings";
export type { SectionId, SettingsApp, SettingsSection } from "./settings";
export { inactivityChoices, keyGroups, minPasswordLength } from "./settings-account";
export type { AccountForm, AccountSettings, AccountView, AuthenticatorSetup } from "./settings-account";
export { lastActiveTexts, sessionTtlChoices } from "./settings-devices";
export type { DevicesSettings, SecurityNotice, SessionEntry } from "./settings-devices";
export type { HostNotifications } from "./settings-notifications";
export { autoLockChoices } from "./settings-passcode";
export type { PasscodeSettings } from "./settings-passcode";
export { audiences, notificationPreviews } from "./settings-privacy";
export type { AccountPrivacy, Audience, PrivacyChoices } from "./settings-privacy";
export { MAX_PHOTOS } from "./settings-profile";
export type { ProfilePhoto, ProfileSettings, ProfileState } from "./settings-profile";
export { canDeleteAll, usageMeter } from "./settings-storage";
export type { StorageSettings, StorageUsage } from "./settings-storage";
export { pageUpdates } from "./updates";
export type { Updates, VersionInfo } from "./updates";
export type { MessageHit, MessageSearch, MessageSearchState } from "./message-search";
