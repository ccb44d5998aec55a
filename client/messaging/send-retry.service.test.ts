import { describe, expect, it } from "vitest";
import { randomBytes } from "../platform/bytes";
import type { HostFetch } from "../platform/host/fetch";
import { Computer, startPage } from "./testing/devices";
import { settle, useDevService } from "./testing/service-fixture";

const fixture = useDevService();

type Mishap = (inner: HostFetch, input: Parameters<HostFetch>[0], init: Parameters<HostFetch>[1]) => Promise<Response>;

const answerLost: Mishap = async (inner, input, init) => {
  await inner(input, init);
  throw new TypeError("Failed to fetch");
};
const serviceDown: Mishap = async () => new Response(JSON.stringify({ error: { code: "internal", message: "Down." } }), { status: 503 });

// What becomes of the first send requests, one mishap per try: an answer lost after the service
// took it (and perhaps the request repeated below the engine), a failure of the service before it
// did, or a connection that broke before the request left.
const mishaps: [string, Mishap[]][] = [
  ["its answer lost after the service took it", [answerLost]],
  [
    // as the host's network stack does with a request whose kept-alive connection closed unanswered
    "its answer lost and the request sent once more underneath",
    [
      async (inner, input, init) => {
        await inner(input, init);
        return inner(input, init);
      },
    ],
  ],
  ["a failure of the service before it took it", [serviceDown]],
  [
    "a connection that broke before the request left",
    [
      async () => {
        throw new TypeError("Failed to fetch");
      },
    ],
  ],
  ["its answer lost, then the service failing on the two tries after", [answerLost, serviceDown, serviceDown]],
];

describe("a send that gets no answer", () => {
  it.each(mishaps)("is posted again with the same ciphertext after %s, kept by the sender and delivered once", async (_name, tries) => {
    const run = `${process.pid}_${Math.floor(Math.random() * 1e6)}`;
    const aliceLogin = await fixture.dev.account(`retry_alice_${run}`);
    const bobLogin = await fixture.dev.account(`retry_bob_${run}`);
    await fixture.dev.connect(aliceLogin, bobLogin);
    let ahead: Mishap[] = [];
    const sends: string[] = [];
    const transport =
      (inner: HostFetch): HostFetch =>
      async (input, init) => {
        if (new URL(String(input)).pathname !== "/v1/messages/send") return inner(input, init);
        sends.push(String(init?.body));
        const mishap = ahead.shift();
        return mishap ? mishap(inner, input, init) : inner(input, init);
      };
    const alice = await startPage(fixture.service, new Computer(aliceLogin, randomBytes(32)), { transport });
    const bob = await startPage(fixture.service, new Computer(bobLogin, randomBytes(32)));
    const chat = await alice.engine.directory.openDirectChat(bobLogin.userId);
    await alice.engine.runtime.settled();
    await settle([alice, bob]);

    ahead = [...tries];
    sends.length = 0;
    const sent = await alice.engine.sender.sendText(await alice.engine.directory.getChat(chat.id), "did it arrive?");
    await settle([alice, bob]);
    expect(sends.length).toBeLessThanOrEqual(tries.length + 1);
    expect(new Set(sends).size).toBe(1);
    const arrived = bob.received.filter((e) => e.chatId === chat.id && !e.op);
    expect(arrived.map((e) => [e.messageId, e.text])).toEqual([[sent.messageId, "did it arrive?"]]);
    await alice.engine.archive.uploadArchive();
    expect((await alice.engine.archive.fetchWholeChat(chat.id)).map((e) => e.text)).toEqual(["did it arrive?"]);
  });
});
