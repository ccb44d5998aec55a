import { createHash, randomBytes } from "node:crypto";
import { Person, type TestService } from "./harness.ts";

/** A client's device descriptor. */
export const device = { name: "Nalvek for Linux", platform: "desktop", appVersion: "0.1.31" };

function zeroBits(hash: Buffer): number {
  let bits = 0;
  for (const byte of hash) {
    if (byte !== 0) return bits + Math.clz32(byte) - 24;
    bits += 8;
  }
  return bits;
}

export const zeroBitsOf = (challenge: string, purpose: string, nonce: number) => zeroBits(createHash("sha256").update(`${challenge}:${purpose}:${nonce}`).digest());

/** The first nonce whose SHA-256 of "challenge:purpose:nonce" has `difficulty` leading zero bits. */
export function solve(challenge: string, purpose: string, difficulty: number): string {
  for (let nonce = 0; ; nonce++) if (zeroBitsOf(challenge, purpose, nonce) >= difficulty) return String(nonce);
}

export async function pow(svc: TestService, purpose = "login") {
  const { challenge, difficulty } = await svc.ok("POST", "/v1/pow/challenge", { body: { purpose } });
  return { challenge, nonce: solve(challenge, purpose, difficulty) };
}

/** Starts an e-mail flow; answers the flow id and number. */
export async function start(svc: TestService, email: string, name = device.name): Promise<{ flowId: string; number: number }> {
  return svc.ok("POST", "/v1/auth/start", { body: { email, pow: await pow(svc), device: { ...device, name } } });
}

/** The newest code mailed to an address. */
export async function mailedCode(svc: TestService, email: string): Promise<string> {
  const { messages } = await svc.ok("GET", `/v1/dev/mailbox?email=${encodeURIComponent(email)}`);
  if (messages.length === 0) throw new Error(`no mail to ${email}`);
  return messages[0].code;
}

/** Asks for an e-mail code and types it in; answers the `next` of the flow. */
export async function confirmByEmail(svc: TestService, flowId: string, email: string): Promise<string> {
  await svc.ok("POST", "/v1/auth/code/email", { body: { flowId, email } });
  const answer = await svc.ok("POST", "/v1/auth/code", { body: { flowId, code: await mailedCode(svc, email) } });
  return answer.next;
}

/** Any sealed history key as the service sees it: version 1 and 60 more bytes. */
export const someSeal = () => Buffer.concat([Buffer.from([1]), randomBytes(60)]).toString("base64url");

export function personOf(svc: TestService, answer: any): Person {
  return new Person(svc, answer.user.id, answer.session.id, answer.session.accessToken, answer.session.refreshToken);
}

/** A new account made through the whole sign-up flow, with its first (confirmed) device. */
export async function signUp(svc: TestService, email: string, username: string, seal = someSeal()): Promise<Person> {
  const { flowId } = await start(svc, email);
  if ((await confirmByEmail(svc, flowId, email)) !== "username") throw new Error("not a sign-up");
  await svc.ok("POST", "/v1/accounts/signup/username", { body: { flowId, username } });
  return personOf(svc, await svc.ok("POST", "/v1/accounts/signup/complete", { body: { flowId, recoveryKey: seal, device, transport: "bearer" } }));
}

/** Another device of the account signed in by e-mail code; answers the login finish as well. */
export async function logIn(svc: TestService, email: string): Promise<{ person: Person; answer: any }> {
  const { flowId } = await start(svc, email);
  const next = await confirmByEmail(svc, flowId, email);
  if (next !== "finish" && next !== "password") throw new Error(`login wants ${next}`);
  const answer = await svc.ok("POST", "/v1/auth/login/finish", { body: { flowId, device, transport: "bearer" } });
  return { person: personOf(svc, answer), answer };
}

let counter = 0;
/** A fresh address and username for each test. */
export function newcomer(label: string): { email: string; username: string } {
  counter++;
  return { email: `${label}${counter}@example.com`, username: `${label}${counter}` };
}
