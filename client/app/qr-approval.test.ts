// The approving side of a QR login over a scripted service: the "/qr" page's outcomes, the approve
// form's call with or without the sealed key, and the paste field of Settings → Devices.
import { describe, expect, test, vi } from "vitest";
import { openQrSeal } from "../account/login-code";
import { ApiClient } from "../platform/api/client";
import { ApiError, SignedOut } from "../platform/api/errors";
import { ReadCoalescer } from "../platform/api/pipeline";
import { toBase64Url } from "../platform/bytes";
import type { IdentityApi } from "../platform/device/setup";
import type { RecordStore } from "../platform/store/vault";
import type { VaultRecord } from "../platform/store/record";
import { BridgeDouble } from "../platform/testing/bridge-double";
import { apiError, json, scriptedFetch } from "../platform/testing/scripted-fetch";
import type { SeenRequest } from "../platform/testing/scripted-fetch";
import type { ApproveForm } from "./qr-approval";
import { openQrPage, qrPageOutcome, qrPasteField } from "./qr-approval";

type Route = (request: SeenRequest) => Response | Promise<Response>;
const token = "Q".repeat(43);
const secret = new Uint8Array(32).fill(9);
const historyKey = new Uint8Array(32).fill(4);
const userId = "user-approving";

function service(routes: Record<string, Route> = {}) {
  const standard: Record<string, Route> = {
    "/v1/auth/qr/peek": () => json({ deviceName: "Nalvek for Windows", platform: "desktop" }),
    "/v1/auth/qr/approve": () => new Response(null, { status: 204 }),
  };
  const transport = scriptedFetch((request) => (routes[request.path] ?? standard[request.path]!)(request));
  const api: IdentityApi = { client: new ApiClient(new BridgeDouble({ fetch: transport }), new ReadCoalescer()), withSession: (call) => call() };
  const calls = (path: string) => transport.seen.filter((r) => r.path === path);
  return { api, calls };
}

const vaultWith = (key: Uint8Array | null) =>
  ({ read: async () => ({ historyKey: key }) as VaultRecord, open: async () => "unlocked" }) as Pick<RecordStore, "read">;

async function asked(form: ApproveForm): Promise<void> {
  await vi.waitFor(() => expect(form.stage.value.kind).not.toBe("loading"));
}

describe("the /qr page", () => {
  const page = (fragment: string, fetchMe: () => Promise<{ id: string }>, routes: Record<string, Route> = {}) => {
    const { api, calls } = service(routes);
    const forgotten: string[] = [];
    const opened = openQrPage({
      platform: async () => ({ session: { fetchMe } as never, identityApi: () => api, vault: vaultWith(historyKey) as never }),
      fragment,
      forgetAddress: () => void forgotten.push(fragment),
    });
    return { opened, forgotten, calls };
  };
  const text = (opened: ReturnType<typeof page>["opened"]) => {
    const state = opened.state.value;
    return state.kind === "message" ? state.text : state.kind;
  };

  test("forgets the address at once, and a fragment without a login code says so without asking anything", async () => {
    let asked = 0;
    const { opened, forgotten, calls } = page("#nothing-here", async () => ({ id: String(++asked) }));
    expect(forgotten).toEqual(["#nothing-here"]);
    expect(text(opened)).toBe("This isn’t a login code.");
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect([asked, calls("/v1/auth/qr/peek").length]).toEqual([0, 0]);
  });

  test.each([
    ["signed out", () => Promise.reject(new SignedOut("no_token")), "Log in on this device first."],
    ["an answer of the service", () => Promise.reject(new ApiError(403, {})), "Log in on this device first."],
    ["a network failure", () => Promise.reject(new TypeError("Failed to fetch")), "Something went wrong."],
  ])("asking who is logged in fails (%s): %s", async (_, fetchMe, shown) => {
    const { opened } = page(`#${token}.${toBase64Url(secret)}`, fetchMe);
    expect(opened.state.value.kind).toBe("loading");
    await vi.waitFor(() => expect(text(opened)).toBe(shown));
  });

  test("a logged-in device gets the form for the code's device; each ending leaves its sentence", async () => {
    const { opened, calls } = page(`#${token}.${toBase64Url(secret)}`, async () => ({ id: userId }));
    await vi.waitFor(() => expect(opened.state.value.kind).toBe("form"));
    const form = (opened.state.value as { form: ApproveForm }).form;
    await asked(form);
    expect(calls("/v1/auth/qr/peek").map((r) => r.body)).toEqual([{ qrToken: token }]);
    expect(form.stage.value).toEqual({
      kind: "asking",
      device: { deviceName: "Nalvek for Windows", platform: "desktop" },
      working: false,
      error: null,
    });
    expect(qrPageOutcome(form.stage.value)).toBeNull();
    await form.approve();
    expect(qrPageOutcome(form.stage.value)).toBe("Done. The new device is logging in.");
    expect(qrPageOutcome({ kind: "declined" })).toBe("Not approved. Nothing happened.");
    expect(qrPageOutcome({ kind: "failed", message: "Gone." })).toBe("Gone.");
  });

  test("a code the service no longer knows ends the form with its message", async () => {
    const { opened } = page(`#${token}`, async () => ({ id: userId }), {
      "/v1/auth/qr/peek": () => apiError(410, "flow_expired", "This code has run out."),
    });
    await vi.waitFor(() => expect(opened.state.value.kind).toBe("form"));
    const form = (opened.state.value as { form: ApproveForm }).form;
    await asked(form);
    expect(form.stage.value).toEqual({ kind: "failed", message: "This code has run out." });
  });
});

describe("approving", () => {
  const approveBody = async (pasted: string, key: Uint8Array | null) => {
    const { api, calls } = service();
    const field = qrPasteField(() => ({ api, vault: vaultWith(key), userId }));
    expect(field.submit(pasted)).toBe(true);
    const form = field.form.value!;
    await asked(form);
    await form.approve();
    return calls("/v1/auth/qr/approve")[0]?.body as { qrToken: string; key?: string };
  };

  test("sends the history key sealed under the code's secret, bound to the account", async () => {
    const body = await approveBody(`https://web.nalvek.test/qr#${token}.${toBase64Url(secret)}`, historyKey);
    expect(body.qrToken).toBe(token);
    expect(await openQrSeal(body.key!, secret, userId)).toEqual(historyKey);
    expect(await openQrSeal(body.key!, secret, "another-account")).toBeNull();
  });

  test.each([
    ["the code has no secret", token, historyKey],
    ["the code's secret is malformed", `${token}.${toBase64Url(secret).slice(2)}`, historyKey],
    ["this device has no history key", `${token}.${toBase64Url(secret)}`, null],
  ])("approves without a key when %s", async (_, pasted, key) => {
    expect(await approveBody(pasted, key)).toEqual({ qrToken: token });
  });

  test("a failed approval keeps the question with the service's message or a fixed sentence; No sends nothing", async () => {
    let answer = () => apiError(403, "not_confirmed", "Confirm this device first.");
    const { api, calls } = service({ "/v1/auth/qr/approve": () => answer() });
    const field = qrPasteField(() => ({ api, vault: vaultWith(historyKey), userId }));
    field.submit(token);
    const form = field.form.value!;
    await asked(form);
    await form.approve();
    expect(form.stage.value).toMatchObject({ kind: "asking", working: false, error: "Confirm this device first." });
    answer = () => {
      throw new TypeError("Failed to fetch");
    };
    await form.approve();
    expect(form.stage.value).toMatchObject({ kind: "asking", error: "Could not approve. Try again." });
    form.decline();
    expect(calls("/v1/auth/qr/approve")).toHaveLength(2);
    expect([field.form.value, field.status.value, field.error.value]).toEqual([null, null, null]);
  });
});

describe("the paste field of Settings → Devices", () => {
  test("refuses a text that is not a login code, and brings itself back with the outcome of the form", async () => {
    const { api } = service({ "/v1/auth/qr/peek": () => apiError(410, "flow_expired", "This code has run out.") });
    const field = qrPasteField(() => ({ api, vault: vaultWith(historyKey), userId }));
    expect(field.submit(token.slice(1))).toBe(false);
    expect([field.error.value, field.form.value]).toEqual(["That is not a login code.", null]);
    expect(field.submit(` ${token} `)).toBe(true);
    expect(field.error.value).toBeNull();
    await vi.waitFor(() => expect(field.form.value).toBeNull());
    expect(field.error.value).toBe("This code has run out.");
  });

  test("an approval closes the form with the status", async () => {
    const { api } = service();
    const field = qrPasteField(() => ({ api, vault: vaultWith(historyKey), userId }));
    field.submit(token);
    await asked(field.form.value!);
    await field.form.value!.approve();
    expect([field.form.value, field.status.value]).toEqual([null, "Done. The new device is logging in."]);
  });
});
