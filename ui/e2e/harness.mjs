// Shared parts of the browser tests: private folders, the served application and
// Debian's Chromium (headless, never a downloaded browser).

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

// A temporary folder with HOME and the XDG folders inside it.
export function privateHome(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const home = join(work, "home");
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
  return { work, home, env };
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

// `tavrin --serve` with the given environment; `url` resolves to the printed
// address. `output()` is everything it printed so far.
export function startServe(exe, env, timeoutMs = 30000) {
  const child = spawn(exe, ["--serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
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
