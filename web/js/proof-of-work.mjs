// Searches for a nonce whose SHA-256 over challenge + nonce starts with `difficulty` zero hex
// digits, on a pool of Web Workers. The pool starts before the challenge is known: the engine is
// chosen and compiled once here (SIMD WebAssembly, else scalar WebAssembly, else JavaScript) and
// handed to every worker, which warms it up meanwhile.

// Nonces per synchronous call in a worker: about a millisecond of work.
export const CHUNK = 8192;

// A module of one function returning a v128: valid only where WebAssembly has SIMD.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03,
  0x02, 0x01, 0x00, 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,
]);

// Beside this script, with its cache-busting query.
const asset = (name) => {
  const script = new URL(import.meta.url);
  return new URL(name + script.search, script).href;
};
export const defaultAssets = () => ({
  worker: asset("worker.js"),
  simd: asset("solver-simd.wasm"),
  scalar: asset("solver.wasm"),
});

async function compile(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The fastest engine this browser runs: { kind, module }, module null for the JavaScript form.
// Compiling fails where WebAssembly is missing or a Content-Security-Policy forbids it.
export async function chooseEngine(assets = defaultAssets()) {
  const candidates = [];
  if (typeof WebAssembly === "object") {
    if (WebAssembly.validate(SIMD_PROBE)) candidates.push({ kind: "wasm-simd", url: assets.simd });
    candidates.push({ kind: "wasm-scalar", url: assets.scalar });
  }
  for (const { kind, url } of candidates) {
    try {
      return { kind, module: await compile(url) };
    } catch {}
  }
  return { kind: "js", module: null };
}

// Starts `threads` workers at once and hands them the engine when it is ready; solve() then
// resolves with the first answer { hash, nonce, engine } and stops every worker.
export function startPool({ threads = navigator.hardwareConcurrency || 1, assets = defaultAssets() } = {}) {
  const workers = Array.from({ length: threads }, () => new Worker(assets.worker));
  const stop = () => workers.forEach((w) => w.terminate());
  chooseEngine(assets).then(({ kind, module }) => {
    for (const w of workers) w.postMessage({ type: "engine", kind, module, chunk: CHUNK });
  });
  return {
    stop,
    solve(challenge, difficulty) {
      return new Promise((resolve, reject) => {
        workers.forEach((w, index) => {
          w.onmessage = ({ data }) => {
            stop();
            resolve(data);
          };
          w.onerror = (event) => {
            stop();
            reject(new Error(event.message || "solver worker failed"));
          };
          w.postMessage({ type: "solve", challenge, difficulty, index, threads, chunk: CHUNK });
        });
      });
    },
  };
}

export function process(challenge, difficulty, options) {
  return startPool(options).solve(challenge, difficulty);
}
