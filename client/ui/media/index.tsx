// Media in the chats: a message's attachments, the composer's voice recorder, a chat's gallery,
// the photo viewer and the banner of new messages.
import "./media.css";

export { Attachments } from "./attachments";
export { MessageBanner } from "./banner";
export { MediaGallery } from "./gallery";
export { PhotoViewer, type PhotoViewerProps, type ViewerPhoto } from "./viewer";
export { VoiceRecorder, type VoiceRecorderProps } from "./voice-recorder";
