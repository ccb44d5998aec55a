import { signal } from "@preact/signals";
import { h } from "preact";
import decodeQR from "qr/decode.js";
import { afterEach, describe, expect, it } from "vitest";
import { page, userEvent } from "vitest/browser";
import type { DeviceHandoff, FailureText, LoginRequest, NewLoginPrompt, NewLoginView as View, QrStep, UnlockForm, UnlockView } from "../../app";
import { UnlockFormView } from "../signin";
import "../theme.css";
import { clearShown, show } from "../testing/show";
import { LoginRequestView } from "./login-request";
import { NewLoginView } from "./new-login";
import { QrLoginView } from "./qr-login";

// Device linking's screens in Chromium, used by role and name as a person would.

afterEach(clearShown);

/** What a camera reads from the drawn QR code: the SVG painted on a canvas, decoded. */
async function readQr(svg: SVGSVGElement): Promise<string> {
  const image = new Image();
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(new XMLSerializer().serializeToString(svg))}`;
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 400;
  const context = canvas.getContext("2d")!;
  context.fillStyle = "#fff";
  context.fillRect(0, 0, 400, 400);
  context.drawImage(image, 100, 100, 200, 200);
  const pixels = context.getImageData(0, 0, 400, 400);
  return decodeQR({ width: 400, height: 400, data: pixels.data });
}

describe("the QR step of a new device", () => {
  const address = `https://web.nalvek.test/qr#${"T".repeat(43)}.${"s".repeat(43)}`;

  it("prepares, then shows a QR code a camera reads as the address, the login code and Copy code", async () => {
    const copies: string[] = [];
    const code = signal<string | null>(null);
    const step: QrStep = {
      address: signal<string | null>(null),
      code,
      error: signal<FailureText | null>(null),
      busy: signal<string | null>(null),
      copyCode: async () => void copies.push(code.value!),
      stop: () => undefined,
    };
    show(h(QrLoginView, { qr: step }));
    await expect.element(page.getByRole("status")).toHaveTextContent("Preparing…");
    (step.address as ReturnType<typeof signal<string | null>>).value = address;
    code.value = address.slice(address.indexOf("#") + 1);
    const image = page.getByRole("img", { name: "QR code for logging in" });
    await expect.element(image).toBeVisible();
    const svg = image.element() as unknown as SVGSVGElement;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["200", "200"]);
    expect(await readQr(svg)).toBe(address);
    await expect.element(page.getByRole("status", { name: "Login code" })).toHaveTextContent(code.value);
    await page.getByRole("button", { name: "Copy code" }).click();
    expect(copies).toEqual([code.value]);
  });

  it("shows Logging in… in place of the code while the login finishes", async () => {
    const step: QrStep = {
      address: signal<string | null>(address),
      code: signal<string | null>("x"),
      error: signal<FailureText | null>({ text: "Something went wrong. Check your connection and try again.", retryMinutes: null }),
      busy: signal<string | null>("Logging in…"),
      copyCode: async () => undefined,
      stop: () => undefined,
    };
    show(h(QrLoginView, { qr: step }));
    await expect.element(page.getByRole("status")).toHaveTextContent("Logging in…");
    await expect.element(page.getByRole("alert")).toHaveTextContent("Something went wrong.");
    expect(page.getByRole("img", { name: "QR code for logging in" }).query()).toBeNull();
  });
});

describe("the login request", () => {
  it("sends the typed number with Log in, and No refuses", async () => {
    const log: string[] = [];
    const request: LoginRequest = {
      approval: { id: "a", deviceName: "", platform: "desktop" },
      sending: false,
      line: { text: "Type the 2-digit number shown on that device.", error: true },
      answer: async (typed) => void log.push(`answer ${typed}`),
      deny: async () => void log.push("deny"),
    };
    show(h(LoginRequestView, { request }));
    const prompt = page.getByRole("dialog", { name: "Login request" });
    await expect.element(prompt.getByRole("heading", { name: "Log in on another device?" })).toBeVisible();
    await expect.element(prompt).toHaveTextContent("Unknown device");
    await expect.element(prompt.getByRole("alert")).toHaveTextContent("Type the 2-digit number shown on that device.");
    await userEvent.type(prompt.getByRole("textbox", { name: "Number" }), "4273");
    await prompt.getByRole("button", { name: "Log in" }).click();
    await prompt.getByRole("button", { name: "No" }).click();
    expect(log).toEqual(["answer 42", "deny"]);
  });
});

describe("the new-login prompt", () => {
  const prompt = (view: View, confirmed: boolean, log: string[]): NewLoginPrompt => ({
    session: {
      id: "s",
      current: false,
      confirmed,
      needsAnswer: false,
      deviceName: "Nalvek for Windows",
      platform: "desktop",
      keyRequest: "",
      keyCommit: "",
      keyReveal: "",
    },
    confirmed,
    view,
    working: false,
    confirm: async () => void log.push("confirm"),
    endSession: async () => void log.push("end"),
    sameCode: async () => void log.push("same"),
    close: () => void log.push("close"),
  });

  it.each([
    [{ kind: "ask", giveMessages: false } as View, false, "New login", ["End session", "It’s me"]],
    [{ kind: "ask", giveMessages: true } as View, false, "New login", ["End session", "Give it my messages"]],
    [{ kind: "code", code: null } as View, true, "Open your messages?", ["No"]],
    [{ kind: "code", code: "012 345" } as View, true, "Open your messages?", ["No", "Yes, same code"]],
    [{ kind: "cannot-serve" } as View, true, "Open your messages?", ["Got it"]],
  ])("%o: titled by whether it is confirmed, with its buttons", async (view, confirmed, title, buttons) => {
    const log: string[] = [];
    show(h(NewLoginView, { prompt: prompt(view, confirmed, log) }));
    const shown = page.getByRole("dialog", { name: title });
    await expect.element(shown).toHaveTextContent("Nalvek for Windows");
    expect(
      shown
        .getByRole("button")
        .elements()
        .map((button) => button.textContent),
    ).toEqual(buttons);
    if (view.kind === "code" && view.code) await expect.element(shown.getByRole("group", { name: "Code" })).toHaveTextContent("012 345");
    if (view.kind === "code" && !view.code) await expect.element(shown.getByRole("status")).toHaveTextContent("Getting the code…");
  });
});

describe("the unlock form's device way", () => {
  it("shows the code once it arrives, and after Yes, same code waits with the note", async () => {
    const code = signal<string | null>(null);
    const confirmed = signal(false);
    const handoff: DeviceHandoff = {
      code,
      confirmed,
      failed: signal(false),
      startedAt: 0,
      sameCode: () => void (confirmed.value = true),
      stop: async () => undefined,
      end: () => undefined,
    };
    const view = signal<UnlockView>("device");
    const form = {
      view,
      hasPassword: false,
      working: signal(false),
      notice: signal(null),
      handoff: signal(handoff),
      choose: () => undefined,
      otherWays: () => undefined,
      submitPassword: async () => false,
      submitRecoveryKey: async () => undefined,
      later: () => undefined,
      close: () => undefined,
    } as UnlockForm;
    show(h(UnlockFormView, { form }));
    await expect.element(page.getByRole("status")).toHaveTextContent("Waiting for your other device…");
    code.value = "000 007";
    await expect.element(page.getByRole("group", { name: "Code" })).toHaveTextContent("000 007");
    await page.getByRole("button", { name: "Yes, same code" }).click();
    await expect.element(page.getByRole("status")).toHaveTextContent("Waiting for your other device…");
    await expect.element(page.getByText("No answer yet? Your other devices may not have your messages either. Try another way.")).toBeVisible();
  });
});
