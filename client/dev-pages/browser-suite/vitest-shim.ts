// Just enough of Vitest's test interface to run the platform's browser tests inside the host's
// own web engine, where the Vitest runner cannot go. Assertions are Vitest's own (@vitest/expect).
import { JestAsymmetricMatchers, JestChaiExpect, JestExtend, chai } from "@vitest/expect";

chai.use(JestExtend);
chai.use(JestChaiExpect);
chai.use(JestAsymmetricMatchers);

export const expect = chai.expect;

export interface RegisteredTest {
  name: string;
  run: () => Promise<unknown> | unknown;
}

type Hook = () => Promise<unknown> | unknown;

interface Scope {
  name: string;
  after: Hook[];
}

const registered: RegisteredTest[] = [];
// The file's own scope first, then each open describe block.
let scopes: Scope[] = [{ name: "", after: [] }];

/** The tests registered since the last call (by importing test files). */
export function takeRegistered(): RegisteredTest[] {
  scopes = [{ name: "", after: [] }];
  return registered.splice(0);
}

export function describe(name: string, body: () => void): void {
  scopes.push({ name, after: [] });
  try {
    body();
  } finally {
    scopes.pop();
  }
}

/** Runs after every test of the enclosing block, also one registered before it, as Vitest does. */
export function afterEach(hook: Hook): void {
  scopes[scopes.length - 1]!.after.push(hook);
}

function format(template: string, values: readonly unknown[]): string {
  let index = 0;
  return template.replace(/%[sidj]/g, () => {
    const value = values[index++];
    return typeof value === "string" ? value : JSON.stringify(value);
  });
}

type TestBody = () => Promise<unknown> | unknown;

function register(name: string, body: TestBody): void {
  const chain = [...scopes];
  const title = [...chain.slice(1).map((scope) => scope.name), name].join(" > ");
  registered.push({
    name: title,
    run: async () => {
      try {
        await body();
      } finally {
        for (const scope of [...chain].reverse()) for (const hook of scope.after) await hook();
      }
    },
  });
}

export const it = Object.assign(
  (name: string, bodyOrOptions: TestBody | object, maybeBody?: TestBody) =>
    register(name, typeof bodyOrOptions === "function" ? (bodyOrOptions as TestBody) : maybeBody!),
  {
    each:
      <Row extends readonly unknown[]>(rows: readonly Row[]) =>
      (name: string, body: (...row: Row) => Promise<unknown> | unknown) => {
        for (const row of rows) register(format(name, row), () => body(...row));
      },
  },
);

export const vi = {
  async waitFor<T>(check: () => T | Promise<T>, timeout = 1_000): Promise<T> {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        return await check();
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
  },
};
