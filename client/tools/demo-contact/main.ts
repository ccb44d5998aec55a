// Runs the demo contact until SIGINT or SIGTERM; the development service starts it with --demo.
//   tsx client/tools/demo-contact/main.ts --origin https://127.0.0.1:8443 --ca var/service/ca.pem --state var/service/demo-contact.state
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { describe } from "./echo";
import { startDemoContact } from "./contact";

const report = (line: string) => console.log(`demo contact: ${line}`);

const { values } = parseArgs({ options: { origin: { type: "string" }, ca: { type: "string" }, state: { type: "string" } } });
const { origin, ca, state } = values;
if (!origin || !/^https:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin) || !ca || !state) {
  console.error("usage: main.ts --origin https://127.0.0.1:PORT --ca CA_FILE --state STATE_FILE (a loopback service only)");
  process.exit(2);
}

try {
  const contact = await startDemoContact({ origin, ca: readFileSync(ca), statePath: state, report });
  let stopping = false;
  // Ctrl-C reaches the whole process group, and the service then asks again with SIGTERM.
  const stop = () => {
    if (stopping) return;
    stopping = true;
    contact.stop().then(
      () => process.exit(0),
      (failure: unknown) => {
        report(`stopped badly: ${describe(failure)}`);
        process.exit(1);
      },
    );
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
} catch (failure) {
  report(`could not start: ${describe(failure)}`);
  process.exit(1);
}
