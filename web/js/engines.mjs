// The solver's engines behind one interface: setChallenge(64 bytes), then
// search(start, count, difficulty) -> the first nonce in [start, start + count) whose digest
// begins with `difficulty` zero hex digits, or -1; the answer's digest is then in `digest`.
export { jsEngine } from "./sha256.mjs";

// An instance of the solver module (solver-simd.wasm or solver.wasm).
export function wasmEngine(instance) {
  const { memory, challenge_buffer, digest_buffer, set_challenge, search } = instance.exports;
  const challenge = new Uint8Array(memory.buffer, challenge_buffer(), 64);
  return {
    digest: new Uint8Array(memory.buffer, digest_buffer(), 32),
    setChallenge(bytes) {
      challenge.set(bytes);
      set_challenge();
    },
    search,
  };
}

export const hex = (digest) =>
  Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
