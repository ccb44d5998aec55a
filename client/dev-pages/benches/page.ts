// The benchmark pages inside the real host: ?run=NAME loads one benchmark of this folder and offers
// it as `window.bench`, for its driver in tests/e2e/bench/ to call over the DevTools protocol.
// Never part of a release build.
const benches = import.meta.glob<{ bench: object }>(["./file-transfer.ts", "./passcode-unlock.ts", "./pow.ts", "./safety-number.ts"]);

const name = new URLSearchParams(location.search).get("run");
const load = benches[`./${name}.ts`];
if (!load) throw new Error(`no benchmark named ${JSON.stringify(name)}`);
document.title = `Benchmark: ${name}`;
(window as unknown as { bench: object }).bench = (await load()).bench;
