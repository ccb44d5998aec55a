import { Device } from "@nalvek/core-loader/core";
import { beforeAll, describe, expect, it } from "vitest";
import { utf8 } from "../../platform/bytes";
import { loadNodeCore } from "../../platform/testing/node-core";
import { saveDevice } from "../../platform/testing/saved-device";
import { deferred, json } from "../../platform/testing/scripted-fetch";
import { me, scriptedEngine } from "../testing/scripted";
import type { InboxItem } from "./apply";
import { chainFrom } from "./reader";

beforeAll(loadNodeCore);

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
  it("applies the pushed item that follows the position, then fetches from it to close the gap before the next", async () => {
    const { engine, vault, fetch } = await scriptedEngine((request) => {
      if (request.path !== "/v1/messages/inbox") return json({});
      const after = Number(new URL(request.url).searchParams.get("after"));
      return json({ items: after === 5 ? [item(6, 5, "device-1"), item(7, 6, "device-1")] : [] });
    });
    const device = Device.create(utf8(me));
    await saveDevice(vault, device);
    await vault.update((r) => ({ record: { ...r, deviceId: "device-1", inboxSeq: 4 }, result: null }));
    device.free();
    const pull = engine.inbox.pullInbox(item(5, 4, "device-1"));
    void engine.inbox.pullInbox(item(7, 6, "device-1"));
    await pull;
    const fetchedAfter = fetch.seen.filter((r) => r.path === "/v1/messages/inbox").map((r) => new URL(r.url).searchParams.get("after"));
    expect(fetchedAfter[0]).toBe("5");
    expect(fetchedAfter).not.toContain("4");
    expect((await vault.read()).inboxSeq).toBe(7);
  });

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
