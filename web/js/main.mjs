// The challenge page's script: fetch a challenge, solve it in workers, then hand the answer to
// the pass-challenge endpoint, which sets the pass cookie and sends the browser back. The
// workers start while the challenge is on its way; #status's data-engine names the engine used.
import { startPool } from "./proof-of-work.mjs";

// Resolves `path` against the page's address and sets each parameter in the given order.
const u = (path = "", params = {}) => {
  const url = new URL(path, window.location.href);
  for (const [name, value] of Object.entries(params)) {
    url.searchParams.set(name, value);
  }
  return url.toString();
};

const imageURL = (mood, cacheBuster) =>
  u(`/.vantral/x/cmd/quorvin/static/img/${mood}.webp`, { cacheBuster });

(async () => {
  const status = document.getElementById("status");
  const image = document.getElementById("image");
  const title = document.getElementById("title");
  const spinner = document.getElementById("spinner");
  const version = JSON.parse(
    document.getElementById("quorvin_version").textContent,
  );

  const stopSpinner = () => {
    spinner.innerHTML = "";
    spinner.style.display = "none";
  };

  status.innerHTML = "Calculating...";
  const pool = startPool();

  let challenge, difficulty;
  try {
    const resp = await fetch("/.vantral/x/cmd/quorvin/api/make-challenge", {
      method: "POST",
    });
    if (!resp.ok) {
      throw new Error("Failed to fetch config");
    }
    ({ challenge, difficulty } = await resp.json());
  } catch (err) {
    title.innerHTML = "Oh no!";
    status.innerHTML = `Failed to fetch config: ${err.message}`;
    image.src = imageURL("sad", version);
    stopSpinner();
    pool.stop();
    return;
  }

  status.innerHTML = `Calculating...<br/>Difficulty: ${difficulty}`;

  const t0 = Date.now();
  const { hash, nonce, engine } = await pool.solve(challenge, difficulty);
  const t1 = Date.now();
  status.dataset.engine = engine;
  console.log({ hash, nonce });

  title.innerHTML = "Success!";
  status.innerHTML = `Done! Took ${t1 - t0}ms, ${nonce} iterations`;
  image.src = imageURL("happy", version);
  stopSpinner();

  setTimeout(() => {
    const redir = window.location.href;
    window.location.href = u("/.vantral/x/cmd/quorvin/api/pass-challenge", {
      response: hash,
      nonce,
      redir,
      elapsedTime: t1 - t0,
    });
  }, 250);
})();
