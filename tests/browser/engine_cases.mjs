// Cases every solver engine must answer alike, in Node and in the browser: the first answers of
// vectors.json (found by Python's hashlib) and every answer at difficulty 1 and 2 in windows
// around each change of the nonce's digit count up to 2^53.

// Scans [start, end) in calls of `step` nonces, restarting after each answer; every answer as
// [nonce, hash]. `hex` turns the engine's digest into text.
export function scan(engine, hex, { challenge, difficulty, start, end, step }) {
  engine.setChallenge(new TextEncoder().encode(challenge));
  const answers = [];
  for (let from = start; from < end; ) {
    const count = Math.min(step, end - from);
    const nonce = engine.search(from, count, difficulty);
    if (nonce < 0) {
      from += count;
    } else {
      answers.push([nonce, hex(engine.digest)]);
      from = nonce + 1;
    }
  }
  return answers;
}

// The cases with their expected answers; sha256(text) -> hex digest, from the test's side.
export function cases(vectors, sha256) {
  const out = vectors.map((v) => ({
    name: `first answer at ${v.difficulty} ends ${String(v.nonce).slice(-2)}`,
    scan: { challenge: v.challenge, difficulty: v.difficulty, start: 0, end: v.nonce + 1, step: 8192 },
    answers: [[v.nonce, v.hash]],
  }));
  const challenge = vectors[0].challenge;
  const boundaries = Array.from({ length: 15 }, (_, i) => 10 ** (i + 1));
  boundaries.push(2 ** 53 - 20); // the last 20 safe integers and 2^53 itself
  for (const boundary of boundaries) {
    for (const difficulty of [1, 2]) {
      // Odd start and step: windows and lane groups both straddle the boundary.
      const scan = { challenge, difficulty, start: boundary - 23, end: Math.min(boundary + 41, 2 ** 53 + 1), step: 7 };
      const answers = [];
      for (let n = scan.start; n < scan.end; n++) {
        const hash = sha256(challenge + n);
        if (hash.startsWith("0".repeat(difficulty))) answers.push([n, hash]);
      }
      out.push({ name: `around ${boundary} at ${difficulty}`, scan, answers });
    }
  }
  return out;
}
