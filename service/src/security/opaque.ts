import * as opaque from "@serenity-kit/opaque";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { badRequest } from "../http/errors.ts";

const SETUP_FILE = "opaque-server-setup.txt";

/** Runs `step` on input from a client; the library's refusal of it is the client's bad input. */
function fromClient<T>(member: string, step: () => T): T {
  try {
    return step();
  } catch {
    throw badRequest("invalid_body", `${member}: is not a valid OPAQUE message`);
  }
}

/**
 * The service side of OPAQUE (RFC 9807, ristretto255 with SHA-512) for account passwords. The
 * server setup holds the service's long-term keys; it is made once and kept in the data folder,
 * since a new one would void every stored password record. Users are identified by account id.
 */
export class PasswordServer {
  private constructor(
    private readonly setup: string,
    /** A login request to try stored records with. */
    private readonly probe: string,
  ) {}

  static async loadOrCreate(dir: string): Promise<PasswordServer> {
    await opaque.ready;
    const file = join(dir, SETUP_FILE);
    if (!existsSync(file)) writeFileSync(file, opaque.server.createSetup(), { mode: 0o600 });
    const probe = opaque.client.startLogin({ password: "probe" }).startLoginRequest;
    return new PasswordServer(readFileSync(file, "utf8").trim(), probe);
  }

  registrationResponse(accountId: string, registrationRequest: string): string {
    return fromClient("registrationRequest", () => opaque.server.createRegistrationResponse({ serverSetup: this.setup, userIdentifier: accountId, registrationRequest }))
      .registrationResponse;
  }

  /** Refuses a registration record that no login could start from. */
  checkRecord(accountId: string, registrationRecord: string): void {
    fromClient("registrationRecord", () =>
      opaque.server.startLogin({ serverSetup: this.setup, registrationRecord, startLoginRequest: this.probe, userIdentifier: accountId }),
    );
  }

  startLogin(accountId: string, registrationRecord: string, ke1: string): { ke2: string; state: string } {
    const started = fromClient("ke1", () => opaque.server.startLogin({ serverSetup: this.setup, registrationRecord, startLoginRequest: ke1, userIdentifier: accountId }));
    return { ke2: started.loginResponse, state: started.serverLoginState };
  }

  /** Whether the client's final message proves it knew the password. */
  finishLogin(state: string, ke3: string): boolean {
    try {
      opaque.server.finishLogin({ serverLoginState: state, finishLoginRequest: ke3 });
      return true;
    } catch {
      return false;
    }
  }
}
