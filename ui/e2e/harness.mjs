// Shared parts of the browser tests: private folders, the served application and
// Debian's Chromium (headless, never a downloaded browser).

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

// The tested executable and the folder for screenshots, from the command line
// `node e2e/<script> <tavrin> [screenshot folder]`; without the executable the
// run ends with that usage line.
export function testArgs(script, { screenshots = true } = {}) {
  const exe = process.argv[2];
  if (!exe) {
    console.error(`usage: node e2e/${script} <tavrin>${screenshots ? " [screenshot folder]" : ""}`);
    process.exit(2);
  }
  return { exe, shots: resolve(process.argv[3] ?? join(tmpdir(), "tavrin-screenshots")) };
}

// The environment of a `tavrin --serve` whose HOME and XDG folders lie in
// `home`; the folders are made.
export function homeEnvAt(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_STATE_HOME: join(home, ".local", "state"),
  };
  for (const d of [env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME, env.XDG_STATE_HOME])
    mkdirSync(d, { recursive: true });
  return env;
}

// A temporary folder with HOME and the XDG folders inside it.
export function privateHome(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const home = join(work, "home");
  return { work, home, env: homeEnvAt(home) };
}

export function waitForExit(child, timeoutMs) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null)
      return resolve({ code: child.exitCode, signal: child.signalCode });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      resolve({ code: null, signal: "timeout" });
    }, timeoutMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

// `tavrin --serve` (and `extraArgs`) with the given environment; `url` resolves
// to the printed address. `output()` is everything it printed so far.
export function startServe(exe, env, timeoutMs = 30000, extraArgs = []) {
  const child = spawn(exe, ["--serve", ...extraArgs], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address printed in time")), timeoutMs);
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
      const m = output.match(/Tavrin serving at (http:\/\/127\.\d+\.\d+\.\d+:\d+\/\?token=[^\s]+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.stderr.on("data", (c) => (output += c.toString()));
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tavrin ended early (${code ?? signal})`));
    });
  });
  return { child, url, output: () => output };
}

// Debian's Chromium with a fresh profile in `work`; answers the context and its
// page. `options` adds context options (viewport, colour scheme, locale).
export async function launchBrowser(chromium, work, args = CHROMIUM_ARGS, options = {}) {
  const context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args,
    ...options,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

// Runs a test's `main`; whatever happens, then closes the browser, stops the
// server if it still runs (`signal`, waiting up to `waitMs`) and removes the
// private folder. `leftovers()` answers { context, child, work } as they stand
// at the end.
export async function runTest(main, leftovers, { signal = "SIGKILL", waitMs = 5000 } = {}) {
  try {
    await main();
  } catch (e) {
    console.error(e.message ?? e);
    process.exitCode = 1;
  } finally {
    const { context, child, work } = leftovers();
    if (context) await context.close().catch(() => {});
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill(signal);
      await waitForExit(child, waitMs);
    }
    rmSync(work, { recursive: true, force: true });
  }
}
