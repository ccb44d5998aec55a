// Another person writing to the host's user: the client's own messaging engine run in this Node
// process (real device core module, fake-indexeddb) against the same development service.
import { randomBytes } from "node:crypto";
import { Computer, startPage, type Page as EnginePage } from "../../../client/messaging/testing/devices.ts";
import type { Chat } from "../../../client/messaging/types.ts";
import { loadNodeCore } from "../../../client/platform/testing/node-core.ts";
import { connect, createAccount, type TestAccount } from "./accounts.ts";
import type { DevService } from "./dev-service.ts";

export interface Peer {
  account: TestAccount;
  engine: EnginePage["engine"];
  /** Opens the direct chat with that user (its group holds every device registered by then). */
  chatWith(userId: string): Promise<Chat>;
  send(chat: Chat, text: string): Promise<void>;
}

/** A new account, a contact of `contactOf`, with its device set up on a computer of its own. */
export async function startPeer(service: DevService, username: string, contactOf: { userId: string }): Promise<Peer> {
  await loadNodeCore();
  const account = await createAccount(service, username);
  await connect(service, account, contactOf);
  const page = await startPage(
    { origin: service.origin, ca: service.ca, dataDir: service.dataDir, stop: async () => undefined },
    new Computer(account, new Uint8Array(randomBytes(32))),
  );
  const { engine } = page;
  return {
    account,
    engine,
    async chatWith(userId) {
      const chat = await engine.directory.openDirectChat(userId);
      await engine.runtime.settled();
      return chat;
    },
    async send(chat, text) {
      await engine.sender.sendText(chat, text);
    },
  };
}
