import { parseArgs } from "node:util";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startDemoContact } from "./demo-contact.ts";
import { startService } from "./server.ts";

const DEFAULT_PORT = 8443;

const { values } = parseArgs({
  options: {
    data: { type: "string" },
    port: { type: "string", default: String(DEFAULT_PORT) },
    // Also runs the demo contact @echo against this service.
    demo: { type: "boolean", default: false },
  },
});

const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`--port must be a port number, not "${values.port}"`);
  process.exit(2);
}

// npm runs workspace scripts inside service/; relative paths mean the caller's directory
const dataDir = values.data
  ? resolve(process.env.INIT_CWD ?? process.cwd(), values.data)
  : fileURLToPath(new URL("../../var/service", import.meta.url));

const service = await startService({ dataDir, port });
console.log(`origin ${service.origin}`);
console.log(`ca ${service.caPath}`);
console.log(`update-key ${service.updateKey}`);
const demo = values.demo ? startDemoContact({ origin: service.origin, caPath: service.caPath, dataDir }) : null;

const stop = () => {
  Promise.resolve(demo?.stop())
    .then(() => service.close())
    .then(
      () => process.exit(0),
      () => process.exit(1),
    );
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
