// Errors of the messaging engine; each message is the system's own text.
import { msg } from "../platform/text";

/** This device could not become a member of the chat's group (yet). */
export class NotInChatYet extends Error {
  override name = "NotInChatYet";
  constructor() {
    super(msg("This device hasn’t been added to this chat yet."));
  }
}

/** A member of the local group is not a registered device of the chat's people; nothing was sent. */
export class UnknownDevice extends Error {
  override name = "UnknownDevice";
  constructor() {
    super(msg("An unknown device is in this chat, so nothing was sent. Try again in a moment."));
  }
}

/** An operation ran before its identity was started ("messaging not started", "anonymous profile not started"). */
export class NotStarted extends Error {
  override name = "NotStarted";
}

/** A send the engine refuses before anything leaves the device (too long, empty, not allowed). */
export class SendRefused extends Error {
  override name = "SendRefused";
}

/** An inbox item that cannot be applied and is skipped for good. */
export class ItemRefused extends Error {
  override name = "ItemRefused";
}

/** A set-up step that failed in a way the engine names itself. */
export class GroupSetUpFailed extends Error {
  override name = "GroupSetUpFailed";
}
