// One worker of the solver's pool. It gets its engine first (a compiled WebAssembly module, or
// none for the JavaScript form) and warms it up until the challenge comes; then it scans the
// nonces [(k * threads + index) * chunk, + chunk) for k = 0, 1, ... in one synchronous call per
// chunk, yielding to its event loop between chunks so that terminate() stops it at once.
import { hex, jsEngine, wasmEngine } from "./engines.mjs";
import { leadingZeroDigits } from "./sha256.mjs";

// Enough chunks on a made-up challenge for the optimising compiler to take over.
const WARM_UP_CHUNKS = 6;
const WARM_UP_CHALLENGE = new TextEncoder().encode("0".repeat(64));

let engine = null;
let engineKind = null;
let warmUpChunk = 0;
let job = null;
let warmUpLeft = 0;

const channel = new MessageChannel();
let scheduled = false;
const schedule = () => {
  if (!scheduled) {
    scheduled = true;
    channel.port2.postMessage(null);
  }
};

channel.port1.onmessage = () => {
  scheduled = false;
  if (job) {
    const start = (job.k++ * job.threads + job.index) * job.chunk;
    const nonce = engine.search(start, job.chunk, job.difficulty);
    if (nonce >= 0) {
      postMessage({ hash: hex(engine.digest), nonce, engine: engineKind });
      job = null;
      return;
    }
    schedule();
  } else if (warmUpLeft > 0) {
    warmUpLeft--;
    engine.search(0, warmUpChunk, 64); // 64 zero digits: as good as never
    schedule();
  }
};

// Challenges that are not one 64-byte block go to Web Crypto, one digest call per nonce.
async function solveWithWebCrypto({ challenge, difficulty, index, threads, chunk }) {
  const encoder = new TextEncoder();
  for (let k = 0; ; k++) {
    const start = (k * threads + index) * chunk;
    for (let nonce = start; nonce < start + chunk; nonce++) {
      const digest = new Uint8Array(
        await crypto.subtle.digest("SHA-256", encoder.encode(challenge + nonce)),
      );
      if (leadingZeroDigits(digest, difficulty)) return postMessage({ hash: hex(digest), nonce, engine: "webcrypto" });
    }
  }
}

// The module the page compiled, or the JavaScript form when there is none or it cannot run here.
async function instantiate({ module, kind }) {
  if (module) {
    try {
      return { engine: wasmEngine(await WebAssembly.instantiate(module)), kind };
    } catch {}
  }
  return { engine: jsEngine(), kind: "js" };
}

let engineReady;
const ready = new Promise((resolve) => (engineReady = resolve));

onmessage = async ({ data }) => {
  if (data.type === "engine") {
    ({ engine, kind: engineKind } = await instantiate(data));
    warmUpChunk = data.chunk;
    if (!job) {
      engine.setChallenge(WARM_UP_CHALLENGE);
      warmUpLeft = WARM_UP_CHUNKS;
      schedule();
    }
    engineReady();
    return;
  }
  const bytes = new TextEncoder().encode(data.challenge);
  if (bytes.length !== 64) return solveWithWebCrypto(data);
  await ready;
  engine.setChallenge(bytes);
  job = { ...data, k: 0 };
  warmUpLeft = 0;
  schedule();
};
