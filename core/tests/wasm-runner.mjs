// Runs one of the core's GoogleTest programs built for wasm32-wasi under node:wasi.
// Usage: node wasm-runner.mjs [--dir <host directory>]... <program> [arguments...]
// Each --dir is granted to the program under its own path (test vectors, the report directory).
import { readFile } from "node:fs/promises";
import { resolve } from "node:path";
import { WASI } from "node:wasi";

const argv = process.argv.slice(2);
const preopens = {};
while (argv[0] === "--dir") {
  const dir = resolve(argv[1]);
  preopens[dir] = dir;
  argv.splice(0, 2);
}
const [program, ...args] = argv;
if (!program) {
  console.error("usage: wasm-runner.mjs [--dir <directory>]... <program> [arguments...]");
  process.exit(2);
}

const wasi = new WASI({ version: "preview1", args: [program, ...args], env: process.env, preopens, returnOnExit: true });
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
