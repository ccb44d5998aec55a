import { Device } from "@nalvek/core-loader/core";
import { beforeAll, describe, expect, it } from "vitest";
import { toBase64Url, utf8 } from "../../platform/bytes";
import { loadNodeCore } from "../../platform/testing/node-core";
import { saveDevice } from "../../platform/testing/saved-device";
import { apiError, json } from "../../platform/testing/scripted-fetch";
import type { SeenRequest } from "../../platform/testing/scripted-fetch";
import { NotInChatYet } from "../errors";
import { groupIdOf } from "../ids";
import { chatId, me, peer, scriptedEngine } from "../testing/scripted";
import { joinRefused } from "./keeper";

beforeAll(loadNodeCore);

/** A group of the peer's device for the chat, and what a service would say about it. */
function peersGroup() {
  const device = Device.create(utf8(peer));
  device.createGroup(groupIdOf(chatId));
  const info = { groupInfo: toBase64Url(device.groupInfo(groupIdOf(chatId))), epoch: 0 };
  const key = toBase64Url(device.signatureKey());
  device.free();
  return { info, key };
}

async function joining(answer: (request: SeenRequest, myKey: string) => Response | undefined) {
  const { info, key } = peersGroup();
  let myKey = "";
  const scripted = await scriptedEngine((request) => {
    const special = answer(request, myKey);
    if (special) return special;
    if (request.path === `/v1/chats/${chatId}`) {
      return json({
        id: chatId,
        kind: "direct",
        members: [{ id: me }, { id: peer }],
        epoch: 0,
        devices: [{ deviceId: "peer-device", userId: peer }],
        joinInfo: true,
      });
    }
    if (request.path === "/v1/messages/group-info") return json(info);
    if (request.path === `/v1/devices/of/${peer}`) return json({ devices: [{ deviceId: "peer-device", signatureKey: key }] });
    if (request.path === `/v1/devices/of/${me}`) return json({ devices: [{ deviceId: "device-1", signatureKey: myKey }] });
    return json({});
  });
  const device = Device.create(utf8(me));
  myKey = toBase64Url(device.signatureKey());
  await saveDevice(scripted.vault, device);
  await scripted.vault.update((r) => ({ record: { ...r, deviceId: "device-1" }, result: null }));
  device.free();
  const chat = await scripted.engine.directory.getChat(chatId);
  return { ...scripted, chat };
}

describe("joining a chat's group by external commit", () => {
  it("gives up with NotInChatYet after three rounds of epoch conflicts", async () => {
    const { engine, chat, fetch } = await joining((r) => (r.path === "/v1/messages/join" ? apiError(409, "epoch_conflict") : undefined));
    await expect(engine.groups.ensureGroup(chat)).rejects.toBeInstanceOf(NotInChatYet);
    expect(fetch.seen.filter((r) => r.path === "/v1/messages/join")).toHaveLength(3);
  });

  it("refuses join details that hold a device not registered to the chat's people", async () => {
    const { engine, chat, fetch } = await joining((r) => (r.path === `/v1/devices/of/${peer}` ? json({ devices: [] }) : undefined));
    await expect(engine.groups.ensureGroup(chat)).rejects.toThrow(joinRefused);
    expect(fetch.seen.some((r) => r.path === "/v1/messages/join")).toBe(false);
  });

  it("fails with NotInChatYet when the service has no join information", async () => {
    const { engine, chat } = await joining((r) => (r.path === "/v1/messages/group-info" ? apiError(404, "no_join_info") : undefined));
    await expect(engine.groups.ensureGroup(chat)).rejects.toBeInstanceOf(NotInChatYet);
  });
});

describe("bringing a group in line", () => {
  it("commits the removal of a device no longer registered before adding a newly registered one", async () => {
    const groupId = groupIdOf(chatId);
    const gone = Device.create(utf8(peer));
    const fresh = Device.create(utf8(peer));
    const mine = Device.create(utf8(me));
    mine.createGroup(groupId);
    mine.addMembers(groupId, gone.keyPackages(1));
    mine.mergePendingCommit(groupId);
    const myKey = toBase64Url(mine.signatureKey());
    const freshKey = toBase64Url(fresh.signatureKey());
    const [freshPackage] = fresh.keyPackages(1);
    const { engine, vault, fetch } = await scriptedEngine((request) => {
      switch (request.path) {
        case `/v1/chats/${chatId}`:
          return json({
            id: chatId,
            kind: "direct",
            members: [{ id: me }, { id: peer }],
            epoch: 1,
            joinInfo: true,
            devices: [
              { deviceId: "device-1", userId: me },
              { deviceId: "gone-device", userId: peer },
            ],
          });
        case `/v1/devices/of/${me}`:
          return json({ devices: [{ deviceId: "device-1", signatureKey: myKey }] });
        case `/v1/devices/of/${peer}`:
          return json({ devices: [{ deviceId: "fresh-device", signatureKey: freshKey }] });
        case "/v1/devices/claim":
          return json({ devices: [{ deviceId: "fresh-device", keyPackage: toBase64Url(freshPackage!) }] });
        default:
          return json({});
      }
    });
    await saveDevice(vault, mine);
    await vault.update((r) => ({ record: { ...r, deviceId: "device-1" }, result: null }));
    for (const device of [gone, fresh, mine]) device.free();

    await engine.groups.ensureGroup(await engine.directory.getChat(chatId));
    const commits = fetch.seen.filter((r) => r.path === "/v1/messages/commit").map((r) => r.body as { epoch: number; addDevices?: string[] });
    expect(commits.map((c) => [c.epoch, c.addDevices ?? []])).toEqual([
      [1, []],
      [2, ["fresh-device"]],
    ]);
  });
});
