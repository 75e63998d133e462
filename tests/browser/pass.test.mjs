// A real browser earns its pass from a running gate and lands back on the page it asked for.
//   QUORVIN_BROWSER_URL=http://127.0.0.1:<gate port> node --test tests/browser/pass.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";

import { findChromium, launch, newPage, passThrough } from "./browser.mjs";

const chromiumPath = findChromium();
const base = process.env.QUORVIN_BROWSER_URL?.replace(/\/$/, "");
const skip = !chromiumPath ? "chromium is not installed (scripts/deps-dev installs it)"
  : !base ? "needs QUORVIN_BROWSER_URL, the address of a running gate" : false;

test("the challenge page passes the browser on to the site", { skip }, async () => {
  const browser = await launch(chromiumPath);
  try {
    const page = await newPage(browser);
    await passThrough(page, `${base}/landing?from=browser`);
    const cookies = await page.context().cookies();
    const pass = cookies.find((c) => c.name === "vantral-x-cmd-quorvin-auth");
    assert.ok(pass && pass.value.split(".").length === 3, "the pass cookie is set");
    assert.equal(pass.sameSite, "Lax");
    // A second visit goes straight through with the cookie.
    await page.goto(`${base}/second`);
    assert.ok((await page.textContent("body")).startsWith("hello from upstream"));
  } finally {
    await browser.close();
  }
});
