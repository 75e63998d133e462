// A real browser earns its pass through a load balancer in front of three replicas, then loads
// ten pages; the balancer names the replica of each answer in "X-Replica".
//   QUORVIN_BROWSER_URL=http://127.0.0.1:<balancer port> node --test tests/system/replicas_browser.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { findChromium, launch, newPage, passThrough } from "../browser/browser.mjs";

const chromiumPath = findChromium();
const base = process.env.QUORVIN_BROWSER_URL?.replace(/\/$/, "");
const skip = !chromiumPath ? "chromium is not installed (scripts/deps-dev installs it)"
  : !base ? "needs QUORVIN_BROWSER_URL, the address of the balancer" : false;

test("one pass serves ten pages from every replica", { skip }, async () => {
  const browser = await launch(chromiumPath);
  try {
    const page = await newPage(browser);
    await passThrough(page, `${base}/landing`);
    const served = new Set();
    for (let i = 0; i < 10; i++) {
      const response = await page.goto(`${base}/page/${i}`);
      assert.equal(response.status(), 200);
      assert.ok((await page.textContent("body")).startsWith("hello from upstream"), `page ${i}`);
      served.add(response.headers()["x-replica"]);
    }
    assert.deepEqual([...served].sort(), ["gate1", "gate2", "gate3"]);
  } finally {
    await browser.close();
  }
});
