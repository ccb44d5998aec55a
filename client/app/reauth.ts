// The reauthentication form around a sensitive change: the password (OPAQUE), or for an account
// without one a code sent to its email; the reauth token it gives is handed to the change.
import type { ReadonlySignal } from "@preact/signals";
import { batch, signal } from "@preact/signals";
import { finishEmailReauth, reauthWithPassword, startEmailReauth } from "../account/reauth";
import type { IdentityApi } from "../platform/device/setup";
import { msg } from "../platform/text";

const failed = msg("Something went wrong. Try again.");

/** "password": the field "Your password"; "email": the account's email; "code": the code from the email. */
export type ReauthStage = "password" | "email" | "code";

export interface ReauthForm {
  readonly stage: ReadonlySignal<ReauthStage>;
  readonly working: ReadonlySignal<boolean>;
  readonly error: ReadonlySignal<string | null>;
  /** "Send code": asks for a code to the typed email. */
  sendCode(email: string): Promise<void>;
  /** The action: the password or the code proves the user, then the change runs with the token. */
  submit(secret: string): Promise<boolean>;
}

function messageOf(failure: unknown): string {
  return failure instanceof Error && failure.message !== "" ? failure.message : failed;
}

/** `change` makes the change with the reauth token; its failure shows like the form's own. */
export function reauthForm(api: IdentityApi, hasPassword: boolean, change: (reauthToken: string) => Promise<void>): ReauthForm {
  const stage = signal<ReauthStage>(hasPassword ? "password" : "email");
  const working = signal(false);
  const error = signal<string | null>(null);
  let flowId = "";

  const run = async (work: () => Promise<void>): Promise<boolean> => {
    if (working.value) return false;
    batch(() => {
      working.value = true;
      error.value = null;
    });
    try {
      await work();
      return true;
    } catch (failure) {
      error.value = messageOf(failure);
      return false;
    } finally {
      working.value = false;
    }
  };

  return {
    stage,
    working,
    error,
    async sendCode(email) {
      await run(async () => {
        flowId = await startEmailReauth(api, email);
        stage.value = "code";
      });
    },
    submit: (secret) =>
      run(async () => {
        const byCode = stage.value !== "password";
        const token = byCode ? await finishEmailReauth(api, flowId, secret) : await reauthWithPassword(api, secret);
        // An answer without a token proves nothing, so the change is not sent.
        if (token === "") throw new Error(failed);
        try {
          await change(token);
        } catch (failure) {
          // The code went with its token: another try needs a new code.
          if (byCode) stage.value = "email";
          throw failure;
        }
      }),
  };
}
