// Writes seed corpora for the fuzz targets from the MLS test vectors:
//   node seeds.mjs <vector dir> <corpus dir>
// Each target gets <corpus dir>/<target>/ with one file per seed.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const [vectorDir, corpusDir] = process.argv.slice(2);
const load = (name) => {
  const file = join(vectorDir, name);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
};
const hex = (s) => Buffer.from(s, 'hex');
const suite1 = (cases) => cases.filter((c) => c.cipher_suite === undefined || c.cipher_suite === 1);

const seeds = { fuzz_codec: [], fuzz_ratchet_tree: [] };
const codec = (selector, bytes) => seeds.fuzz_codec.push(Buffer.concat([Buffer.from([selector]), bytes]));

for (const c of load('deserialization.json')) codec(0, Buffer.concat([Buffer.from([4]), hex(c.vlbytes_header)]));
for (const c of suite1(load('tree-validation.json'))) seeds.fuzz_ratchet_tree.push(hex(c.tree));
for (const c of suite1(load('tree-operations.json'))) {
  seeds.fuzz_ratchet_tree.push(hex(c.tree_before), hex(c.tree_after));
}
for (const c of suite1(load('treekem.json'))) {
  seeds.fuzz_ratchet_tree.push(hex(c.ratchet_tree));
  for (const p of c.update_paths) codec(4, hex(p.update_path));
}
// MLSMessage framing: version (2 bytes) and wire format (2 bytes) before the Welcome.
for (const c of suite1(load('welcome.json'))) codec(3, hex(c.welcome).subarray(4));

// Random wire messages of every kind; a few dozen cover the layouts.
for (const m of load('messages.json').slice(0, 40)) {
  codec(1, hex(m.update_proposal));  // an Update proposal is a bare LeafNode
  codec(2, hex(m.mls_group_info).subarray(4));
  codec(3, hex(m.mls_welcome).subarray(4));
  codec(5, hex(m.group_secrets));
  seeds.fuzz_ratchet_tree.push(hex(m.ratchet_tree));
}

for (const [target, list] of Object.entries(seeds)) {
  const dir = join(corpusDir, target);
  mkdirSync(dir, { recursive: true });
  list.forEach((bytes, i) => writeFileSync(join(dir, `seed-${i}`), bytes));
  console.log(`${target}: ${list.length} seeds`);
}
