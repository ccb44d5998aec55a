import { z } from "zod";
import type { App } from "../app.ts";
import type { FlowKind, FlowRow } from "../store/flows.ts";
import { encode } from "../http/validate.ts";
import { badRequest, conflict } from "../http/errors.ts";
import { tokenHash } from "../security/tokens.ts";
import { solves } from "../security/pow.ts";
import { flowExpired, sessionAnswer, type DeviceDescriptor } from "./auth-parts.ts";

// What the e-mail and the QR sign-in share: the proof of work, where a flow stands, and the login it ends in.

/** A sign-in has twenty minutes from its start. */
export const FLOW_MS = 1_200_000;
export const TOTP_TRIES = 5;

export const pow = z.object({ challenge: z.string().min(1).max(64), nonce: z.string().regex(/^(0|[1-9][0-9]{0,19})$/, "must be decimal digits without leading zeros") });
export type PowSolution = z.output<typeof pow>;

/**
 * Where a flow stands, which is also the `next` it answers: "confirm" until a code or another
 * device confirmed it; a sign-up then wants a "username" and is ready to "complete"; a login
 * wants its "totp" when the account has an authenticator, then "new_password" when the account
 * has no sealed history key yet, else "password" (a password unlocks the key) or "finish".
 */
export type Stage = "confirm" | "username" | "complete" | "totp" | "new_password" | "password" | "finish";

const EMAIL_KINDS: FlowKind[] = ["signup", "login"];

export function signInFlow(app: App) {
  const { users, flows, seals, authenticators, sessions } = app;

  const checkPow = (solution: PowSolution, expected: string, now: number) => {
    const challenge = app.challenges.take(solution.challenge);
    if (!challenge || challenge.expires_at <= now || challenge.purpose !== expected || !solves(solution.challenge, expected, solution.nonce, challenge.difficulty)) {
      throw badRequest("pow_invalid", "The proof of work did not check out. Try again.");
    }
  };

  /** The live flow of one of `kinds` with this id, and its key; the e-mail kinds unless told. */
  const flowOf = (flowId: string, now: number, kinds = EMAIL_KINDS): { flow: FlowRow; key: string } => {
    const key = tokenHash(flowId);
    const flow = flows.live(key, now);
    if (!flow || !kinds.includes(flow.kind)) throw flowExpired();
    return { flow, key };
  };

  const keyStage = (accountId: string): Stage => {
    if (seals.password(accountId)) return "password";
    return seals.recovery(accountId) ? "finish" : "new_password";
  };

  const stageOf = (flow: FlowRow): Stage => {
    if (!flow.confirmed_by) return "confirm";
    if (flow.kind === "signup") return flow.username ? "complete" : "username";
    if (!flow.totp_passed && authenticators.of(flow.user_id!)) return "totp";
    return keyStage(flow.user_id!);
  };

  const nextOf = (flow: FlowRow): string => (stageOf(flow) === "complete" ? "username" : stageOf(flow));

  const atStage = (flow: FlowRow, ...allowed: Stage[]): void => {
    if (!allowed.includes(stageOf(flow))) throw conflict("wrong_step", "This sign-in is not at that step. Start again.");
  };

  const descriptor = (device: DeviceDescriptor, confirmed: boolean) => ({ deviceName: device.name, platform: device.platform, appVersion: device.appVersion, confirmed });

  /**
   * Opens the new session of a login. A code in the app or an approval came from a device of the
   * account, so it confirms the session; an e-mail code does so only for an account that has no
   * other confirmed session to confirm it. A QR login carries the history key its approver sealed.
   */
  const openLogin = (flow: FlowRow, key: string, device: DeviceDescriptor, now = Date.now()) => {
    const accountId = flow.user_id!;
    const confirmed = flow.confirmed_by === "app" || flow.confirmed_by === "approval" || !sessions.records.anyConfirmed(accountId);
    const tokens = sessions.open(accountId, descriptor(device, confirmed), now);
    flows.remove(key);
    app.securityEvents.add(accountId, "new_login", now);
    // the account's devices answer a login waiting for confirmation
    if (!confirmed) app.hub.nudge({ accountId });
    const answer = {
      session: sessionAnswer(tokens),
      user: { id: accountId, username: users.public(accountId)?.username ?? "" },
      confirmed,
      hasPassword: seals.password(accountId) !== null,
    };
    return flow.qr_key ? { ...answer, qrKey: encode(flow.qr_key) } : answer;
  };

  return { checkPow, flowOf, keyStage, nextOf, atStage, descriptor, openLogin };
}
