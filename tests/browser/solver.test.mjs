// A real browser solves the challenge. Against the stand-in server by default; set
// QUORVIN_BROWSER_URL to the address of a running gate to drive that instead.
//   QUORVIN_BUILD_DIR=<cmake build dir> node --test tests/browser/solver.test.mjs
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, test } from "node:test";

import { findChromium, launch, newPage } from "./browser.mjs";
import { startServer } from "./server.mjs";

const chromiumPath = findChromium();
const skip = chromiumPath ? false : "chromium is not installed (scripts/deps installs it)";
const sha256 = (text) => createHash("sha256").update(text).digest("hex");

let server, browser, base;
before(async () => {
  if (skip) return;
  if (process.env.QUORVIN_BROWSER_URL) {
    base = process.env.QUORVIN_BROWSER_URL.replace(/\/$/, "");
  } else {
    server = await startServer(process.env.QUORVIN_BUILD_DIR);
    base = server.url;
  }
  browser = await launch(chromiumPath);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function spinnerState(page) {
  return page.$eval("#spinner", (s) => ({ display: s.style.display, html: s.innerHTML }));
}

// The page leaves for pass-challenge 250 ms after success; on a busy machine that can happen
// before a poll from here sees the success state. The page reports every change of its state
// instead, through a binding that outlives the navigation.
async function recordStates(page) {
  const states = [];
  await page.exposeFunction("reportState", (state) => states.push(state));
  await page.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      const report = () => {
        const title = document.getElementById("title");
        const spinner = document.getElementById("spinner");
        if (!title || !spinner) return;
        window.reportState({
          title: title.textContent,
          status: document.getElementById("status").textContent,
          image: document.getElementById("image").src,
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

test("solves the challenge and goes to pass-challenge", { skip }, async () => {
  const page = await newPage(browser);
  const states = await recordStates(page);
  // The challenge is read on its way to the page: once the solver navigates on, the browser
  // no longer holds the response's body.
  let made;
  await page.route("**/api/make-challenge", async (route) => {
    const response = await route.fetch();
    made = await response.json();
    await route.fulfill({ response });
  });
  const passed = page.waitForRequest((r) => r.url().includes("/api/pass-challenge"));
  const pageURL = `${base}/some/page?q=a b&x=1#part`;
  await page.goto(pageURL);
  const version = JSON.parse(await page.textContent("#quorvin_version"));

  const request = await passed;
  const { challenge, difficulty } = made;
  await request.response(); // a real gate answers with a redirect back to the page
  const success = states.findLast((s) => s.title === "Success!");
  assert.ok(success, JSON.stringify(states));
  assert.match(success.status, /^Done! Took \d+ms, \d+ iterations$/);
  const image = new URL(success.image);
  assert.equal(image.origin + image.pathname, `${base}/.vantral/x/cmd/quorvin/static/img/happy.webp`);
  assert.deepEqual([...image.searchParams], [["cacheBuster", version]]);
  assert.deepEqual(success.spinner, { display: "none", html: "" });

  const target = new URL(request.url());
  assert.equal(target.origin + target.pathname, `${base}/.vantral/x/cmd/quorvin/api/pass-challenge`);
  const params = [...target.searchParams];
  assert.deepEqual(params.map(([name]) => name), ["response", "nonce", "redir", "elapsedTime"]);
  const { response, nonce, redir, elapsedTime } = Object.fromEntries(params);
  assert.equal(response, sha256(challenge + nonce));
  assert.ok(response.startsWith("0".repeat(difficulty)), response);
  assert.match(nonce, /^\d+$/);
  assert.equal(redir, new URL(pageURL).href);
  assert.match(elapsedTime, /^\d+$/);
  if (server) assert.equal(server.passes.at(-1).search, target.search);
  await page.close();
});

test("a failed make-challenge shows the sad picture and stops", { skip }, async () => {
  const page = await newPage(browser);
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

// With one worker the search walks 0, 1, 2, ...: the first hit is the smallest qualifying nonce.
const ownServer = process.env.QUORVIN_BROWSER_URL ? "needs the stand-in server" : false;
test("one worker finds the smallest nonce", { skip: skip || ownServer }, async () => {
  const page = await newPage(browser);
  // A page of the same origin without the solver, so nothing navigates away meanwhile.
  await page.route(`${base}/blank`, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html>" }));
  await page.goto(`${base}/blank`);
  const data = "quorvin";
  const got = await page.evaluate(
    async (data) => (await import("/src/proof-of-work.mjs")).process(data, 4, 1),
    data,
  );
  let smallest = 0;
  while (!sha256(data + smallest).startsWith("0000")) smallest++;
  assert.deepEqual(got, { hash: sha256(data + smallest), data, difficulty: 4, nonce: smallest });
  await page.close();
});
