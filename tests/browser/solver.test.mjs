// A real browser solves the challenge, with each engine the page can choose. Against the
// stand-in server by default; set QUORVIN_BROWSER_URL to the address of a running gate to drive
// that instead (the cases that need the stand-in's source trees skip themselves there).
//   QUORVIN_BUILD_DIR=<cmake build dir> node --test tests/browser/solver.test.mjs
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { after, before, test } from "node:test";

import { findChromium, launch, newPage } from "./browser.mjs";
import { cases } from "./engine_cases.mjs";
import { CHALLENGE, startServer } from "./server.mjs";

const chromiumPath = findChromium();
const skip = chromiumPath ? false : "chromium is not installed (scripts/deps-dev installs it)";
const ownServer = process.env.QUORVIN_BROWSER_URL ? "needs the stand-in server" : false;
const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const vectors = JSON.parse(readFileSync(new URL("vectors.json", import.meta.url)));

// Each engine and how to make Chromium fall back to it. V8 offers SIMD only with SSE4.1, so
// turning that off takes SIMD away; without its compilers (--jitless) V8 has no WebAssembly.
// The README's policy for the fast path, and the same without 'wasm-unsafe-eval'.
const WASM_CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'";
const NO_WASM_CSP = WASM_CSP.replace(" 'wasm-unsafe-eval'", "");
const flavours = [
  { engine: "wasm-simd", args: [] },
  { engine: "wasm-simd", args: [], csp: WASM_CSP },
  { engine: "wasm-scalar", args: ["--js-flags=--no-enable-sse4-1"] },
  { engine: "js", args: ["--js-flags=--jitless"] },
  { engine: "js", args: [], csp: NO_WASM_CSP },
];

let server, base;
const browsers = new Map(); // args joined -> browser
const browserFor = (args) => browsers.get(args.join(" "));
before(async () => {
  if (skip) return;
  if (process.env.QUORVIN_BROWSER_URL) {
    base = process.env.QUORVIN_BROWSER_URL.replace(/\/$/, "");
  } else {
    server = await startServer(process.env.QUORVIN_BUILD_DIR);
    base = server.url;
  }
  for (const { args } of flavours) {
    if (!browserFor(args)) browsers.set(args.join(" "), await launch(chromiumPath, args));
  }
});
after(async () => {
  for (const browser of browsers.values()) await browser.close();
  await server?.close();
});

async function spinnerState(page) {
  return page.$eval("#spinner", (s) => ({ display: s.style.display, html: s.innerHTML }));
}

// The page leaves for pass-challenge 250 ms after success; on a busy machine that can happen
// before a poll from here sees the success state, or even reads the page once it has loaded.
// The page reports every change of its state instead, through a binding that outlives the
// navigation.
async function recordStates(page) {
  const states = [];
  await page.exposeFunction("reportState", (state) => states.push(state));
  await page.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      const report = () => {
        const title = document.getElementById("title");
        const spinner = document.getElementById("spinner");
        if (!title || !spinner) return;
        const status = document.getElementById("status");
        window.reportState({
          title: title.textContent,
          status: status.textContent,
          engine: status.dataset.engine,
          image: document.getElementById("image").src,
          version: document.getElementById("quorvin_version").textContent,
          spinner: { display: spinner.style.display, html: spinner.innerHTML },
        });
      };
      new MutationObserver(report).observe(document.body, {
        subtree: true, childList: true, characterData: true, attributes: true,
      });
    });
  });
  return states;
}

for (const { engine, args, csp } of flavours) {
  const how = csp ? `under the CSP ${csp}` : args.join(" ") || "by default";
  test(`solves the challenge with ${engine} ${how} and goes to pass-challenge`, { skip }, async () => {
    const page = await newPage(browserFor(args));
    const states = await recordStates(page);
    const pageURL = `${base}/some/page?q=a b&x=1#part`;
    if (csp) {
      await page.route(new URL(pageURL).href.split("#")[0], async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, headers: { ...response.headers(), "content-security-policy": csp } });
      });
    }
    const passed = page.waitForRequest((r) => r.url().includes("/api/pass-challenge"));
    await page.goto(pageURL);

    // A real gate that accepts the answer sends the browser back to the page with its pass.
    // (The challenge is not read on its way here: a request Playwright makes on the page's
    // behalf lacks the browser's Accept-Language, so the gate would make another challenge.)
    const request = await passed;
    const answered = await request.response();
    if (!server) assert.equal(answered.status(), 302);
    const difficulty = Number(states.find((s) => s.status.includes("Difficulty:")).status.split(": ")[1]);
    const success = states.findLast((s) => s.title === "Success!");
    assert.ok(success, JSON.stringify(states));
    assert.match(success.status, /^Done! Took \d+ms, \d+ iterations$/);
    assert.equal(success.engine, engine);
    const version = JSON.parse(success.version);
    const image = new URL(success.image);
    assert.equal(image.origin + image.pathname, `${base}/.vantral/x/cmd/quorvin/static/img/happy.webp`);
    assert.deepEqual([...image.searchParams], [["cacheBuster", version]]);
    assert.deepEqual(success.spinner, { display: "none", html: "" });

    const target = new URL(request.url());
    assert.equal(target.origin + target.pathname, `${base}/.vantral/x/cmd/quorvin/api/pass-challenge`);
    const params = [...target.searchParams];
    assert.deepEqual(params.map(([name]) => name), ["response", "nonce", "redir", "elapsedTime"]);
    const { response, nonce, redir, elapsedTime } = Object.fromEntries(params);
    if (server) assert.equal(response, sha256(CHALLENGE + nonce));
    assert.ok(response.startsWith("0".repeat(difficulty)), response);
    assert.match(nonce, /^\d+$/);
    assert.equal(redir, new URL(pageURL).href);
    assert.match(elapsedTime, /^\d+$/);
    if (server) assert.equal(server.passes.at(-1).search, target.search);
    await page.close();
  });
}

test("a failed make-challenge shows the sad picture and stops", { skip }, async () => {
  const page = await newPage(browserFor([]));
  await page.route("**/api/make-challenge", (route) => route.fulfill({ status: 500, body: "no" }));
  await page.goto(`${base}/another`);
  await page.waitForFunction(() => document.getElementById("title").textContent === "Oh no!");
  assert.equal(await page.textContent("#status"), "Failed to fetch config: Failed to fetch config");
  const version = JSON.parse(await page.textContent("#quorvin_version"));
  assert.equal(
    await page.getAttribute("#image", "src"),
    `${base}/.vantral/x/cmd/quorvin/static/img/sad.webp?cacheBuster=${encodeURIComponent(version)}`,
  );
  assert.deepEqual(await spinnerState(page), { display: "none", html: "" });
  await page.close();
});

// A page of the same origin without the solver, so nothing navigates away meanwhile.
async function blankPage() {
  const page = await newPage(browserFor([]));
  await page.route(`${base}/blank`, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html>" }));
  await page.goto(`${base}/blank`);
  return page;
}
const ASSETS = {
  worker: "/.vantral/x/cmd/quorvin/static/js/worker.js",
  simd: "/.vantral/x/cmd/quorvin/static/js/solver-simd.wasm",
  scalar: "/.vantral/x/cmd/quorvin/static/js/solver.wasm",
};

test("every engine finds exactly the answers hashlib finds", { skip: skip || ownServer }, async () => {
  const page = await blankPage();
  const all = cases(vectors, sha256);
  const got = await page.evaluate(async ({ assets, all }) => {
    const { hex, jsEngine, wasmEngine } = await import("/src/engines.mjs");
    const { scan } = await import("/tests/engine_cases.mjs");
    const wasm = async (url) =>
      wasmEngine((await WebAssembly.instantiate(await (await fetch(url)).arrayBuffer())).instance);
    const engines = { "wasm-simd": await wasm(assets.simd), "wasm-scalar": await wasm(assets.scalar), js: jsEngine() };
    const out = {};
    for (const [kind, engine] of Object.entries(engines)) out[kind] = all.map((c) => scan(engine, hex, c.scan));
    return out;
  }, { assets: ASSETS, all });
  assert.deepEqual(Object.keys(got), ["wasm-simd", "wasm-scalar", "js"]);
  for (const [kind, answers] of Object.entries(got)) {
    all.forEach((c, i) => assert.deepEqual(answers[i], c.answers, `${kind}: ${c.name}`));
  }
  await page.close();
});

// With one worker the pool walks the chunks in order: the first hit is the smallest nonce.
test("one worker finds the smallest nonce, with WebAssembly and with Web Crypto", { skip: skip || ownServer }, async () => {
  const page = await blankPage();
  const run = (challenge, difficulty) => page.evaluate(
    async ({ assets, challenge, difficulty }) =>
      (await import("/src/proof-of-work.mjs")).process(challenge, difficulty, { threads: 1, assets }),
    { assets: ASSETS, challenge, difficulty },
  );
  for (const v of vectors.filter((v) => v.difficulty === 4)) {
    assert.deepEqual(await run(v.challenge, 4), { hash: v.hash, nonce: v.nonce, engine: "wasm-simd" });
  }
  const data = "quorvin"; // not one 64-byte block
  let smallest = 0;
  while (!sha256(data + smallest).startsWith("0000")) smallest++;
  assert.deepEqual(await run(data, 4), { hash: sha256(data + smallest), nonce: smallest, engine: "webcrypto" });
  await page.close();
});

// CPU time (user + system, in clock ticks) of every Web Worker thread of the browsers this test
// started, by thread id. (The renderers' pool threads, which compile and collect garbage, take
// a tick now and then whatever the solver does.)
function workerThreadTimes() {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parents.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {} // gone meanwhile
  }
  const ours = new Set([String(process.pid)]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (ours.has(parent) && !ours.has(pid)) grown = ours.add(pid);
    }
  }
  const times = new Map();
  for (const pid of ours) {
    let tasks = [];
    try { tasks = readdirSync(`/proc/${pid}/task`); } catch {}
    for (const tid of tasks) {
      try {
        if (!readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").startsWith("DedicatedWorker")) continue;
        const fields = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8").split(") ")[1].split(" ");
        times.set(tid, Number(fields[11]) + Number(fields[12]));
      } catch {}
    }
  }
  return times;
}
const busySince = (earlier, later) =>
  [...later].reduce((sum, [tid, t]) => sum + t - (earlier.get(tid) ?? 0), 0);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A terminated worker's thread may end at once or linger; the test reads the threads while they
// work, then checks that 50 ms after the answer none of them is still taking CPU.
test("the workers stop at once when the answer is found", { skip: skip || ownServer }, async () => {
  const page = await blankPage();
  const v = vectors.find((v) => v.difficulty === 5);
  const solving = page.evaluate(
    async ({ assets, challenge }) =>
      (await import("/src/proof-of-work.mjs")).process(challenge, 6, { threads: 4, assets }),
    { assets: ASSETS, challenge: v.challenge },
  );
  let done = false;
  solving.finally(() => (done = true));
  let busy = 0;
  while (!done) {
    busy = Math.max(busy, busySince(new Map(), workerThreadTimes()));
    await sleep(10);
  }
  const answer = await solving;
  await sleep(50);
  const settled = workerThreadTimes();
  await sleep(200);
  const idle = workerThreadTimes();
  assert.ok(sha256(v.challenge + answer.nonce).startsWith("000000"), JSON.stringify(answer));
  assert.ok(busy > 0, "the worker threads were found at work");
  assert.ok(busySince(settled, idle) <= 1, `worker threads busy for ${busySince(settled, idle)} ticks after the answer`);
  await page.close();
});
