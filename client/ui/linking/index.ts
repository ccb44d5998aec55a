// Device linking as the pages place it: the new device's QR code on the sign-in page, and the
// approving device's forms and prompts.
export { ApproveFormView } from "./approve-form";
export { ApproveQrSection } from "./approve-qr-section";
export { HandoffCode } from "./handoff-code";
export { LinkingPrompts } from "./linking-prompts";
export { QrCode } from "./qr-code";
export { QrLoginView } from "./qr-login";
