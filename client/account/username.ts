// The username picked at sign-up: the typed text, trimmed, without one leading at-sign.
const valid = /^[A-Za-z0-9_]{3,32}$/;

export function cleanUsername(typed: string): string {
  const trimmed = typed.trim();
  return trimmed.startsWith("@") ? trimmed.slice(1) : trimmed;
}

export function isValidUsername(username: string): boolean {
  return valid.test(username);
}

/** Which hint stands under the field: nothing typed yet, a name that will not do, or a good one. */
export function usernameHint(typed: string): "empty" | "invalid" | "valid" {
  if (typed.trim() === "") return "empty";
  return isValidUsername(cleanUsername(typed)) ? "valid" : "invalid";
}
