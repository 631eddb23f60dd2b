// Benchmark of the photo grid in Chromium against the real `tavrin --serve`:
// the time from opening all photos to the first page of tiles with their
// images loaded, and the frame intervals over 10 s of steady scrolling, each
// beside the same page with an empty grid (browse answers routed to an empty
// page) in the same run.
//
//   node bench/grid.bench.mjs <tavrin> <library folder> [state folder]
//
// The library folder is a synthetic library, e.g. made by
//   build/bench/scan_bench --dir=<library folder> --files=100000 --runs=1
// The state folder (default: a folder in the system's temp folder named after
// the library) keeps the data home, so the library is scanned once and kept.

import { mkdirSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, startServe, waitForExit } from "../e2e/harness.mjs";

const [exe, libraryArg, stateArg] = process.argv.slice(2);
if (!exe || !libraryArg) {
  console.error("usage: node bench/grid.bench.mjs <tavrin> <library folder> [state folder]");
  process.exit(2);
}
const library = resolve(libraryArg);
const state = resolve(stateArg ?? join(tmpdir(), `tavrin-grid-bench-${basename(library)}`));
const home = join(state, "home");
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

const SCROLL_MS = 10000;
const SCROLL_STEP = 24; // px per frame: a brisk, steady scroll

async function invoke(page, command, args = {}) {
  const answer = await page.evaluate(
    async ([c, a]) => {
      const r = await fetch(`/ipc/${c}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(a),
      });
      return r.json();
    },
    [command, args],
  );
  if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
  return answer.result;
}

// Scans the library into the kept state once.
async function ensureScanned(page) {
  const marker = join(state, "scanned");
  if (existsSync(marker)) return;
  const roots = await invoke(page, "roots_list");
  if (!roots.some((r) => r.path === library)) await invoke(page, "roots_add", { path: library });
  const started = Date.now();
  await invoke(page, "scan_start", { channel: { channelId: 77 } });
  while ((await invoke(page, "scan_status")).running) await page.waitForTimeout(1000);
  const stats = await invoke(page, "library_stats");
  console.log(`scanned ${stats.total} assets in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  writeFileSync(marker, "");
}

// From the click on all photos to the visible tiles' images all decoded (or,
// with an empty grid, to its empty state drawn).
async function firstTiles(page, url, empty) {
  if (empty)
    await page.route("**/ipc/assets_browse", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ ok: true, result: { rows: [], nextCursor: null, total: 0 } }),
      }),
    );
  else await page.unroute("**/ipc/assets_browse");
  await page.goto(url);
  await page.waitForSelector('[data-testid="open-all"]', { timeout: 30000 });
  return page.evaluate(
    (isEmpty) =>
      new Promise((done) => {
        const start = performance.now();
        document.querySelector('[data-testid="open-all"]').click();
        const poll = () => {
          if (isEmpty) {
            if (document.querySelector('[data-testid="grid-empty"]'))
              return done({ ms: performance.now() - start, browseMs: NaN, tiles: 0 });
          } else {
            const grid = document.querySelector('[data-testid="photo-grid"]');
            if (grid) {
              const box = grid.getBoundingClientRect();
              const visible = [...grid.querySelectorAll('[data-testid="photo-tile"] img')].filter((img) => {
                const r = img.getBoundingClientRect();
                return r.bottom > box.top && r.top < box.bottom;
              });
              if (visible.length > 0 && visible.every((img) => img.complete && img.naturalWidth > 0)) {
                const page = performance
                  .getEntriesByType("resource")
                  .find((e) => e.name.includes("/ipc/assets_browse") && e.startTime >= start);
                return done({ ms: performance.now() - start, browseMs: page ? page.duration : NaN, tiles: visible.length });
              }
            }
          }
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
    empty,
  );
}

// Frame intervals while the grid scrolls down by a fixed step every frame.
async function scrollFrames(page) {
  return page.evaluate(
    ([ms, step]) =>
      new Promise((done) => {
        const grid = document.querySelector('[data-testid="photo-grid"]');
        const intervals = [];
        let last = performance.now();
        const end = last + ms;
        const frame = (now) => {
          intervals.push(now - last);
          last = now;
          if (grid) grid.scrollTop += step;
          if (now < end) requestAnimationFrame(frame);
          else done({ intervals, scrolled: grid ? grid.scrollTop : 0, tiles: document.querySelectorAll('[data-testid="photo-tile"]').length });
        };
        requestAnimationFrame(frame);
      }),
    [SCROLL_MS, SCROLL_STEP],
  );
}

function summarise(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  const total = intervals.reduce((a, b) => a + b, 0);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return {
    frames: intervals.length,
    fps: (intervals.length / (total / 1000)).toFixed(1),
    over25: `${((100 * intervals.filter((x) => x > 25).length) / intervals.length).toFixed(2)} %`,
    p50: pct(0.5).toFixed(1),
    p99: pct(0.99).toFixed(1),
    max: sorted[sorted.length - 1].toFixed(1),
  };
}

const served = startServe(exe, env, 60000);
let context;
try {
  const url = await served.url;
  const browser = await launchBrowser(chromium, state, undefined, {
    viewport: { width: 1280, height: 820 },
    colorScheme: "light",
  });
  context = browser.context;
  const page = browser.page;
  await page.goto(url);
  await ensureScanned(page);
  const total = (await invoke(page, "library_stats")).total;

  // The empty grid, then the library twice: the first time its thumbnails
  // may still have to be made, the second time they come from the cache.
  const results = [];
  for (const [label, empty] of [
    ["empty grid", true],
    [`${total} assets, first`, false],
    [`${total} assets, again`, false],
  ]) {
    const first = await firstTiles(page, url, empty);
    const frames = summarise((await scrollFrames(page)).intervals);
    results.push({
      page: label,
      firstTilesMs: first.ms.toFixed(0),
      browseMs: Number.isNaN(first.browseMs) ? "-" : first.browseMs.toFixed(0),
      ...frames,
    });
  }
  console.table(results);
  console.log("goal: first tiles under 300 ms; 60 fps with at most 2 % of frames over 25 ms");
} finally {
  if (context) await context.close().catch(() => {});
  served.child.kill("SIGTERM");
  await waitForExit(served.child, 30000);
}
