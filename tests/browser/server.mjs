// A stand-in for the gate, enough for the solver script: the challenge page on every ordinary
// path, the static trees from the build directory, a make-challenge endpoint with a fixed
// challenge, and a pass-challenge endpoint that records what it was sent.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";

export const CHALLENGE = "a3f1c0ffee5eed5a3f1c0ffee5eed5a3f1c0ffee5eed5a3f1c0ffee5eed5a3f1";
export const DIFFICULTY = 2;

const types = {
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
};

// buildDir: the CMake build directory (holds web/tree, ornel/tree and the print_page tool).
export async function startServer(buildDir) {
  const tool = path.join(buildDir, "tests/browser/print_page");
  const css = "/.vantral/x/ornel/ornel.css?cachebuster=devel";
  const challengePage = execFileSync(tool, ["challenge", "devel", css]);
  const errorPage = execFileSync(tool, ["error", "devel", css, "Access Denied: error code <b>42</b>"]);
  const trees = {
    "/.vantral/x/cmd/quorvin/": path.join(buildDir, "web/tree"),
    "/.vantral/x/ornel/": path.join(buildDir, "ornel/tree"),
    // The solver's source modules, and these tests' modules, so a test can import them alone.
    "/src/": path.join(import.meta.dirname, "../../web/js"),
    "/tests/": import.meta.dirname,
  };
  const passes = [];

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://localhost");
    const send = (status, type, body) => {
      res.writeHead(status, { "Content-Type": type });
      res.end(body);
    };
    if (req.method === "POST" && url.pathname === "/.vantral/x/cmd/quorvin/api/make-challenge") {
      return send(200, "text/plain; charset=utf-8",
        JSON.stringify({ challenge: CHALLENGE, difficulty: DIFFICULTY }) + "\n");
    }
    if (url.pathname === "/.vantral/x/cmd/quorvin/api/pass-challenge") {
      passes.push(url);
      return send(200, "text/plain; charset=utf-8", "passed\n");
    }
    for (const [prefix, dir] of Object.entries(trees)) {
      if (url.pathname.startsWith(prefix)) {
        const name = path.join(dir, path.normalize("/" + url.pathname.slice(prefix.length)));
        try {
          return send(200, types[path.extname(name)] ?? "application/octet-stream", await readFile(name));
        } catch {
          return send(404, "text/plain; charset=utf-8", "404 page not found\n");
        }
      }
    }
    const page = url.pathname === "/error" ? errorPage : challengePage;
    send(200, "text/html; charset=utf-8", page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    passes,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
