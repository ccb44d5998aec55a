// A file the client refuses to send; the message is shown to the user as it is.
export class NotAllowed extends Error {
  override name = "NotAllowed";
}
