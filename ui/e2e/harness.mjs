// The one toolbox of the browser tests: the command line, private folders, the
// served application, Debian's Chromium (headless, never a downloaded browser),
// checks that fail with the application's output, commands through the page,
// waits for states (never for a fixed time) and screenshots.
//
// Each test is a process of its own: what it starts here (servers, browsers,
// folders, stubs) is remembered and put away by `runTest` however the test ends.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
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

// How long a wait for a state may take before the test fails.
const WAIT_MS = 60000;

// What this process started, for the end of the test.
const started = { servers: [], contexts: [], browsers: [], folders: [], cleanups: [] };

// ---------------------------------------------------------------------------
// The command line

/**
 * `node e2e/<script> <tavrin> [more programs…] [screenshot folder] [--flags]`:
 * answers the programs named in `programs` (the first is `exe`), the screenshot
 * folder (made; a temporary one when not given) and the flags given. Without
 * the programs the run ends with the usage line.
 */
export function testArgs(script, { programs = ["tavrin"] } = {}) {
  const given = process.argv.slice(2);
  const positional = given.filter((a) => !a.startsWith("--"));
  const flags = new Set(given.filter((a) => a.startsWith("--")));
  if (positional.length < programs.length) {
    console.error(`usage: node e2e/${script} ${programs.map((p) => `<${p}>`).join(" ")} [screenshot folder]`);
    process.exit(2);
  }
  const shots = resolve(positional[programs.length] ?? join(tmpdir(), "tavrin-screenshots"));
  mkdirSync(shots, { recursive: true });
  started.script = script.replace(/\.e2e\.mjs$/, "");
  started.shots = shots;
  return { exe: positional[0], programs: positional.slice(0, programs.length), shots, flags };
}

// ---------------------------------------------------------------------------
// Failing

/** Ends the test with `message` and the end of what every served application printed. */
export function fail(message) {
  const output = started.servers
    .map((s) => s.output())
    .filter(Boolean)
    .join("\n--- next server ---\n");
  throw new Error(`${message}\n--- tavrin output ---\n${output.slice(-4000)}`);
}

export function check(condition, message) {
  if (!condition) fail(typeof message === "function" ? message() : message);
}

// ---------------------------------------------------------------------------
// Folders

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

/** A temporary folder with HOME and the XDG folders inside it, removed at the end of the test. */
export function privateHome(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  started.folders.push(work);
  const home = join(work, "home");
  return { work, home, env: homeEnvAt(home) };
}

/** Removes `path` at the end of the test. */
export function removeAtEnd(path) {
  started.folders.push(path);
}

/** Runs `fn` at the end of the test (stubs to close and the like). */
export function atEnd(fn) {
  started.cleanups.push(fn);
}

// ---------------------------------------------------------------------------
// The served application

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

// What a process has done so far (CPU time, faults, reads and writes, from
// /proc): it stays the same only while the process waits on something that
// never comes. Empty once the process has gone.
export function activity(pid) {
  let out = "";
  for (const name of ["stat", "io"]) {
    try {
      const text = readFileSync(`/proc/${pid}/${name}`, "latin1");
      out += name === "stat" ? text.slice(text.lastIndexOf(")") + 1) : text;
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

// `tavrin --serve` (and `extraArgs`) with the given environment; `url` resolves
// to the printed address. `output()` is everything it printed so far. A start
// opens (and on a new library makes) the database, and each step flushes it to
// disk: on a machine whose disk other work keeps busy that alone took minutes.
// So the start is given up only once the process has printed nothing and done
// nothing at all (no CPU time, no read or write) for `quietMs`.
export function startServe(exe, env, quietMs = 120000, extraArgs = []) {
  const child = spawn(exe, ["--serve", ...extraArgs], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const url = new Promise((resolve, reject) => {
    let seen = "";
    let lastChange = Date.now();
    const watch = setInterval(() => {
      const now = activity(child.pid) + output.length;
      if (now !== seen) {
        seen = now;
        lastChange = Date.now();
      } else if (Date.now() - lastChange > quietMs) {
        clearInterval(watch);
        reject(new Error(`no address printed, and nothing done for ${quietMs / 1000} s`));
      }
    }, 1000);
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
      const m = output.match(/Tavrin serving at (http:\/\/127\.\d+\.\d+\.\d+:\d+\/\?token=[^\s]+)/);
      if (m) {
        clearInterval(watch);
        resolve(m[1]);
      }
    });
    child.stderr.on("data", (c) => (output += c.toString()));
    child.on("exit", (code, signal) => {
      clearInterval(watch);
      reject(new Error(`tavrin ended early (${code ?? signal})`));
    });
  });
  url.catch(() => {});
  const server = { child, url, output: () => output };
  started.servers.push(server);
  return server;
}

/**
 * A started `tavrin --serve` (or `exe`) with `env` and `args`, once it printed
 * its address: { child, url, output() }.
 */
export async function serve(exe, env, { args = [], timeoutMs = 120000 } = {}) {
  const server = startServe(exe, env, timeoutMs, args);
  let url;
  try {
    url = await server.url;
  } catch (e) {
    fail(e.message);
  }
  return { ...server, url };
}

/** Asks a served application to end and checks that it ended cleanly. */
export async function stopServe(server) {
  server.child.kill("SIGTERM");
  const end = await waitForExit(server.child, 30000);
  check(end.code === 0, `tavrin did not end cleanly (${end.code ?? end.signal})`);
}

// ---------------------------------------------------------------------------
// The browser

// Runs in every page before its own scripts: counts the requests the page has
// in flight through fetch and its short timers still to fire (for `idle`), and
// its open event streams (for `eventsOpen`).
function countFetches() {
  if (window.__inflight !== undefined) return;
  window.__inflight = 0;
  window.__eventStreams = 0;
  // Timers of up to a second (debounces, quiet times); longer ones are time
  // outs the page may never reach.
  window.__timers = new Set();
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  window.setTimeout = (fn, ms, ...rest) => {
    if (typeof fn !== "function" || !(ms <= 1000)) return setTimer(fn, ms, ...rest);
    const id = setTimer(() => {
      window.__timers.delete(id);
      fn(...rest);
    }, ms);
    window.__timers.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    window.__timers.delete(id);
    clearTimer(id);
  };
  const fetch = window.fetch.bind(window);
  window.fetch = (...args) => {
    window.__inflight++;
    const done = () => window.__inflight--;
    const answer = fetch(...args);
    answer.then(done, done);
    return answer;
  };
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("open", () => window.__eventStreams++, { once: true });
    }
  };
}

// Debian's Chromium with a fresh profile in `work`; answers the context, its
// page and the page errors of every page of the context. `options` adds
// context options (viewport, colour scheme, locale).
export async function launchBrowser(chromium, work, args = CHROMIUM_ARGS, options = {}) {
  const context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args,
    ...options,
  });
  started.contexts.push(context);
  // Waits end in failure only when the page plainly never gets there, not
  // when a loaded machine is slow.
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(countFetches);
  const problems = [];
  const watch = (p) => p.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  const first = context.pages()[0];
  if (first) watch(first);
  context.on("page", watch);
  const page = first ?? (await context.newPage());
  return { context, page, problems };
}

// The parent of every process, from /proc (processes that end meanwhile are left out).
function parents() {
  const map = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      map.set(Number(entry), { ppid: Number(fields[1]), state: fields[0] });
    } catch {
      // Gone already.
    }
  }
  return map;
}

// A process has let go of everything (its sockets too) once it is gone or a zombie.
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

/**
 * Kills `pid` and every process below it at once (SIGKILL, as a crash would)
 * and waits until all of them have ended, their connections closed with them.
 */
export async function killTree(pid) {
  const all = parents();
  const tree = [pid];
  for (let i = 0; i < tree.length; i++)
    for (const [child, { ppid }] of all) if (ppid === tree[i]) tree.push(child);
  for (const p of tree) {
    try {
      process.kill(p, "SIGKILL");
    } catch {
      // Ended on its own.
    }
  }
  await until("the killed browser's processes to end", () => tree.every(ended));
}

/**
 * Waits until the served application at `url` has let go of every connection
 * whose client has gone (killed, say): it closes one only after answering
 * what it read from it, so what a dead client sent has been served by then.
 * Connections of live clients stay open and do not count.
 */
export async function connectionsClosed(url) {
  const { hostname, port } = new URL(url);
  // /proc/net/tcp writes the address as the little-endian hex of its four bytes.
  const host = hostname
    .split(".")
    .map((b) => Number(b).toString(16).padStart(2, "0").toUpperCase())
    .reverse()
    .join("");
  const local = `${host}:${Number(port).toString(16).padStart(4, "0").toUpperCase()}`;
  const CLOSE_WAIT = "08";
  await until(`the connections of gone clients to ${url.split("?")[0]} to close`, () =>
    readFileSync("/proc/net/tcp", "utf8")
      .split("\n")
      .slice(1)
      .map((line) => line.trim().split(/\s+/))
      .every((f) => f.length < 4 || f[1] !== local || f[3] !== CLOSE_WAIT),
  );
}

/**
 * A browser that can be killed outright (its processes SIGKILLed, as a crash
 * would), with one page: { page, kill() }. `kill` returns once the browser's
 * processes have ended.
 */
export async function killableBrowser(chromium, options = {}) {
  const server = await chromium.launchServer({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  started.browsers.push(server);
  const browser = await chromium.connect(server.wsEndpoint());
  const page = await browser.newPage(options);
  page.setDefaultTimeout(WAIT_MS);
  await page.addInitScript(countFetches);
  return {
    page,
    kill: async () => {
      await killTree(server.process().pid);
      await browser.close().catch(() => {});
    },
  };
}

/** The main process of the browser whose profile lies in `work` (see `launchBrowser`). */
export function browserPid(work) {
  const profile = join(work, "profile");
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let cmd;
    try {
      cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
    } catch {
      continue;
    }
    if (cmd.some((a) => a === `--user-data-dir=${profile}`) && !cmd.some((a) => a.startsWith("--type="))) return Number(entry);
  }
  fail(`no browser runs with the profile ${profile}`);
}

// ---------------------------------------------------------------------------
// Running a test

/**
 * Runs a test's `main`: a failure prints its message and sets the exit code;
 * whatever happens, the browsers close, the servers still running are stopped
 * and the private folders go.
 */
export async function runTest(main) {
  try {
    await main();
  } catch (e) {
    console.error(e?.stack ?? e?.message ?? e);
    process.exitCode = 1;
    // What the pages showed when the test failed, beside the other screenshots.
    if (started.shots) {
      let n = 0;
      for (const context of started.contexts)
        for (const page of context.pages()) {
          const path = join(started.shots, `failed-${started.script}-${++n}.png`);
          if (await page.screenshot({ path, timeout: 10000 }).then(() => true, () => false))
            console.error(`the page at the failure: ${path}`);
        }
    }
  } finally {
    const bounded = (p) => Promise.race([p.catch(() => {}), new Promise((r) => setTimeout(r, 10000))]);
    for (const context of started.contexts) await bounded(context.close());
    for (const browser of started.browsers) await bounded(browser.kill());
    for (const { child } of started.servers) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      child.kill("SIGTERM");
      await waitForExit(child, 10000);
    }
    for (const fn of started.cleanups) await bounded(Promise.resolve().then(fn));
    for (const folder of started.folders) rmSync(folder, { recursive: true, force: true });
  }
  process.exit(process.exitCode ?? 0);
}

// ---------------------------------------------------------------------------
// Waiting for states

/** Polls `probe` (in node) until it answers truthy; fails after `timeout` ms naming `what`. */
export async function until(what, probe, { timeout = WAIT_MS, every = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const answer = await probe();
    if (answer) return answer;
    if (Date.now() > deadline) fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Routes `pattern` in a page already open and returns once the page's own
 * requests meet the route. The first route of a page is taken up by its
 * renderer only when that gets to it: a loaded renderer sends the requests of
 * the next key or click straight to the application in the meantime, unseen
 * by any route. (A route set before a navigation needs none of this.)
 */
export async function routeNow(page, pattern, handler) {
  await page.route(pattern, handler);
  const sentinel = "/__route-sentinel";
  const answer = (route) => route.fulfill({ status: 204 });
  await page.route(`**${sentinel}`, answer);
  try {
    await until("the page's requests to meet its routes", () =>
      page.evaluate((url) => fetch(url, { method: "POST" }).then((r) => r.status === 204, () => false), sentinel),
    );
  } finally {
    await page.unroute(`**${sentinel}`, answer);
  }
}

/**
 * The application's answer to a routed request, fetched from this process on a
 * connection of its own. The driver's fetches otherwise share kept-alive
 * connections, which the application closes once they stand idle for a few
 * seconds: on a loaded machine the next request can be sent on one just as it
 * is closed, and is lost unanswered.
 */
export function fetchRouted(route) {
  return route.fetch({ headers: { ...route.request().headers(), connection: "close" } });
}

/**
 * Holds the application's answers to the requests of `pattern` (fetched at
 * once, given to the page only after `release()`); `stop()` ends the route.
 */
export async function holdAnswers(page, pattern) {
  let release = () => {};
  const held = new Promise((resolve) => (release = resolve));
  const hold = async (route) => {
    const answer = await fetchRouted(route);
    await held;
    await route.fulfill({ response: answer });
  };
  await routeNow(page, pattern, hold);
  return { release, stop: () => page.unroute(pattern, hold) };
}

/** Waits until `fn(arg)` is truthy in the page; fails after `timeout` ms naming `what`. */
export async function waitInPage(page, what, fn, arg, { timeout = WAIT_MS } = {}) {
  try {
    return await page.waitForFunction(fn, arg, { timeout, polling: "raf" });
  } catch (e) {
    if (page.isClosed()) throw e;
    fail(`timed out waiting for ${what}`);
  }
}

/** Waits until the element matching `selector` reads `text` (a string or a pattern). */
export async function waitForText(page, selector, text, { timeout = WAIT_MS } = {}) {
  const source = text instanceof RegExp ? { pattern: text.source, flags: text.flags } : { exact: text };
  try {
    await page.waitForFunction(
      ([sel, want]) => {
        const t = document.querySelector(sel)?.textContent ?? null;
        if (t === null) return false;
        return want.exact !== undefined ? t === want.exact : new RegExp(want.pattern, want.flags).test(t);
      },
      [selector, source],
      { timeout, polling: "raf" },
    );
  } catch {
    const now = await page.locator(selector).first().textContent({ timeout: 1000 }).catch(() => null);
    fail(`${selector} never read ${text}; it reads ${JSON.stringify(now)}`);
  }
}

// How long the page's toasts stay: a plain one, one with an action.
export const TOAST_MS = [5000, 10000];

// Runs in the page: its timers of the delays in `delays` (milliseconds) are set
// but held, to fire when `window.__heldTimers.release(delays)` lets them go.
function holdTimersIn(delays) {
  if (!window.__heldTimers) {
    const set = window.setTimeout;
    const clear = window.clearTimeout;
    const held = { delays: new Set(), waiting: new Map() };
    window.setTimeout = (fn, ms, ...rest) => {
      if (typeof fn !== "function" || !held.delays.has(ms)) return set(fn, ms, ...rest);
      // An id of the page's own that never fires (nor counts as a short timer).
      const id = set(() => {}, 2 ** 31 - 1);
      held.waiting.set(id, { ms, run: () => fn(...rest) });
      return id;
    };
    window.clearTimeout = (id) => {
      held.waiting.delete(id);
      clear(id);
    };
    held.release = (ds) => {
      for (const d of ds) held.delays.delete(d);
      for (const [id, timer] of [...held.waiting])
        if (!held.delays.has(timer.ms)) {
          held.waiting.delete(id);
          clear(id);
          set(timer.run, 0);
        }
    };
    window.__heldTimers = held;
  }
  for (const d of delays) window.__heldTimers.delays.add(d);
}

/**
 * Holds the page's timers of `delays` milliseconds (one number or a list) until
 * the answered function is called, which fires them: what they end (a toast, a
 * stamp, a wait for the map's tiles) lasts until then. A test looks at a passing
 * state however slowly a loaded machine brings it there, and meets a time limit
 * of the page it does not test never by chance. Holds the current document's
 * timers (a reload ends the hold).
 */
export async function holdTimers(page, delays) {
  const list = [delays].flat();
  await page.evaluate(holdTimersIn, list);
  return () => page.evaluate((ds) => window.__heldTimers?.release(ds), list);
}

/** Waits until the page's own event stream is open (events sent from now on reach it). */
export const eventsOpen = (page) =>
  waitInPage(page, "the page's event stream to open", () => window.__eventStreams > 0);

/** Lets the page draw `n` frames (what an input just changed is on screen). */
export function frames(page, n = 2) {
  return page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const step = (k) => (k === 0 ? resolve() : requestAnimationFrame(() => step(k - 1)));
        step(count);
      }),
    n,
  );
}

/**
 * Waits until the page has drawn what an input just caused and has no command
 * in flight: after it, anything the input was going to send has been answered.
 * With `timers`, also until no timer of a second or less (a debounce, a quiet
 * time) is still to fire, and what those send has been answered too.
 */
export async function idle(page, { timeout = WAIT_MS, timers = true } = {}) {
  await frames(page);
  await waitInPage(
    page,
    timers ? "the page's commands and short timers to be done" : "the page's commands to be answered",
    (withTimers) => (window.__inflight ?? 0) === 0 && (!withTimers || (window.__timers?.size ?? 0) === 0),
    timers,
    { timeout },
  );
  await frames(page);
}

/**
 * Waits until the page stands still for a picture: fonts loaded, the images in
 * view decoded, no finite animation or transition running.
 */
export async function settled(page, { timeout = WAIT_MS } = {}) {
  await page.evaluate(() => document.fonts.ready);
  await waitInPage(
    page,
    "the page to settle for a picture",
    () => {
      const inView = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
      };
      if (![...document.images].filter(inView).every((i) => i.complete)) return false;
      return document
        .getAnimations()
        .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity);
    },
    null,
    { timeout },
  );
  await frames(page);
}

// ---------------------------------------------------------------------------
// Commands through the page

/** A command through the page's own bridge; answers its reply as sent: { ok, result } or { ok, error }. */
export async function ipc(page, command, args = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const response = await fetch(`/ipc/${c}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(a),
      });
      return response.json();
    },
    [command, args],
  );
}

/** A command through the page's own bridge; fails the test on a refusal, else answers the result. */
export async function invoke(page, command, args = {}) {
  const r = await ipc(page, command, args);
  if (!r.ok) fail(`${command}: ${JSON.stringify(r.error)}`);
  return r.result;
}

/**
 * The commands the page sends, in order, as { command, args, at } (`at` when
 * the request left, in this process's clock).
 */
export function recordCommands(page) {
  const sent = [];
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (!path.startsWith("/ipc/")) return;
    let args = null;
    try {
      args = JSON.parse(r.postData() ?? "null");
    } catch {
      args = null;
    }
    sent.push({ command: path.slice(5), args, at: Date.now() });
  });
  return sent;
}

/**
 * Adds `folders` as roots (none: the roots there are) and scans, waiting up to
 * `timeout` ms for scan://done on the event stream; answers its payload.
 */
export async function scanLibrary(page, folders = [], { timeout = 60000 } = {}) {
  const answer = await page.evaluate(
    async ([paths, timeoutMs]) => {
      const events = new EventSource("/events");
      const post = async (c, a) => {
        const r = await fetch(`/ipc/${c}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(a),
        });
        const envelope = await r.json();
        if (!envelope.ok) throw new Error(`${c}: ${JSON.stringify(envelope.error)}`);
        return envelope.result;
      };
      try {
        await new Promise((ok, no) => {
          events.addEventListener("open", ok, { once: true });
          setTimeout(() => no(new Error("the event stream did not open")), 10000);
        });
        const done = new Promise((ok, no) => {
          events.addEventListener("app", (e) => {
            const m = JSON.parse(e.data);
            if (m.event === "scan://done") ok(m.payload);
          });
          setTimeout(() => no(new Error(`no scan://done within ${timeoutMs / 1000} s`)), timeoutMs);
        });
        for (const path of paths) await post("roots_add", { path });
        await post("scan_start", { channel: { channelId: 1 } });
        return { payload: await done };
      } catch (e) {
        return { error: String(e.message ?? e) };
      } finally {
        events.close();
      }
    },
    [Array.isArray(folders) ? folders : [folders], timeout],
  );
  if (answer.error) fail(answer.error);
  return answer.payload;
}

/** Adds `folder` as a root and scans it (see `scanLibrary`). */
export const indexFolder = (page, folder, timeout = 60000) => scanLibrary(page, [folder], { timeout });

/** Waits until no scan runs (one the page started on its own, say). */
export const scanEnded = (page, timeout = 60000) =>
  until("the scan to end", async () => !(await invoke(page, "scan_status")).running, { timeout, every: 200 });

/**
 * Home with its places. A page that sees a scan of its library end has the
 * places named and shows them when that is done: the page is opened afresh
 * (its launch scan runs) and Home's places section waited for.
 */
export async function homeWithPlaces(page, { timeout = WAIT_MS } = {}) {
  await page.reload();
  await page.waitForSelector('[data-testid="home-places"]', { timeout });
}

/** The library database of a private home's data folder. */
export function libraryDb(env) {
  return join(env.XDG_DATA_HOME, "com.tavrin.app", "library.sqlite");
}

/** Runs SQL against the database while the application has it open. */
export function sql(db, text) {
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 10000", db], { input: text, encoding: "utf8" });
  if (r.status !== 0) fail(`sqlite3 failed: ${r.stderr || r.error}`);
  return r.stdout.trim();
}

// ---------------------------------------------------------------------------
// What the page shows

/** Waits for a toast whose message is `text` (a string or a pattern); answers its locator. */
export async function toast(page, text, timeout = WAIT_MS) {
  const t = page.locator('[data-testid="toast"]', {
    has: page.locator(".toast-message", { hasText: typeof text === "string" ? new RegExp(`^${escape(text)}$`) : text }),
  });
  await t
    .first()
    .waitFor({ timeout })
    .catch(async () => {
      const shown = await page.locator('[data-testid="toast"] .toast-message').allInnerTexts();
      fail(`no toast ${text}; the toasts say ${JSON.stringify(shown)}`);
    });
  return t.first();
}
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** From the open viewer, turns the photo right in the editor and writes it into the file. */
export async function turnRightIntoFile(page) {
  await page.getByTestId("viewer-edit-button").click();
  await page.getByTestId("editor-canvas").waitFor();
  await page.getByRole("button", { name: "向右旋转" }).click();
  await page.getByRole("button", { name: "写入原文件" }).click();
  await page.getByRole("button", { name: "确认写回" }).click();
  await page.getByTestId("photo-editor").waitFor({ state: "detached" });
}

/**
 * Writes `date` (as typed into the field) for the photo the inspector shows, from
 * its date editor; answers the toast that says it was written, with its undo.
 */
export async function writeDateInInspector(page, date) {
  await page.locator('[data-testid="inspector-date"] button[aria-label="修改拍摄时间"]').click();
  await page.getByTestId("date-field").fill(date);
  await page.locator('[data-testid="date-panel"] button', { hasText: "应用" }).first().click();
  return toast(page, "修改时间 · 1 张");
}

/** Sets the colour scheme the page sees and waits until the page follows it. */
export async function colourScheme(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await waitInPage(
    page,
    `the ${scheme} appearance`,
    (d) => document.documentElement.classList.contains("dark") === d,
    scheme === "dark",
  );
}

/**
 * One picture of the page once it stands still; `clip` as Playwright takes it.
 * With `settle` false the page is taken as it is, its animations where they
 * are (for a passing state the caller has set up).
 */
export async function picture(page, path, clip, { settle = true } = {}) {
  if (!settle) return page.screenshot({ path, clip, caret: "hide" });
  await settled(page);
  return page.screenshot({ path, clip, animations: "disabled", caret: "hide" });
}

/**
 * Holds the animations of the elements matching `selector` (and their
 * children) at `ms` into their run, for a picture of a passing state.
 */
export function holdAnimations(page, selector, ms) {
  return page.evaluate(
    ([sel, at]) => {
      for (const el of document.querySelectorAll(sel))
        for (const a of el.getAnimations({ subtree: true })) {
          a.pause();
          a.currentTime = at;
        }
    },
    [selector, ms],
  );
}

/**
 * The page in the light and the dark appearance as `<name>-<scheme>.png`;
 * `before(scheme)` runs right before each shot (`settle` as for `picture`).
 * The page is light afterwards.
 */
export async function screenshots(page, folder, name, clip, { before, settle = true } = {}) {
  mkdirSync(folder, { recursive: true });
  const paths = [];
  for (const scheme of ["light", "dark"]) {
    await colourScheme(page, scheme);
    if (before) await before(scheme);
    const path = join(folder, `${name}-${scheme}.png`);
    await picture(page, path, clip, { settle });
    paths.push(path);
  }
  await colourScheme(page, "light");
  return paths;
}

/** Sets the page's language (a setting's value, or null for its default) and waits for `lang`. */
export async function switchLanguage(page, setting, lang) {
  const r =
    setting === null
      ? await ipc(page, "settings_reset", { keys: ["appearance.language"] })
      : await ipc(page, "settings_patch", { patch: { "appearance.language": setting } });
  if (!r.ok) fail(`setting the language to ${setting}: ${JSON.stringify(r.error)}`);
  await waitInPage(page, `the language ${lang}`, (l) => document.documentElement.lang === l, lang);
}

/**
 * The same screen in English, light and dark, as `<name>-<scheme>-en.png`;
 * the language the page had comes back afterwards. `before(scheme)` runs
 * right before each shot.
 */
export async function englishScreenshots(page, folder, name, clip, { before } = {}) {
  const now = await invoke(page, "settings_get");
  const setting = now?.explicit?.includes("appearance.language") ? now.settings.appearance.language : null;
  const lang = await page.evaluate(() => document.documentElement.lang);
  await switchLanguage(page, "en", "en");
  try {
    mkdirSync(folder, { recursive: true });
    for (const scheme of ["light", "dark"]) {
      await colourScheme(page, scheme);
      if (before) await before(scheme);
      await picture(page, join(folder, `${name}-${scheme}-en.png`), clip);
    }
    await colourScheme(page, "light");
  } finally {
    await switchLanguage(page, setting, lang);
  }
}

// ---------------------------------------------------------------------------
// Text that fits

// Runs in the page: every text on screen that is cut (past the edge of a box
// that hides what overflows it, an ellipsis included, or a placeholder wider
// than its field), as { text, where, tooltip }. Text scrolled out of a
// scroller's view is not cut; text under something else (a dialog, an
// overlay) is not on screen.
function findCutTexts({ scope, ignore, whole }) {
  const root = scope ? document.querySelector(scope) : document.body;
  if (!root) return [{ text: `(nothing matches ${scope})`, where: scope, tooltip: "" }];
  const hides = (o) => o === "hidden" || o === "clip";
  const scrolls = (o) => o === "auto" || o === "scroll";
  const flat = (t) => t.replace(/\s+/g, " ").trim();
  const found = [];
  const where = (el) => {
    const id = el.closest("[data-testid]")?.getAttribute("data-testid");
    return `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join("")}${id ? ` in ${id}` : ""}`;
  };
  const tooltipOf = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) if (e.getAttribute("title")) return e.getAttribute("title");
    return "";
  };
  const shown = (el) => getComputedStyle(el).visibility !== "hidden" && el.getClientRects().length > 0;
  // Nothing lies over `el` at (x, y).
  const onTop = (el, x, y) => {
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
    const hit = document.elementFromPoint(x, y);
    return !!hit && (el.contains(hit) || hit.contains(el));
  };
  // The box inside the borders and scroll bars of `el`, to the fraction of a
  // pixel; what overflows it is hidden. An ellipsis shows as soon as a line
  // overflows the box inside the padding, so then that box counts.
  const inner = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const px = (v) => parseFloat(v) || 0;
    const barX = el.offsetWidth - el.clientWidth - px(s.borderLeftWidth) - px(s.borderRightWidth);
    const barY = el.offsetHeight - el.clientHeight - px(s.borderTopWidth) - px(s.borderBottomWidth);
    const ellipsis = s.textOverflow === "ellipsis";
    return {
      left: r.left + px(s.borderLeftWidth) + (ellipsis ? px(s.paddingLeft) : 0),
      right: r.right - px(s.borderRightWidth) - barX - (ellipsis ? px(s.paddingRight) : 0),
      top: r.top + px(s.borderTopWidth),
      bottom: r.bottom - px(s.borderBottomWidth) - barY,
    };
  };
  for (const field of root.querySelectorAll("input[placeholder], textarea[placeholder]")) {
    if (field.value || !shown(field) || (ignore && field.closest(ignore))) continue;
    const r = field.getBoundingClientRect();
    if (!onTop(field, r.left + r.width / 2, r.top + r.height / 2)) continue;
    const s = getComputedStyle(field);
    // The placeholder's width, laid out as the page lays out text in the field's font.
    const probe = document.createElement("span");
    probe.textContent = field.placeholder;
    probe.style.cssText = "position:fixed;left:0;top:0;visibility:hidden;white-space:pre";
    probe.style.font = s.font;
    probe.style.letterSpacing = s.letterSpacing;
    document.body.append(probe);
    const need = probe.getBoundingClientRect().width;
    probe.remove();
    const room = field.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    if (need > room + 0.5)
      found.push({
        text: field.placeholder,
        where: `the placeholder of ${where(field)}`,
        tooltip: tooltipOf(field),
        whole: !!(whole && field.closest(whole)),
      });
  }
  const texts = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const done = new Set();
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const el = node.parentElement;
    if (!node.textContent.trim() || !el || done.has(el) || (ignore && el.closest(ignore)) || !shown(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const lines = [...range.getClientRects()].filter((r) => r.width > 0);
    if (lines.length === 0) continue;
    const left = Math.min(...lines.map((r) => r.left));
    const right = Math.max(...lines.map((r) => r.right));
    let freeX = false;
    let freeY = false;
    for (let box = el; box && box !== document.documentElement; box = box.parentElement) {
      const s = getComputedStyle(box);
      const cutsX = !freeX && hides(s.overflowX);
      const cutsY = !freeY && hides(s.overflowY);
      // Past a scroller, what lies out of its view is scrolled away, not cut.
      if (scrolls(s.overflowX)) freeX = true;
      if (scrolls(s.overflowY)) freeY = true;
      if (!cutsX && !cutsY) continue;
      const c = inner(box);
      // A box of a pixel or two hides its text on purpose (for screen readers).
      if (c.right - c.left < 4 || c.bottom - c.top < 4) break;
      const middle = (r) => (r.top + r.bottom) / 2;
      // An ellipsis shows for the smallest overflow; a line counts as cut off
      // when its middle is out of the box (a font's glyphs may stand out of
      // their line a little).
      const pastX = cutsX && (right > c.right + 0.02 || left < c.left - 0.02);
      const pastY = cutsY && lines.some((r) => middle(r) > c.bottom || middle(r) < c.top);
      if (!pastX && !pastY) continue;
      const seen = lines.filter((r) => r.right > c.left && r.left < c.right && middle(r) > c.top && middle(r) < c.bottom);
      if (seen.length === 0) break; // wholly out of sight
      const x = (Math.max(seen[0].left, c.left) + Math.min(seen[0].right, c.right)) / 2;
      if (!onTop(el, x, middle(seen[0]))) break;
      done.add(el);
      found.push({ text: flat(el.textContent), where: where(el), tooltip: tooltipOf(el), whole: !!(whole && el.closest(whole)) });
      break;
    }
  }
  return found;
}

/**
 * The texts on screen (within `scope`, a selector; default the whole page)
 * that are cut with no tooltip holding them in full, as { text, where }. Text
 * inside `ignore` is left out (by default the maps' own place names, which
 * the map's edge cuts as it pans). Text inside `whole` must show in full,
 * tooltip or not: text the layout has room for.
 */
export async function cutTexts(page, { scope = null, ignore = ".leaflet-container", whole = null } = {}) {
  const cut = await page.evaluate(findCutTexts, { scope, ignore, whole });
  return cut.filter((c) => c.whole || !c.tooltip.replace(/\s+/g, " ").includes(c.text));
}

/** Fails naming the texts on screen that are cut (see `cutTexts`); `what` says which screen. */
export async function checkTextFits(page, what, options = {}) {
  const cut = await cutTexts(page, options);
  check(cut.length === 0, () => `${what}: text cut without a tooltip:\n${cut.map((c) => `  "${c.text}" (${c.where})`).join("\n")}`);
}
