// The people and messages behind the pictures of a busy chat list and thread: a dozen people who
// wrote, and a conversation of three days with Maria (with two photos), her side from her engine and the user's
// side from a second device of the user's own, each on a clock set back to when they wrote.
import { randomBytes } from "node:crypto";
import { crc32, deflateSync } from "node:zlib";
import { IDBKeyRange } from "fake-indexeddb";
import { attachmentUpload } from "../../../client/files/attachment-upload.ts";
import { Computer, startPage, TestClock } from "../../../client/messaging/testing/devices.ts";
import type { Chat, HistoryEntry } from "../../../client/messaging/types.ts";
import { loadNodeCore } from "../../../client/platform/testing/node-core.ts";
import { connect, createAccount, newLogin, type TestAccount } from "../lib/accounts.ts";
import type { DevService } from "../lib/dev-service.ts";
import { gradientPng } from "../lib/settings-fixtures.ts";

(globalThis as { IDBKeyRange?: unknown }).IDBKeyRange ??= IDBKeyRange;

const minute = 60_000;

/** A picture of hills at dusk, as a PNG: a sky from gold to violet above two ridges. */
function duskPng(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length, 0);
    body.copy(framed, 4);
    framed.writeUInt32BE(crc32(body), body.length + 4);
    return framed;
  };
  const mix = (a: number[], b: number[], t: number) => a.map((v, i) => Math.round(v + (b[i]! - v) * t));
  const rows: Buffer[] = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const far = height * (0.55 + 0.08 * Math.sin(x / 70));
      const near = height * (0.72 + 0.1 * Math.sin(x / 45 + 2));
      const colour =
        y > near ? mix([40, 52, 70], [18, 24, 34], (y - near) / height) : y > far ? [86, 78, 120] : mix([250, 196, 110], [120, 86, 170], y / far);
      row.set(colour, 1 + x * 3);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

type Engine = Awaited<ReturnType<typeof startPage>>["engine"];

/**
 * One line of the conversation: who, when (a day, 0 the day before yesterday and 2 today, and
 * minutes after 09:00 on the first two, before now today), what, and what others do to it.
 */
type Line = {
  by: "maria" | "me";
  day: 0 | 1 | 2;
  at: number;
  text: string;
  reply?: number;
  react?: { by: "maria" | "me"; emoji: string };
  pin?: true;
  /** Sent with two photos. */
  photo?: true;
};

const conversation: Line[] = [
  { by: "maria", day: 0, at: 0, text: "Morning! Did you see the forecast for the weekend?" },
  { by: "me", day: 0, at: 2, text: "Sun on Saturday, rain on Sunday. **Saturday** it is." },
  { by: "maria", day: 0, at: 3, text: "Perfect. I'll ask Jonas if he wants to come too." },
  { by: "maria", day: 0, at: 4, text: "He has the bigger tent 😄", react: { by: "me", emoji: "😂" } },
  { by: "me", day: 0, at: 300, text: "Route idea: https://example.org/trails/ridge-loop — about 14 km." },
  { by: "maria", day: 1, at: 10, text: "Jonas is in! He asks if we can start at 8 instead of 10.", reply: 2 },
  { by: "me", day: 1, at: 12, text: "8 is early but fine. ~~10~~ 8 o'clock at the market then." },
  { by: "maria", day: 1, at: 13, text: "Great, I'll bring:\n> the map\n> the stove\n> snacks for three", pin: true },
  { by: "me", day: 1, at: 15, text: "And I have the first-aid kit and `two` headlamps.", react: { by: "maria", emoji: "👍" } },
  { by: "maria", day: 1, at: 16, text: "||Don't tell Jonas, I'm baking a cake for his birthday.||" },
  { by: "me", day: 1, at: 17, text: "Ha, my lips are sealed 🤐", react: { by: "maria", emoji: "❤️" } },
  { by: "maria", day: 2, at: 50, text: "Hey! The weather still looks good." },
  { by: "maria", day: 2, at: 49, text: "Do you still have my thermos from last time?" },
  { by: "maria", day: 2, at: 45, text: "And the colours on the ridge last time, look!", photo: true },
  { by: "me", day: 2, at: 30, text: "I do, I'll bring it on Saturday.", reply: 12 },
  { by: "maria", day: 2, at: 28, text: "Thank you!! See you at 8 at the market then." },
];

/** Username, profile name, and what they wrote. */
const others: [string, [string, string], string][] = [
  ["jonas", ["Jonas", "Berg"], "I pushed the fix for the upload bug, can you take a look?"],
  ["li_wei", ["李", "伟"], "谢谢！See you tomorrow at the station."],
  ["sofia", ["Sofia", "Marino"], "The slides are in the shared folder."],
  ["omar", ["Omar", "Haddad"], "Can you send me the address again?"],
  ["nadia", ["نادية", ""], "Happy birthday!! 🎉"],
  ["tom", ["Tom", "Okafor"], "Let's move the call to Thursday."],
  ["eva", ["Eva", "Novak"], "Found your keys at the office."],
  ["ravi", ["Ravi", "Sharma"], "नमस्ते! Are you coming to dinner?"],
  ["lena", ["Lena", ""], "Thanks for the recommendation, loved the book."],
  ["kai", ["Kai", "Tanaka"], "Running 10 minutes late, sorry!"],
];

async function engineOf(service: DevService, login: TestAccount, historyKey: Uint8Array, clock?: TestClock): Promise<Engine> {
  const dev = { origin: service.origin, ca: service.ca, dataDir: service.dataDir, stop: async () => undefined };
  const page = await startPage(dev, new Computer(login, historyKey), clock ? { clock } : {});
  await page.engine.privacy.loadPrivacy();
  return page.engine;
}

/** Gives the person a profile name and shares it with the user. */
async function named(engine: Engine, account: TestAccount, chat: Chat, first: string, last: string): Promise<void> {
  await engine.ownProfile.setName(account.userId, first, last);
  await engine.receipts.shareProfileWith(chat);
}

async function settled(engine: Engine): Promise<void> {
  await engine.inbox.pullInbox();
  await engine.runtime.settled();
}

/**
 * Stages the user's chats: the other people each write once, then the conversation with Maria
 * plays out over three days. `historyKey` is the one the user's host vault holds, so the user's
 * second device writes to the same archive. `name` makes each person's username.
 */
export async function stageBusyChats(service: DevService, me: TestAccount, historyKey: Uint8Array, name = (who: string) => who): Promise<void> {
  await loadNodeCore();
  const usernames = new Map<string, string>();
  for (const [who, [first, last], text] of others) {
    const account = await createAccount(service, name(who));
    usernames.set(who, account.username);
    await connect(service, account, me);
    const engine = await engineOf(service, account, new Uint8Array(randomBytes(32)));
    const chat = await engine.directory.openDirectChat(me.userId);
    await engine.runtime.settled();
    await named(engine, account, chat, first, last);
    await engine.sender.sendText(chat, text);
  }

  const now = Date.now();
  const start = new Date(now);
  start.setDate(start.getDate() - 2);
  start.setHours(9, 0, 0, 0);
  const when = (line: Line) => (line.day === 2 ? now - line.at * minute : start.getTime() + (line.day * 24 * 60 + line.at) * minute);
  const clock = new TestClock(start.getTime());
  const mariaAccount = await createAccount(service, name("maria"));
  await connect(service, mariaAccount, me);
  const maria = await engineOf(service, mariaAccount, new Uint8Array(randomBytes(32)), clock);
  const mine = await engineOf(service, await newLogin(service, me), historyKey, clock);
  const chats: Record<"maria" | "me", Chat> = {
    maria: await maria.directory.openDirectChat(me.userId),
    me: await mine.directory.openDirectChat(mariaAccount.userId),
  };
  const engines = { maria, me: mine };
  await settled(maria);
  await settled(mine);
  await named(maria, mariaAccount, chats.maria, "Maria", "Lopez");

  const sent: HistoryEntry[] = [];
  for (const line of conversation) {
    clock.time = when(line);
    const engine = engines[line.by];
    // Each side reads what the other wrote before answering, so both groups are in step.
    await settled(engine);
    const quoted = line.reply === undefined ? undefined : sent[line.reply]!;
    const photos: [string, Buffer, number, number][] = [
      ["ridge.png", duskPng(640, 420), 640, 420],
      ["colours.png", gradientPng(480), 480, 480],
    ];
    const uploads = line.photo
      ? photos.map(([name, bytes, w, h]) =>
          attachmentUpload(engine.files, { kind: "image/png", name, data: new Blob([bytes]), size: bytes.length, w, h }),
        )
      : [];
    const entry = await engine.sender.sendText(
      chats[line.by],
      line.text,
      uploads,
      undefined,
      quoted ? { reply: { id: quoted.messageId, from: quoted.from, text: quoted.text } } : {},
    );
    sent.push(entry);
    if (line.react) {
      const reactor = engines[line.react.by];
      await settled(reactor);
      clock.time += 30_000;
      await reactor.sender.sendChange(chats[line.react.by], { target: entry.messageId, kind: "react", emoji: line.react.emoji, on: true });
    }
    if (line.pin) await engine.sender.sendChange(chats[line.by], { target: entry.messageId, kind: "pin", on: true });
  }
  await settled(maria);
  await settled(mine);

  // The user's own choices for some of the chats, made from the second device, and a post of
  // the official channel.
  const chatOf = async (who: string) => (await mine.directory.listChats()).find((c) => c.peer?.username === usernames.get(who))!;
  await mine.directory.setChatPrefs(chats.me.id, { pinned: true });
  await mine.directory.setChatPrefs((await chatOf("tom")).id, { mutedUntil: new Date(now + 365 * 24 * 60 * minute).toISOString() });
  await mine.directory.setAutoDelete((await chatOf("eva")).id, 86_400);
  const posted = await service.call("POST", "/v1/dev/official", { text: "Welcome to **Nalvek**! Your messages are end-to-end encrypted." });
  if (posted.status !== 200) throw new Error(`official post: ${posted.status}`);
}
