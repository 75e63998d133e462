// The README's quick start, as a new operator walks it: the demo site, the gate in front of it,
// nginx with the quick-start configuration in front of the gate, and a real browser that passes
// the challenge through all three. Ports are free ones instead of the README's fixed ones.
//   QUORVIN_BIN=<executable> node --test tests/deploy/quickstart.test.mjs
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { findChromium, launch } from "../browser/browser.mjs";

const root = path.resolve(import.meta.dirname, "../..");
const bin = process.env.QUORVIN_BIN ?? path.join(root, "build/quorvin");
const has = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const chromium = findChromium();
const skip = !has("nginx") ? "nginx is not installed" : !chromium ? "chromium is not installed" : false;
const BROWSER_UA =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

// A loopback port that stays free while the test starts its servers: bound and released, the
// kernel may hand it to the next bind to port 0 (the next pick here, or any other process). This
// one is left in TIME_WAIT by a connection to itself, closed first on the listening side: the
// kernel then skips it when it picks ports, while a server that binds it by number with
// SO_REUSEADDR (the gate, nginx, Python's http.server) still may.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer((accepted) => {
      accepted.destroy();
      server.close(() => resolve(port));
    });
    let port;
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      port = server.address().port;
      net.connect(port, "127.0.0.1").on("error", reject);
    });
  });
}

async function waitPort(port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`${child.spawnargs[0]} ended: ${child.output}`);
    const open = await new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => resolve(c.end() && true));
      c.on("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on port ${port}: ${child.output}`);
}

const children = [];
function start(argv, options = {}) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "pipe"], ...options });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  children.push(child);
  return child;
}

let tmp, gate, browser, front, metricsPort;
before(async () => {
  if (skip) return;
  tmp = mkdtempSync(path.join(os.tmpdir(), "quorvin-quickstart-"));
  const [site, gatePort, nginxPort] = [await freePort(), await freePort(), await freePort()];
  metricsPort = await freePort();

  // The blocklist lookups go to a DNS server on loopback that lists nobody.
  const dns = start(["/usr/bin/python3", path.join(root, "tests/dnsbl/dns_server.py")]);
  const dnsPort = await new Promise((resolve) => dns.stdout.once("data", (d) => resolve(parseInt(d, 10))));

  // 1. the target
  const demo = start(["python3", "-m", "http.server", String(site), "--bind", "127.0.0.1",
    "--directory", path.join(root, "demo")]);
  // 2. the gate, on loopback, in front of the target
  gate = start([bin, `-bind=127.0.0.1:${gatePort}`, `-metrics-bind=:${metricsPort}`,
    `-target=http://127.0.0.1:${site}`, "-slog-level=DEBUG"],
    { env: { ...process.env, QUORVIN_DNS_SERVERS: `127.0.0.1:${dnsPort}` } });
  // 3. nginx with the quick-start configuration, its two addresses moved to free ports
  cpSync(path.join(root, "deploy/nginx/snippets"), path.join(tmp, "snippets"), { recursive: true });
  const conf = readFileSync(path.join(root, "deploy/nginx/quickstart.conf"), "utf8");
  const upstreamFile = path.join(tmp, "snippets/quorvin-upstream.conf");
  const upstream = readFileSync(upstreamFile, "utf8");
  assert.ok(conf.includes("listen 127.0.0.1:8080;") && upstream.includes("server 127.0.0.1:8923;"));
  writeFileSync(path.join(tmp, "quickstart.conf"), conf.replaceAll("127.0.0.1:8080", `127.0.0.1:${nginxPort}`));
  writeFileSync(upstreamFile, upstream.replaceAll("127.0.0.1:8923", `127.0.0.1:${gatePort}`));
  const nginx = start(["nginx", "-p", tmp, "-c", path.join(tmp, "quickstart.conf"), "-g", "daemon off;"]);

  await waitPort(site, demo);
  await waitPort(gatePort, gate);
  await waitPort(nginxPort, nginx);
  front = `http://127.0.0.1:${nginxPort}`;
  browser = await launch(chromium);
});

after(async () => {
  await browser?.close();
  // SIGTERM, so that nginx's master takes its worker along; the pipes close once all are gone.
  await Promise.all(children.map((child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  })));
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

function records() {
  return gate.output.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l));
}

test("a browser passes the challenge through nginx and reaches the demo site", { skip }, async () => {
  const context = await browser.newContext({ userAgent: BROWSER_UA });
  const page = await context.newPage();
  await page.goto(`${front}/`);
  await page.waitForFunction(() => document.title === "Demo site behind Quorvin", null, { timeout: 60000 });
  const cookies = await context.cookies();
  assert.ok(cookies.some((c) => c.name === "vantral-x-cmd-quorvin-auth" && c.value.split(".").length === 3));

  // The next page comes straight from the site.
  const second = await page.goto(`${front}/second.html`);
  assert.equal(second.status(), 200);
  assert.doesNotMatch(await page.title(), /not a bot/);
  await context.close();

  // nginx told the gate who the client was.
  const passed = records().find((r) => r.msg === "challenge passed, redirecting to app");
  assert.ok(passed, gate.output);
  assert.equal(passed["x-real-ip"], "127.0.0.1");
  const metrics = await (await fetch(`http://127.0.0.1:${metricsPort}/metrics`)).text();
  assert.match(metrics, /^quorvin_challenges_validated 1$/m);
});

test("an unmodified headless browser is refused by the built-in policy", { skip }, async () => {
  const page = await browser.newPage();
  await page.goto(`${front}/`);
  assert.match(await page.textContent("body"), /Access Denied: error code [0-9a-f]{64}\./);
  await page.close();
});

test("the README's shell checks", { skip }, async () => {
  const get = async (p, ua) => (await fetch(`${front}${p}`, { headers: { "User-Agent": ua } })).text();
  assert.match(await get("/feed.xml", "curl/8.5.0"), /^<\?xml[^]*<feed/);
  assert.match(await get("/", "Mozilla/5.0"), /<title>Making sure you&#39;re not a bot!<\/title>/);
  assert.match(await get("/", "Amazonbot/0.1"), /Access Denied: error code [0-9a-f]{64}\./);
  const health = spawnSync(bin, ["-healthcheck", `-metrics-bind=:${metricsPort}`]);
  assert.equal(health.status, 0, String(health.stderr));
  assert.equal(String(health.stdout) + String(health.stderr), "");
});
