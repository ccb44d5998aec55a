// The unlock form's device way over a scripted service: the key request it opens with, the code
// that brings the device view forward, a fresh request when the way is picked again after 20 s
// without an answer, and the withdrawal when the form goes without the key.
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { handoffCode, makeAnswer, newHandoffKeyPair } from "../account/handoff";
import { ApiClient } from "../platform/api/client";
import { ReadCoalescer } from "../platform/api/pipeline";
import { fromBase64Url, toBase64Url } from "../platform/bytes";
import type { RecordStore } from "../platform/store/vault";
import type { VaultRecord } from "../platform/store/record";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { loadNodeCore } from "../platform/testing/node-core";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { UnlockForm } from "./history-key";
import { unlockForm } from "./history-key";

beforeAll(loadNodeCore);
let forms: UnlockForm[] = [];
beforeEach(() => void vi.useFakeTimers());
afterEach(() => {
  for (const form of forms.splice(0)) form.close();
  vi.useRealTimers();
});

function open() {
  let answer: string | undefined;
  const transport = scriptedFetch((request) => {
    if (request.path === "/v1/sessions/key-request" && request.method === "GET") return answer ? json({ answer }) : apiError(404, "no_key_request");
    return new Response(null, { status: 204 });
  });
  const events = new EventTarget();
  const done: boolean[] = [];
  const form = unlockForm(
    {
      api: { client: new ApiClient(new BridgeDouble({ fetch: transport }), new ReadCoalescer()), withSession: (call) => call() },
      vault: { read: async () => ({ historyKey: null }) as VaultRecord } as Pick<RecordStore, "read" | "update">,
      loadCore: loadNodeCore,
      userId: "user",
      events,
    },
    false,
    (unlocked) => void done.push(unlocked),
  );
  forms.push(form);
  const calls = (method: string, path: string) => transport.seen.filter((r) => r.method === method && r.path === path);
  const requests = () => transport.seen.filter((r) => r.path === "/v1/sessions/key-request" && r.method !== "GET");
  return { form, done, calls, requests, events, answer: (value: string) => void (answer = value) };
}

describe("the unlock form's device way", () => {
  test("asks as it opens; an answer reveals the nonce, shows the same code as the answerer's, and brings the device view forward", async () => {
    const { form, calls, answer, events } = open();
    await vi.waitFor(() => expect(calls("POST", "/v1/sessions/key-request")).toHaveLength(1));
    const [asked] = calls("POST", "/v1/sessions/key-request");
    const { publicKey, commit } = asked!.body as { publicKey: string; commit: string };
    expect([fromBase64Url(publicKey).length, fromBase64Url(commit).length]).toEqual([32, 32]);
    form.choose("key");
    await vi.advanceTimersByTimeAsync(2_000);
    expect([form.handoff.value.code.value, form.view.value]).toEqual([null, "key"]);

    const answerer = newHandoffKeyPair();
    const answererNonce = new Uint8Array(16).fill(8);
    answer(toBase64Url(makeAnswer(answererNonce, answerer.publicKey)));
    events.dispatchEvent(new Event("cv-check-logins"));
    await vi.waitFor(() => expect(form.handoff.value.code.value).not.toBeNull());
    const [revealed] = calls("POST", "/v1/sessions/key-reveal");
    const nonce = fromBase64Url((revealed!.body as { nonce: string }).nonce);
    const code = await handoffCode({
      requesterPublic: fromBase64Url(publicKey),
      answererPublic: answerer.publicKey,
      requesterNonce: nonce,
      answererNonce,
    });
    expect([form.handoff.value.code.value, form.view.value]).toEqual([code, "device"]);
    form.handoff.value.sameCode();
    expect(form.handoff.value.confirmed.value).toBe(true);
  });

  test("picked again after 20 s without an answer, it withdraws the request and asks afresh; before that it keeps it", async () => {
    const { form, calls, requests } = open();
    await vi.waitFor(() => expect(calls("POST", "/v1/sessions/key-request")).toHaveLength(1));
    const first = form.handoff.value;
    form.choose("device");
    form.otherWays();
    expect([form.handoff.value, calls("POST", "/v1/sessions/key-request").length]).toEqual([first, 1]);
    await vi.advanceTimersByTimeAsync(20_000);
    form.choose("device");
    expect(form.handoff.value).not.toBe(first);
    await vi.waitFor(() => expect(calls("POST", "/v1/sessions/key-request")).toHaveLength(2));
    expect(calls("DELETE", "/v1/sessions/key-request")).toHaveLength(1);
    expect(requests().map((r) => r.method)).toEqual(["POST", "DELETE", "POST"]);
  });

  test("Later withdraws the request and stops watching it", async () => {
    const { form, done, calls } = open();
    await vi.waitFor(() => expect(calls("POST", "/v1/sessions/key-request")).toHaveLength(1));
    form.later();
    await vi.waitFor(() => expect(calls("DELETE", "/v1/sessions/key-request")).toHaveLength(1));
    expect(done).toEqual([false]);
    const looks = calls("GET", "/v1/sessions/key-request").length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls("GET", "/v1/sessions/key-request")).toHaveLength(looks);
  });

  test("a request that cannot be made says so", async () => {
    const transport = scriptedFetch(() => apiError(500, "oops"));
    const form = unlockForm(
      {
        api: { client: new ApiClient(new BridgeDouble({ fetch: transport }), new ReadCoalescer()), withSession: (call) => call() },
        vault: { read: async () => ({ historyKey: null }) as VaultRecord } as Pick<RecordStore, "read" | "update">,
        loadCore: loadNodeCore,
        userId: "user",
        events: new EventTarget(),
      },
      false,
      () => undefined,
    );
    forms.push(form);
    await vi.waitFor(() => expect(form.handoff.value.failed.value).toBe(true));
  });
});
