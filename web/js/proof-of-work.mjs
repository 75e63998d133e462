// Searches for a nonce whose SHA-256 over challenge + nonce starts with `difficulty` zero hex
// digits, spread over a pool of Web Workers that try nonces by stride.
export function process(
  data,
  difficulty = 5,
  threads = navigator.hardwareConcurrency || 1,
) {
  return new Promise((resolve, reject) => {
    const blob = new Blob(["(", worker.toString(), ")()"], {
      type: "application/javascript",
    });
    const url = URL.createObjectURL(blob);
    const pool = [];

    for (let i = 0; i < threads; i++) {
      const w = new Worker(url);
      w.onmessage = (event) => {
        pool.forEach((other) => other.terminate());
        w.terminate();
        resolve(event.data);
      };
      w.onerror = () => {
        w.terminate();
        reject();
      };
      w.postMessage({ data, difficulty, nonce: i, threads });
      pool.push(w);
    }

    URL.revokeObjectURL(url);
  });
}

// Runs inside each worker, from its own source text: it must not refer to anything outside.
function worker() {
  const encoder = new TextEncoder();

  const leadingZeros = (digest, difficulty) => {
    for (let j = 0; j < difficulty; j++) {
      const byte = digest[Math.floor(j / 2)];
      const digit = j % 2 === 0 ? byte >> 4 : byte & 0x0f;
      if (digit !== 0) return false;
    }
    return true;
  };

  const hex = (digest) =>
    Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");

  addEventListener("message", async (event) => {
    const { data, difficulty, threads } = event.data;
    let nonce = event.data.nonce;

    for (;;) {
      const bytes = encoder.encode(data + nonce);
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      if (leadingZeros(digest, difficulty)) {
        const hash = hex(digest);
        console.log(hash);
        postMessage({ hash, data, difficulty, nonce });
        return;
      }
      nonce += threads;
    }
  });
}
