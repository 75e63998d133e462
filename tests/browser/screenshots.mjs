// Saves the challenge page and the error page in the light and dark colour schemes:
//   node tests/browser/screenshots.mjs <cmake build dir> [out dir, default docs/screenshots]
import path from "node:path";

import { findChromium, launch } from "./browser.mjs";
import { startServer } from "./server.mjs";

const [buildDir, outDir = path.join(import.meta.dirname, "../../docs/screenshots")] =
  process.argv.slice(2);
const server = await startServer(buildDir);
const browser = await launch(findChromium());
try {
  for (const colorScheme of ["light", "dark"]) {
    const context = await browser.newContext({ colorScheme, viewport: { width: 800, height: 720 } });
    const page = await context.newPage();
    // Hold the challenge back so the page stays in its working state.
    await page.route("**/api/make-challenge", () => {});
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => document.getElementById("status").textContent === "Calculating...");
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: path.join(outDir, `challenge-${colorScheme}.png`) });
    await page.goto(`${server.url}/error`, { waitUntil: "networkidle" });
    await page.screenshot({ path: path.join(outDir, `error-${colorScheme}.png`) });
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
