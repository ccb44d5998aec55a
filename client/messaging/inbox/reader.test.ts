import { describe, expect, it } from "vitest";
import { deferred, json } from "../../platform/testing/scripted-fetch";
import { scriptedEngine } from "../testing/scripted";
import type { InboxItem } from "./apply";
import { chainFrom } from "./reader";

const item = (seq: number, prev: number, device = "me"): InboxItem => ({ seq, prev, device, kind: "none", chatId: "" });

describe("pushed items", () => {
  it.each([
    ["items that chain from the position are taken in order", [item(6, 5), item(5, 4)], 4, [5, 6]],
    ["a gap stops the chain: 5 is taken, 7 waits for a fetch", [item(5, 4), item(7, 6)], 4, [5]],
    ["an item whose prev is not above the last taken still chains", [item(5, 3)], 4, [5]],
    ["items already applied are not taken", [item(3, 2), item(4, 3)], 4, []],
    ["items of another device are not taken", [item(5, 4, "other")], 4, []],
    ["an item that does not follow the position is not taken", [item(6, 5)], 4, []],
  ])("%s", (_name, buffer, after, expected) => {
    expect(chainFrom(buffer, "me", after).map((i) => i.seq)).toEqual(expected);
  });
});

describe("pulling the inbox", () => {
  it("runs exactly one more round for inbox events that arrive during a pull", async () => {
    const gates = [deferred<void>(), deferred<void>(), deferred<void>()];
    let reads = 0;
    const { engine } = await scriptedEngine(async (request) => {
      if (request.path === "/v1/messages/inbox") await gates[Math.min(reads++, 2)]!.promise;
      return json({ items: [] });
    });
    const pull = engine.inbox.pullInbox();
    const second = engine.inbox.pullInbox();
    const third = engine.inbox.pullInbox();
    expect(second).toBe(pull);
    expect(third).toBe(pull);
    gates.forEach((g) => g.resolve());
    await pull;
    expect(reads).toBe(2);
  });
});
