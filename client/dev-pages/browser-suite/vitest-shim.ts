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

const registered: RegisteredTest[] = [];
const scopes: string[] = [];

/** The tests registered since the last call (by importing test files). */
export function takeRegistered(): RegisteredTest[] {
  return registered.splice(0);
}

export function describe(name: string, body: () => void): void {
  scopes.push(name);
  try {
    body();
  } finally {
    scopes.pop();
  }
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
  registered.push({ name: [...scopes, name].join(" > "), run: body });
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
