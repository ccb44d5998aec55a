import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TestService, type Person } from "./harness.ts";
import { confirmByEmail, logIn, newcomer, signUp, start } from "./signin-kit.ts";

let svc: TestService;
beforeAll(async () => {
  svc = await TestService.start();
  await svc.ok("PUT", "/v1/dev/limits", { body: { signInsPerHour: 10_000, codesPerHour: 1000, powDifficulty: 4 } });
});
afterAll(() => svc.stop());

const failure = (answer: { status: number; json: any }) => [answer.status, answer.json?.error?.code];
const kinds = async (p: Person) => ((await p.ok("GET", "/v1/sessions/events")).events as { kind: string }[]).map((e) => e.kind);

async function account(label: string): Promise<{ p: Person; email: string; username: string }> {
  const { email, username } = newcomer(label);
  return { p: await signUp(svc, email, username), email, username };
}

describe("username", () => {
  it("changes to a free name, which others then see, and frees the old one", async () => {
    const { p, username } = await account("renamer");
    const renamed = `${username}_new`;
    expect(await p.ok("PUT", "/v1/accounts/me/username", { body: { username: ` @${renamed} ` } })).toEqual({ username: renamed });
    expect((await p.ok("GET", "/v1/accounts/me")).username).toBe(renamed);
    const other = await account("onlooker");
    expect(await other.p.ok("GET", `/v1/users/${p.userId}`)).toMatchObject({ username: renamed });
    expect(await kinds(p)).toEqual(["username_changed"]);
    // the old name is free for someone else
    expect(await other.p.ok("PUT", "/v1/accounts/me/username", { body: { username } })).toEqual({ username });
  });

  it("the account's own name in another case is a change; the same name is none", async () => {
    const { p, username } = await account("caser");
    expect(await p.ok("PUT", "/v1/accounts/me/username", { body: { username } })).toEqual({ username });
    expect(await kinds(p)).toEqual([]);
    expect(await p.ok("PUT", "/v1/accounts/me/username", { body: { username: username.toUpperCase() } })).toEqual({ username: username.toUpperCase() });
    expect(await kinds(p)).toEqual(["username_changed"]);
  });

  let taken = "";
  let held = "";
  beforeAll(async () => {
    taken = (await account("owner")).username;
    const holder = newcomer("holder");
    const { flowId } = await start(svc, holder.email);
    await confirmByEmail(svc, flowId, holder.email);
    held = `held_${holder.username}`;
    await svc.ok("POST", "/v1/accounts/signup/username", { body: { flowId, username: held } });
  });

  it.each([
    ["two characters", () => "ab", 400, "invalid_username"],
    ["33 characters", () => "a".repeat(33), 400, "invalid_username"],
    ["a blank inside", () => "ab cd", 400, "invalid_username"],
    ["a dash", () => "ab-cd", 400, "invalid_username"],
    ["two at-signs", () => "@@abcd", 400, "invalid_username"],
    ["another account's name in other case", () => taken.toUpperCase(), 409, "username_taken"],
    ["a name a sign-up in progress picked", () => held, 409, "username_taken"],
  ])("refuses %s and keeps the name", async (_name, typed, status, code) => {
    const { p, username } = await account("picky");
    expect(failure(await p.call("PUT", "/v1/accounts/me/username", { body: { username: typed() } }))).toEqual([status, code]);
    expect((await p.ok("GET", "/v1/accounts/me")).username).toBe(username);
    expect(await kinds(p)).toEqual([]);
  });

  it("only a confirmed device changes it", async () => {
    const { email, username } = await account("hesitant");
    const unconfirmed = (await logIn(svc, email)).person;
    expect(failure(await unconfirmed.call("PUT", "/v1/accounts/me/username", { body: { username: `${username}_x` } }))).toEqual([403, "not_confirmed"]);
  });

  it.each([[{}], [{ username: 7 }], [{ username: "x".repeat(65) }], ["{"]])("refuses the body %j with 400", async (body) => {
    const { p } = await account("garbled");
    expect((await p.call("PUT", "/v1/accounts/me/username", { body })).status).toBe(400);
  });
});
