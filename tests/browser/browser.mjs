// Headless Chromium from the system, offline, for the browser tests and the screenshots.
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

export function findChromium() {
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch {}
  }
  return null;
}

// extraArgs: more switches, such as --js-flags for V8.
export function launch(executablePath, extraArgs = []) {
  return chromium.launch({
    executablePath,
    headless: true,
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-domain-reliability",
      "--disable-sync",
      "--disable-extensions",
      "--no-first-run",
      "--no-default-browser-check",
      "--metrics-recording-only",
      ...extraArgs,
    ],
  });
}

// Headless Chromium names itself "HeadlessChrome", which the built-in policy refuses; pages
// opened through this present the desktop browser's User-Agent instead.
export function newPage(browser, options = {}) {
  const userAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) " +
    `Chrome/${browser.version()} Safari/537.36`;
  return browser.newPage({ userAgent, ...options });
}

// Opens `url` on a gate that challenges it and waits until the challenge is passed and the
// site's own page, which the test upstreams start with "hello from upstream", is loaded.
export async function passThrough(page, url) {
  await page.goto(url);
  // The challenge page, then pass-challenge's redirect, then the site's own answer.
  await page.waitForURL(url, { waitUntil: "load" });
  await page.waitForFunction(() => document.body.textContent.startsWith("hello from upstream"),
                             null, { timeout: 60000 });
}
