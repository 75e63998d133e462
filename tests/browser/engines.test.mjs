// The solver's engines in Node: the SIMD and the scalar WebAssembly builds and the JavaScript
// form find exactly the answers hashlib and node:crypto find.
//   QUORVIN_BUILD_DIR=<cmake build dir> node --test tests/browser/engines.test.mjs
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { hex, jsEngine, wasmEngine } from "../../web/js/engines.mjs";
import { cases, scan } from "./engine_cases.mjs";

const js = path.join(process.env.QUORVIN_BUILD_DIR ?? "build", "web/tree/static/js");
const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const vectors = JSON.parse(readFileSync(new URL("vectors.json", import.meta.url)));

const wasm = async (name) =>
  wasmEngine((await WebAssembly.instantiate(readFileSync(path.join(js, name)))).instance);
const engines = {
  "wasm-simd": () => wasm("solver-simd.wasm"),
  "wasm-scalar": () => wasm("solver.wasm"),
  js: async () => jsEngine(),
};

test("the vectors are what SHA-256 says", () => {
  for (const v of vectors) assert.equal(sha256(v.challenge + v.nonce), v.hash);
  const endings = vectors.map((v) => v.nonce % 100);
  assert.ok(endings.includes(99) && endings.some((e) => e % 10 === 9 && e !== 99));
});

for (const [kind, make] of Object.entries(engines)) {
  test(`${kind} finds every answer`, async () => {
    const engine = await make();
    for (const c of cases(vectors, sha256)) {
      assert.deepEqual(scan(engine, hex, c.scan), c.answers, c.name);
    }
    // No digest has more than 64 hex digits; 0 takes the first nonce.
    engine.setChallenge(new TextEncoder().encode(vectors[0].challenge));
    assert.equal(engine.search(0, 64, 65), -1);
    assert.equal(engine.search(12345, 4, 0), 12345);
  });
}
