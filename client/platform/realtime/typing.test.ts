import { Device } from "@nalvek/core-loader/core";
import { IDBFactory } from "fake-indexeddb";
import { beforeAll, expect, it } from "vitest";
import { utf8, uuidBytes } from "../bytes";
import { DeviceSteps } from "../device/steps";
import type { HostSocketConnect } from "../host/socket";
import { Vault } from "../store/vault";
import { MemoryLocks } from "../testing/memory-locks";
import { loadNodeCore } from "../testing/node-core";
import { saveDevice } from "../testing/saved-device";
import { RealtimeChannel } from "./channel";
import { typingSecretFrom } from "./typing-secret";

beforeAll(loadNodeCore);

const chatId = "6f1c2b7e-3d4a-4c5b-9e8f-0a1b2c3d4e5f";

async function vaultWith(device: Device, userId: string): Promise<Vault> {
  const vault = new Vault({
    factory: new IDBFactory(),
    locks: new MemoryLocks(),
    hostKey: () => crypto.subtle.importKey("raw", new Uint8Array(32), "AES-GCM", false, ["encrypt", "decrypt"]),
    channel: null,
    loadCore: loadNodeCore,
  });
  await vault.create(userId, null);
  await saveDevice(vault, device);
  device.free();
  return vault;
}

/** A relay standing in for the service: every text frame of one socket reaches the others. */
function relay() {
  const listeners: ((text: string) => void)[] = [];
  const connect: HostSocketConnect = async (_url, _headers, onMessage) => {
    const mine = (data: string) => onMessage({ type: "Text", data });
    listeners.push(mine);
    return { send: (text) => listeners.filter((l) => l !== mine).forEach((l) => l(text)), disconnect: () => onMessage({ type: "Close" }) };
  };
  return connect;
}

it("a typing indicator sealed under one member's group secret is read by the other member", async () => {
  const groupId = uuidBytes(chatId);
  const alice = Device.create(utf8("alice"));
  const bob = Device.create(utf8("bob"));
  alice.createGroup(groupId);
  const { welcome } = alice.addMembers(groupId, bob.keyPackages(1));
  alice.mergePendingCommit(groupId);
  bob.join(welcome);

  const connect = relay();
  const channelFor = async (device: Device, userId: string, onTyping: (chat: string, user: string) => void) => {
    const vault = await vaultWith(device, userId);
    const channel = new RealtimeChannel({
      apiOrigin: () => "https://api.x",
      accessToken: () => "t",
      connectSocket: connect,
      fetchMe: async () => undefined,
      clearReadCache: () => undefined,
      refreshPrivacy: () => undefined,
      typingIndicators: () => true,
      exportTypingSecret: typingSecretFrom(new DeviceSteps(loadNodeCore, vault)),
      events: new EventTarget(),
    });
    channel.start({ onInbox: () => undefined, onTyping });
    return channel;
  };
  const seen: string[][] = [];
  const sender = await channelFor(alice, "alice", () => undefined);
  const receiver = await channelFor(bob, "bob", (chat, user) => seen.push([chat, user]));
  await new Promise((resolve) => setTimeout(resolve, 20));
  await sender.sendTyping(chatId, "alice");
  await expect.poll(() => seen, { timeout: 2_000 }).toEqual([[chatId, "alice"]]);
  sender.stop();
  receiver.stop();
});
