// The chats shell's side of device linking: the sessions poll, the login requests of email
// sign-ins waiting for a number typed here, and the new-login prompt that confirms a new session,
// ends it, or hands it the history key after both screens show the same code.
import type { ReadonlySignal } from "@preact/signals";
import { signal } from "@preact/signals";
import { hasHistoryKey } from "../account/history-key";
import type { KeyAnswer } from "../account/key-answer";
import { answerKeyRequest, checkReveal, sendHistoryKey } from "../account/key-answer";
import type { HandoffSetting } from "../account/key-request";
import type { LinkingSession, LoginApproval } from "../account/sessions";
import { answerApproval, confirmSession, denyApproval, denySession, listApprovals, listLinkingSessions } from "../account/sessions";
import { isApiError } from "../platform/api/errors";
import { brand } from "../platform/brand";
import type { HostBridge } from "../platform/host/bridge";
import type { NotificationPreview } from "../platform/host/notices";
import type { Translate } from "../platform/text";
import { msg } from "../platform/text";

export const confirmedPollMs = 15_000;
export const unconfirmedPollMs = 2_500;
/** After each "cv-check-logins" (the realtime channel connected, or an "official" event). */
export const checkLoginsDelaysMs: readonly number[] = [0, 2_500, 6_000];
export const revealWatchMs = 1_500;
export const answeredClosesMs = 2_500;
export const wrongNumberClosesMs = 4_500;

const couldNotAnswer = msg("Could not answer. Try again.");
const typeTheNumber = msg("Type the 2-digit number shown on that device.");
const numberAccepted = msg("Done. That device is logging in.");
const numberWrong = msg("That number doesn’t match, so the login was stopped.");
const requestWrong = msg("Something is wrong with this request. It was not approved.");
const nothingSent = msg("This device can’t open your messages, so nothing was sent.");
const unknownDevice = msg("Unknown device");
const hiddenTitle = msg("New message");
const noticeBody = msg("Log in on {device}? Open Nalvek to answer.");

/** The number typed for an approval: an integer from 10 to 99, else null. */
export function approvalNumber(typed: string): number | null {
  const text = typed.trim();
  if (!/^\d{1,3}$/.test(text)) return null;
  const number = Number(text);
  return number >= 10 && number <= 99 ? number : null;
}

/** What the host notification of a login request shows, by the notification preview setting. */
export function loginRequestNotice(
  approval: LoginApproval,
  preview: NotificationPreview,
  translate: Translate,
): { title: string; body: string | null } {
  return {
    title: preview === "hidden" ? translate(hiddenTitle) : brand.name,
    body: preview === "full" ? translate(noticeBody, { device: approval.deviceName || translate(unknownDevice) }) : null,
  };
}

/** The sessions that ask something of this device, before the ones closed on this page are left out. */
export function loginCandidates(sessions: readonly LinkingSession[]): LinkingSession[] {
  return sessions.filter((s) => !s.current && (s.needsAnswer || !s.confirmed || s.keyRequest !== ""));
}

/** A candidate counts as confirmed when the service asks nothing more about it. */
export const shownConfirmed = (session: LinkingSession): boolean => session.confirmed && !session.needsAnswer;

export interface LoginRequest {
  readonly approval: LoginApproval;
  readonly sending: boolean;
  /** The outcome or the failure of the last answer. */
  readonly line: { text: string; error: boolean } | null;
  /** "Log in" with the typed number. */
  answer(typed: string): Promise<void>;
  /** "No". */
  deny(): Promise<void>;
}

export type NewLoginView =
  /** This device has no history key to give: "Got it" closes. */
  | { kind: "cannot-serve" }
  /** "Does your new device show this code?": "No", and "Yes, same code" once the code is known. */
  | { kind: "code"; code: string | null }
  /** "End session", and "Give it my messages" (with a key request) or "It’s me". */
  | { kind: "ask"; giveMessages: boolean };

export interface NewLoginPrompt {
  readonly session: LinkingSession;
  /** Titled "Open your messages?" when confirmed, else "New login". */
  readonly confirmed: boolean;
  readonly view: NewLoginView;
  readonly working: boolean;
  /** "It’s me" or "Give it my messages". */
  confirm(): Promise<void>;
  endSession(): Promise<void>;
  /** "Yes, same code": the history key goes, sealed. */
  sameCode(): Promise<void>;
  /** "No" or "Got it". */
  close(): void;
}

export interface LinkingSetting extends HandoffSetting {
  userId: string;
  /** Whether this device's session was confirmed when the view opened. */
  confirmed: boolean;
  bridge: Pick<HostBridge, "isInBackground" | "showNotification">;
  /** The account's notification preview ("hidden" while unknown). */
  preview: () => NotificationPreview;
  translate: Translate;
  /** Where "cv-check-logins" arrives (the page's window). */
  events: EventTarget;
  isVisible: () => boolean;
  reload(): void;
}

export interface Linking {
  readonly loginRequest: ReadonlySignal<LoginRequest | null>;
  readonly newLogin: ReadonlySignal<NewLoginPrompt | null>;
  /** A line for the chat list: an answer that did not go through, a request that was not approved. */
  readonly notice: ReadonlySignal<string | null>;
  stop(): void;
}

interface Answering {
  pair: string;
  session: LinkingSession;
  answer: KeyAnswer | null;
  code: string | null;
  stopWatch: (() => void) | null;
}

const pairOf = (session: Pick<LinkingSession, "id" | "keyRequest">): string => `${session.id}\n${session.keyRequest}`;

export function startLinking(setting: LinkingSetting): Linking {
  const { api } = setting;
  const loginRequest = signal<LoginRequest | null>(null);
  const newLogin = signal<NewLoginPrompt | null>(null);
  const notice = signal<string | null>(null);
  let stopped = false;
  let confirmed = setting.confirmed;

  // Login requests: the first approval not closed here, held on screen while its answer is out.
  let approvals: LoginApproval[] = [];
  const closedApprovals = new Set<string>();
  const notified = new Set<string>();
  let held: { approval: LoginApproval; sending: boolean; line: LoginRequest["line"] } | null = null;

  const showRequest = () => {
    if (stopped) return;
    // Only an answer on its way (or its outcome on screen) keeps a request the poll no longer lists.
    if (held && !held.sending && !approvals.some((a) => a.id === held?.approval.id)) held = null;
    const shown = held ?? { approval: approvals.find((a) => !closedApprovals.has(a.id)), sending: false, line: null };
    const approval = shown.approval;
    if (!approval) return void (loginRequest.value = null);
    const hold = (change: Partial<NonNullable<typeof held>>) => {
      held = { approval, sending: false, line: null, ...held, ...change };
      showRequest();
    };
    const closeRequest = () => {
      closedApprovals.add(approval.id);
      if (held?.approval.id === approval.id) held = null;
      showRequest();
    };
    const closeLater = (ms: number) => setTimeout(closeRequest, ms);
    loginRequest.value = {
      approval,
      sending: shown.sending,
      line: shown.line,
      async answer(typed) {
        if (held?.sending) return;
        const number = approvalNumber(typed);
        if (number === null) return hold({ line: { text: typeTheNumber, error: true } });
        hold({ sending: true, line: null });
        try {
          await answerApproval(api, approval.id, number);
          hold({ sending: true, line: { text: numberAccepted, error: false } });
          closeLater(answeredClosesMs);
        } catch (failure) {
          if (isApiError(failure) && failure.code === "wrong_number") {
            hold({ sending: true, line: { text: numberWrong, error: true } });
            closeLater(wrongNumberClosesMs);
          } else if (isApiError(failure) && failure.code === "approval_gone") closeRequest();
          else hold({ sending: false, line: { text: couldNotAnswer, error: true } });
        }
      },
      async deny() {
        if (held?.sending) return;
        hold({ sending: true, line: null });
        try {
          await denyApproval(api, approval.id);
          closeRequest();
        } catch (failure) {
          if (isApiError(failure) && failure.code === "approval_gone") closeRequest();
          else hold({ sending: false, line: { text: couldNotAnswer, error: true } });
        }
      },
    };
  };

  const notify = () => {
    if (!setting.bridge.isInBackground()) return;
    for (const approval of approvals) {
      if (notified.has(approval.id) || closedApprovals.has(approval.id)) continue;
      notified.add(approval.id);
      const shown = loginRequestNotice(approval, setting.preview(), setting.translate);
      void setting.bridge.showNotification(shown.title, shown.body).catch(() => undefined);
    }
  };

  // New logins: the candidates of the last poll, less the (id, keyRequest) pairs closed here.
  let candidates: LinkingSession[] = [];
  const closedPairs = new Set<string>();
  const cannotServe = new Set<string>();
  const answeredOnce = new Set<string>();
  let answering: Answering | null = null;
  let working = false;

  const closeCandidate = (pair: string) => {
    closedPairs.add(pair);
    if (answering?.pair === pair) {
      answering.stopWatch?.();
      answering = null;
    }
    showLogin();
  };

  const fail = (pair: string, text: string) => {
    notice.value = text;
    closeCandidate(pair);
  };

  const watchReveal = (state: Answering, answer: KeyAnswer) => {
    let looking = false;
    const look = async () => {
      if (looking || answering !== state) return;
      looking = true;
      try {
        const check = await checkReveal(answer, await listLinkingSessions(api));
        if (answering !== state) return;
        if (check.kind === "gone") closeCandidate(state.pair);
        else if (check.kind === "mismatch") fail(state.pair, requestWrong);
        else if (check.kind === "code" && state.code === null) {
          state.code = check.code;
          showLogin();
        }
      } catch {
        // the next look tries again
      } finally {
        looking = false;
      }
    };
    const timer = setInterval(() => void look(), revealWatchMs);
    setting.events.addEventListener("cv-check-logins", look);
    state.stopWatch = () => {
      clearInterval(timer);
      setting.events.removeEventListener("cv-check-logins", look);
    };
  };

  /** Answers the candidate's key request, or marks it as one this device cannot serve. */
  const answerRequest = async (session: LinkingSession) => {
    const pair = pairOf(session);
    if (!(await hasHistoryKey(setting.vault))) {
      cannotServe.add(pair);
      return showLogin();
    }
    const state: Answering = { pair, session, answer: null, code: null, stopWatch: null };
    answering = state;
    showLogin();
    const answer = await answerKeyRequest(setting, session);
    if (answering !== state) return;
    state.answer = answer;
    watchReveal(state, answer);
  };

  const showLogin = () => {
    if (stopped) return;
    const open = candidates.filter((s) => !closedPairs.has(pairOf(s)));
    const session = answering?.session ?? open[0];
    if (!session) return void (newLogin.value = null);
    const pair = pairOf(session);
    const isConfirmed = shownConfirmed(session);
    const run = async (action: () => Promise<void>) => {
      if (working) return;
      working = true;
      notice.value = null;
      showLogin();
      try {
        await action();
      } catch {
        fail(pair, couldNotAnswer);
      } finally {
        working = false;
        showLogin();
      }
    };
    const view: NewLoginView = cannotServe.has(pair)
      ? { kind: "cannot-serve" }
      : answering?.pair === pair || (isConfirmed && session.keyRequest !== "")
        ? { kind: "code", code: answering?.pair === pair ? answering.code : null }
        : { kind: "ask", giveMessages: session.keyRequest !== "" };
    newLogin.value = {
      session,
      confirmed: isConfirmed,
      view,
      working,
      confirm: () =>
        run(async () => {
          if (!isConfirmed) await confirmSession(api, session.id);
          if (session.keyRequest !== "" && session.keyCommit !== "") await answerRequest(session);
          else closeCandidate(pair);
        }),
      endSession: () =>
        run(async () => {
          await denySession(api, session.id);
          closeCandidate(pair);
        }),
      sameCode: () =>
        run(async () => {
          const answer = answering?.pair === pair ? answering.answer : null;
          if (!answer || answering?.code == null) return;
          try {
            if ((await sendHistoryKey(setting, answer, setting.userId)) === "no-key") notice.value = nothingSent;
          } finally {
            closeCandidate(pair);
          }
        }),
      close: () => closeCandidate(pair),
    };
  };

  /** Answers the first confirmed candidate with a key request and commitment, once per pair, while the page is seen. */
  const answerByItself = () => {
    if (answering || working || !setting.isVisible()) return;
    const session = candidates.find((s) => {
      const pair = pairOf(s);
      return (
        shownConfirmed(s) && s.keyRequest !== "" && s.keyCommit !== "" && !closedPairs.has(pair) && !cannotServe.has(pair) && !answeredOnce.has(pair)
      );
    });
    if (!session) return;
    answeredOnce.add(pairOf(session));
    void answerRequest(session).catch(() => closeCandidate(pairOf(session)));
  };

  // The poll itself: one at a time; a reason to look again while one runs makes it run once more.
  let polling = false;
  let again = false;
  let next: ReturnType<typeof setTimeout> | null = null;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const schedule = () => {
    if (stopped) return;
    if (next !== null) clearTimeout(next);
    next = setTimeout(() => void poll(), confirmed ? confirmedPollMs : unconfirmedPollMs);
  };

  const poll = async (): Promise<void> => {
    if (stopped) return;
    if (polling) return void (again = true);
    polling = true;
    try {
      const sessions = await listLinkingSessions(api);
      if (stopped) return;
      const current = sessions.find((s) => s.current);
      if (!confirmed) {
        if (current?.confirmed) setting.reload();
        return;
      }
      if (current && !current.confirmed) {
        confirmed = false;
        return;
      }
      candidates = loginCandidates(sessions);
      showLogin();
      answerByItself();
      approvals = await listApprovals(api).catch(() => []);
      if (stopped) return;
      showRequest();
      notify();
    } catch {
      // the next poll asks again
    } finally {
      polling = false;
      schedule();
      if (again && !stopped) {
        again = false;
        void poll();
      }
    }
  };

  const onCheckLogins = () => {
    for (const delay of checkLoginsDelaysMs) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        void poll();
      }, delay);
      timers.add(timer);
    }
  };
  setting.events.addEventListener("cv-check-logins", onCheckLogins);
  void poll();

  return {
    loginRequest,
    newLogin,
    notice,
    stop() {
      stopped = true;
      if (next !== null) clearTimeout(next);
      for (const timer of timers) clearTimeout(timer);
      setting.events.removeEventListener("cv-check-logins", onCheckLogins);
      answering?.stopWatch?.();
      answering = null;
    },
  };
}
