// Errors of the device core, carrying the core's own message.

export class UnknownGroup extends Error {
  override name = "UnknownGroup";
}

export class UnreadableMessage extends Error {
  override name = "UnreadableMessage";
}

export class DamagedState extends Error {
  override name = "DamagedState";
}

export class CoreFailure extends Error {
  override name = "CoreFailure";
}

export const integrityFailure = "The encryption module failed its integrity check.";

/** The error class for a failure status of the module (its error kind + 1). */
export function coreError(status: number, message: string): Error {
  switch (status) {
    case 1:
      return new UnknownGroup(message);
    case 2:
      return new UnreadableMessage(message);
    case 3:
      return new DamagedState(message);
    default:
      return new CoreFailure(message);
  }
}
