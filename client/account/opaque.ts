// OPAQUE (RFC 9807) through @serenity-kit/opaque: loaded on first use, since its module carries
// its own WebAssembly and the sign-in page must not pay for it up front; a failed load is retried
// on the next use.
type OpaqueModule = typeof import("@serenity-kit/opaque");

const keyStretching = { "argon2id-custom": { iterations: 3, memory: 65536, parallelism: 4 } } as const;

let loading: Promise<OpaqueModule> | null = null;

function opaque(): Promise<OpaqueModule> {
  loading ??= import("@serenity-kit/opaque").then(
    async (module) => {
      await module.ready;
      return module;
    },
    (failure: unknown) => {
      loading = null;
      throw failure;
    },
  );
  return loading;
}

export interface LoginStart {
  ke1: string;
  state: string;
}

export interface LoginFinish {
  ke3: string;
  exportKey: string;
}

export interface RegistrationStart {
  request: string;
  state: string;
}

export interface RegistrationFinish {
  record: string;
  exportKey: string;
}

export async function startLogin(password: string): Promise<LoginStart> {
  const { clientLoginState, startLoginRequest } = (await opaque()).client.startLogin({ password });
  return { ke1: startLoginRequest, state: clientLoginState };
}

/** Null when the service's answer does not verify: the password is wrong. */
export async function finishLogin(password: string, state: string, ke2: string): Promise<LoginFinish | null> {
  const finished = (await opaque()).client.finishLogin({ password, clientLoginState: state, loginResponse: ke2, keyStretching });
  return finished ? { ke3: finished.finishLoginRequest, exportKey: finished.exportKey } : null;
}

export async function startRegistration(password: string): Promise<RegistrationStart> {
  const { clientRegistrationState, registrationRequest } = (await opaque()).client.startRegistration({ password });
  return { request: registrationRequest, state: clientRegistrationState };
}

export async function finishRegistration(password: string, state: string, response: string): Promise<RegistrationFinish> {
  const finished = (await opaque()).client.finishRegistration({
    password,
    clientRegistrationState: state,
    registrationResponse: response,
    keyStretching,
  });
  return { record: finished.registrationRecord, exportKey: finished.exportKey };
}
