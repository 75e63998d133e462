// The browser solver against native SHA-256, and first solves in fresh browsers, old and new.
//   node bench/solver/solver.mjs BUILD_DIR      (bench/solver/run.sh does this with $BUILD_DIR)
// BUILD_DIR holds the gate (quorvin), its web tree and bench/solver/native_sha256.
// Environment: SOLVER_CORES (taskset list for the browser and the native peer, default 2-5),
// GATE_CORES (default 0,1), SOLVER_SECONDS (each rate run, default 2), SOLVER_REPS (rate runs
// taken in turn, the median reported, default 3), SOLVER_RUNS (fresh
// solves per case, default 20), SOLVER_ONLY (rates, fresh or both, default both),
// SOLVER_OLD_COMMIT (the former solver's sources, default 0c839e0).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";

import { findChromium, launch } from "../../tests/browser/browser.mjs";

const root = path.join(import.meta.dirname, "../..");
const build = path.resolve(process.argv[2] ?? process.env.BUILD_DIR ?? "build-bench");
const cores = process.env.SOLVER_CORES ?? "2-5";
const gateCores = process.env.GATE_CORES ?? "0,1";
const seconds = Number(process.env.SOLVER_SECONDS ?? 2);
const runs = Number(process.env.SOLVER_RUNS ?? 20);
const reps = Number(process.env.SOLVER_REPS ?? 3);
const only = process.env.SOLVER_ONLY ?? "rates,fresh";
const oldCommit = process.env.SOLVER_OLD_COMMIT ?? "0c839e0";
const coreCount = cores.split(",").reduce((n, part) => {
  const [a, b] = part.split("-").map(Number);
  return n + (b === undefined ? 1 : b - a + 1);
}, 0);

const tmp = mkdtempSync(path.join(tmpdir(), "quorvin-solver-bench-"));
const children = [];
process.on("exit", () => {
  for (const child of children) child.kill();
  rmSync(tmp, { recursive: true, force: true });
});

// Chromium pinned to the bench cores, through a wrapper that Playwright starts.
const chromium = findChromium();
if (!chromium) throw new Error("chromium is not installed (scripts/deps-dev installs it)");
const pinned = path.join(tmp, "chromium");
writeFileSync(pinned, `#!/bin/sh\nexec taskset -c ${cores} ${chromium} "$@"\n`);
chmodSync(pinned, 0o755);

const median = (xs) => quantile(xs, 0.5);
function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  const i = (s.length - 1) * q;
  return s[Math.floor(i)] + (s[Math.ceil(i)] - s[Math.floor(i)]) * (i - Math.floor(i));
}
const M = (rate) => (rate / 1e6).toFixed(2);

function serve(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Hashes per second of each engine with 1, 2, 4 and hardwareConcurrency workers, and of the
// native peer with as many threads on the same cores, taken in turn.
async function rates() {
  const trees = { "/src/": path.join(root, "web/js"), "/bench/": import.meta.dirname, "/js/": path.join(build, "web/tree/static/js") };
  const server = await serve((req, res) => {
    const url = new URL(req.url, "http://x");
    for (const [prefix, dir] of Object.entries(trees)) {
      if (url.pathname.startsWith(prefix)) {
        const type = url.pathname.endsWith(".wasm") ? "application/wasm" : "text/javascript";
        try {
          const body = readFileSync(path.join(dir, path.normalize("/" + url.pathname.slice(prefix.length))));
          res.writeHead(200, { "Content-Type": type });
          return res.end(body);
        } catch {
          break;
        }
      }
    }
    res.writeHead(url.pathname === "/" ? 200 : 404, { "Content-Type": "text/html" });
    res.end("<!doctype html>");
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await launch(pinned);
  const page = await browser.newPage();
  await page.goto(base + "/");
  const hardware = await page.evaluate(() => navigator.hardwareConcurrency);
  const native = (threads, mode) =>
    Number(execFileSync("taskset", ["-c", cores, path.join(build, "bench/solver/native_sha256"), String(threads), String(seconds), mode]));
  const engine = (kind, threads) =>
    page.evaluate(async ({ kind, threads, seconds }) => {
      const file = { "wasm-simd": "/js/solver-simd.wasm", "wasm-scalar": "/js/solver.wasm" }[kind];
      const module = file ? await WebAssembly.compile(await (await fetch(file)).arrayBuffer()) : null;
      const workers = Array.from({ length: threads }, () => new Worker("/bench/rate_worker.mjs", { type: "module" }));
      const each = await Promise.all(workers.map((w, index) => new Promise((resolve) => {
        w.onmessage = (e) => resolve(e.data);
        w.postMessage({ kind, module, index, threads, seconds });
      })));
      workers.forEach((w) => w.terminate());
      return each.reduce((a, b) => a + b, 0);
    }, { kind, threads, seconds });

  const kinds = ["wasm-simd", "wasm-scalar", "js", "webcrypto"];
  const counts = [...new Set([1, 2, 4, hardware])];
  const table = [];
  for (const threads of counts) {
    const samples = { whole: [], midstate: [], ...Object.fromEntries(kinds.map((k) => [k, []])) };
    for (let rep = 0; rep < reps; rep++) {
      samples.whole.push(native(threads, "whole"));
      samples.midstate.push(native(threads, "midstate"));
      for (const kind of kinds) samples[kind].push(await engine(kind, threads));
    }
    const row = { threads };
    for (const [name, xs] of Object.entries(samples)) row[name] = median(xs);
    table.push(row);
    console.error(`rates: ${threads} workers done`);
  }
  await browser.close();
  server.close();

  console.log(`\n### Hashes per second, Chromium ${browser.version()} and OpenSSL on cores ${cores} ` +
              `(${coreCount} cores; hardwareConcurrency ${hardware}), medians of ${reps} runs of ${seconds} s\n`);
  console.log("| Workers | native whole | native midstate | " + kinds.join(" | ") + " |");
  console.log("|---:|---:|---:|" + kinds.map(() => "---:").join("|") + "|");
  for (const r of table) {
    console.log(`| ${r.threads} | ${M(r.whole)}M | ${M(r.midstate)}M | ` +
      kinds.map((k) => `${M(r[k])}M (${(r[k] / r.whole).toFixed(2)}x)`).join(" | ") + " |");
  }
  const one = table[0];
  console.log("\n(x: the engine against native whole-input OpenSSL with as many threads, same run)\n");
  console.log("| Workers | " + kinds.map((k) => `${k} scaling`).join(" | ") + " | native scaling |");
  console.log("|---:|" + kinds.map(() => "---:").join("|") + "|---:|");
  for (const r of table) {
    const n = Math.min(r.threads, coreCount);
    console.log(`| ${r.threads} | ` + kinds.map((k) => (r[k] / (n * one[k])).toFixed(2)).join(" | ") +
                ` | ${(r.whole / (n * one.whole)).toFixed(2)} |`);
  }
  console.log(`\n(scaling: rate / (min(workers, ${coreCount} cores) x the one-worker rate))`);
}

// The former solver's page script, bundled from its sources at oldCommit.
function oldBundle() {
  const dir = path.join(tmp, "old");
  execFileSync("mkdir", ["-p", dir]);
  for (const name of ["main.mjs", "proof-of-work.mjs"]) {
    writeFileSync(path.join(dir, name), execFileSync("git", ["-C", root, "show", `${oldCommit}:web/js/${name}`]));
  }
  const out = path.join(tmp, "old.mjs");
  execFileSync(path.join(root, "node_modules/.bin/esbuild"),
    [path.join(dir, "main.mjs"), "--bundle", "--minify", "--format=esm", "--log-level=warning", `--outfile=${out}`]);
  return readFileSync(out);
}

function startGate(difficulty) {
  return new Promise((resolve, reject) => {
    const probe = http.createServer().listen(0, "127.0.0.1", () => {
      const port = probe.address().port;
      probe.close(() => {
        const gate = spawn("taskset", ["-c", gateCores, path.join(build, "quorvin"), `-bind=127.0.0.1:${port}`,
          "-metrics-bind=", "-target=http://127.0.0.1:9", `-difficulty=${difficulty}`], { stdio: "ignore" });
        children.push(gate);
        gate.on("exit", (code) => reject(new Error(`gate ended with ${code}`)));
        const poll = () => http.get(`http://127.0.0.1:${port}/robots.txt`, (r) => { r.resume(); resolve(`http://127.0.0.1:${port}`); })
          .on("error", () => setTimeout(poll, 50));
        poll();
      });
    });
  });
}

// One first solve in a freshly started browser: the page's elapsedTime, and the time from the
// start of navigation to the answer (the request to pass-challenge less the page's 250 ms pause).
async function freshSolve(base, script, run) {
  const browser = await launch(pinned);
  try {
    const userAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) " +
      `Chrome/${browser.version()} Safari/537.36 run/${run}`; // another challenge each run
    const page = await browser.newPage({ userAgent });
    await page.route("**/static/js/main.mjs*", (route) =>
      route.fulfill({ contentType: "text/javascript; charset=utf-8", body: script }));
    const passed = page.waitForRequest((r) => r.url().includes("/api/pass-challenge"), { timeout: 120000 });
    const began = Date.now();
    await page.goto(`${base}/fresh/${run}`);
    const request = await passed;
    const answered = Date.now() - began - 250;
    return { elapsed: Number(new URL(request.url()).searchParams.get("elapsedTime")), answered };
  } finally {
    await browser.close();
  }
}

async function fresh() {
  const scripts = { old: oldBundle(), new: readFileSync(path.join(build, "web/tree/static/js/main.mjs")) };
  console.log(`\n### First solve in a fresh browser on cores ${cores}, ${runs} runs, ms (median / p90)\n`);
  console.log("| Difficulty | Design | elapsedTime | navigation to answer |");
  console.log("|---:|---|---:|---:|");
  for (const difficulty of [4, 5]) {
    const base = await startGate(difficulty);
    const results = { old: [], new: [] };
    for (let run = 0; run < runs; run++) {
      for (const design of ["old", "new"]) results[design].push(await freshSolve(base, scripts[design], run));
    }
    for (const design of ["old", "new"]) {
      const e = results[design].map((r) => r.elapsed);
      const a = results[design].map((r) => r.answered);
      console.log(`| ${difficulty} | ${design} | ${median(e).toFixed(0)} / ${quantile(e, 0.9).toFixed(0)} | ` +
                  `${median(a).toFixed(0)} / ${quantile(a, 0.9).toFixed(0)} |`);
    }
    console.error(`fresh: difficulty ${difficulty} done`);
  }
}

if (only.includes("rates")) await rates();
if (only.includes("fresh")) await fresh();
process.exit(0);
