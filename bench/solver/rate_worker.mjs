// A worker of the solver bench: hashes with one engine for `seconds` after a warm-up, one
// synchronous chunk per task as the solver's workers do, and posts its hashes per second.
// "webcrypto" is the former solver: one awaited Web Crypto digest per nonce.
import { jsEngine, wasmEngine } from "/src/engines.mjs";

const CHUNK = 8192;
const WARM_UP_MS = 300;

async function webCryptoRate(seconds) {
  const encoder = new TextEncoder();
  const challenge = "a".repeat(64);
  let nonce = 0;
  const run = async (ms) => {
    const end = performance.now() + ms;
    let done = 0;
    while (performance.now() < end) {
      await crypto.subtle.digest("SHA-256", encoder.encode(challenge + nonce++));
      done++;
    }
    return done;
  };
  await run(WARM_UP_MS);
  const start = performance.now();
  const done = await run(seconds * 1000);
  return done / ((performance.now() - start) / 1000);
}

onmessage = async ({ data: { kind, module, index, threads, seconds } }) => {
  if (kind === "webcrypto") return postMessage(await webCryptoRate(seconds));
  const engine = module ? wasmEngine(await WebAssembly.instantiate(module)) : jsEngine();
  engine.setChallenge(new TextEncoder().encode("a".repeat(64)));
  const channel = new MessageChannel();
  const began = performance.now();
  let k = 0;
  let start = null;
  let hashes = 0;
  channel.port1.onmessage = () => {
    engine.search((k++ * threads + index) * CHUNK, CHUNK, 64); // 64 zero digits: as good as never
    const now = performance.now();
    if (start === null) {
      if (now - began >= WARM_UP_MS) start = now;
    } else {
      hashes += CHUNK;
      if (now - start >= seconds * 1000) return postMessage(hashes / ((now - start) / 1000));
    }
    channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
};
