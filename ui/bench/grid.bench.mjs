// Benchmark of the photo grid, the list and the gallery in Chromium against the
// real `tavrin --serve`: the time from opening all photos to the first page of
// tiles with their images loaded, the time from switching to the list or the
// gallery to its first rows or its stage drawn with images, and the frame
// intervals over 10 s of steady scrolling (the list down, the gallery's strip
// sideways), each beside the same page with an empty view (browse answers
// routed to an empty page) in the same run.
//
//   node bench/grid.bench.mjs <tavrin> <library folder> [state folder]
//
// The library folder is a synthetic library, e.g. made by
//   build/bench/scan_bench --dir=<library folder> --files=100000 --runs=1
// The state folder (default: a folder in the system's temp folder named after
// the library) keeps the data home, so the library is scanned once and kept.

import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, startServe, waitForExit } from "../e2e/harness.mjs";
import { ensureScanned, homeEnv, invoke } from "./common.mjs";

const [exe, libraryArg, stateArg] = process.argv.slice(2);
if (!exe || !libraryArg) {
  console.error("usage: node bench/grid.bench.mjs <tavrin> <library folder> [state folder]");
  process.exit(2);
}
const library = resolve(libraryArg);
const state = resolve(stateArg ?? join(tmpdir(), `tavrin-grid-bench-${basename(library)}`));
const env = homeEnv(state);

const SCROLL_MS = 10000;
const SCROLL_STEP = 24; // px per frame: a brisk, steady scroll

// The browser's page requests (120 rows) routed to a fixed body; Home's strip
// of recent photos (12 rows, asked again when a scan ends) keeps the
// library's answer, so Home is drawn as it is.
const EMPTY_BROWSE = JSON.stringify({ ok: true, result: { rows: [], nextCursor: null, total: 0 } });
async function routeBrowse(page, body) {
  await page.route("**/ipc/assets_browse", (route) => {
    if (route.request().postDataJSON()?.request?.limit !== 120) return route.continue();
    return route.fulfill({ status: 200, contentType: "application/json", body });
  });
}

// Opens the page on Home, ready to time a click on all photos: the browse
// answers routed to `body` when one is given, and room for every resource
// entry (Home alone fills the default buffer of 250).
async function openHome(page, url, body) {
  await page.unroute("**/ipc/assets_browse");
  await page.goto(url);
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 30000 });
  if (body) await routeBrowse(page, body);
  await page.evaluate(() => performance.setResourceTimingBufferSize(100000));
}

// From the click on all photos to the visible tiles' images all decoded (or,
// with an empty grid, to its empty state drawn).
async function firstTiles(page, url, empty) {
  await openHome(page, url, empty ? EMPTY_BROWSE : null);
  return page.evaluate(
    (isEmpty) =>
      new Promise((done) => {
        const start = performance.now();
        document.querySelector('[data-testid="home-total"]').click();
        const poll = () => {
          if (performance.now() - start > 30000) return done({ ms: NaN, browseMs: NaN, queuedMs: NaN, tiles: 0 });
          if (isEmpty) {
            if (document.querySelector('[data-testid="grid-empty"]'))
              return done({ ms: performance.now() - start, browseMs: NaN, queuedMs: NaN, tiles: 0 });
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
                return done({
                  ms: performance.now() - start,
                  browseMs: page ? page.duration : NaN,
                  // Waiting for a free connection before the request went out.
                  queuedMs: page ? page.requestStart - page.startTime : NaN,
                  tiles: visible.length,
                });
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

// Opening the viewer with the filmstrip shown on a view of `rows` rows: the
// browse answer is one page made of the library's first real rows followed by
// stand-ins, so the view's length is all that changes. Answers the time from
// Space to the photo drawn and the number of filmstrip cells.
async function openViewer(page, url, rows) {
  const real = await invoke(page, "assets_browse", {
    request: { scope: { kind: "all" }, sort: "captured", direction: "desc", limit: 120 },
  });
  const head = real.rows.filter((r) => r.kind !== "video");
  const list = Array.from({ length: rows }, (_, i) =>
    i < head.length ? head[i] : { ...head[i % head.length], id: 1_000_000_000 + i, filename: `stand-in-${i}.jpg` },
  );
  const body = JSON.stringify({ ok: true, result: { rows: list, nextCursor: null, total: rows } });
  await openHome(page, url, body);
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"] img', { timeout: 30000 });
  await page.locator('[data-testid="photo-tile"]').first().click();
  const result = await page.evaluate(
    () =>
      new Promise((done) => {
        const start = performance.now();
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true }));
        const poll = () => {
          const img = document.querySelector('[data-testid="viewer-image"]');
          if (img && img.complete && img.naturalWidth > 0 && !document.querySelector('[data-testid="viewer-loading"]'))
            return done({ ms: performance.now() - start, cells: document.querySelectorAll('[data-testid="film-cell"]').length });
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
  );
  await page.unroute("**/ipc/assets_browse");
  return result;
}

// Views other than the grid: what is drawn once the view is up, and what scrolls.
const VIEWS = {
  list: {
    empty: '[data-testid="list-empty"]',
    images: '[data-testid="photo-list"] [data-testid="list-row"] img',
    box: '[data-testid="photo-list"]',
    scroller: '[data-testid="photo-list"]',
    axis: "scrollTop",
  },
  gallery: {
    empty: '[data-testid="gallery-empty"]',
    images: '[data-testid="gallery-stage"] img, [data-testid="filmstrip-cell"] img',
    box: '[data-testid="gallery"]',
    scroller: '[data-testid="filmstrip"]',
    axis: "scrollLeft",
  },
};

// From the switch of the view mode (while all photos are open in the grid) to
// the new view's images in sight all decoded, or its empty state drawn. The
// switch is the toolbar's button when the page has one (the view changes at
// once, the setting follows), else a settings patch, whose round trip and
// change event then count too.
async function firstOfView(page, url, view, empty) {
  await invoke(page, "settings_patch", { patch: { "browse.view": "grid" } });
  await openHome(page, url, empty ? EMPTY_BROWSE : null);
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector(empty ? '[data-testid="grid-empty"]' : '[data-testid="photo-tile"]', { timeout: 30000 });
  return page.evaluate(
    ([sel, isEmpty, name]) =>
      new Promise((done) => {
        const start = performance.now();
        const labels = { list: ["列表", "List"], gallery: ["画廊", "Gallery"] }[name];
        const button = [...document.querySelectorAll('[data-testid="view-switch"] button')].find((b) =>
          labels.includes(b.getAttribute("aria-label")),
        );
        if (button) button.click();
        else
          void fetch("/ipc/settings_patch", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ patch: { "browse.view": name } }),
          });
        const switched = button ? "toolbar" : "settings";
        const poll = () => {
          // A picture that never decodes must not hang the run.
          if (performance.now() - start > 30000) return done({ ms: NaN, items: 0, switched });
          if (isEmpty) {
            if (document.querySelector(sel.empty)) return done({ ms: performance.now() - start, items: 0, switched });
          } else {
            const box = document.querySelector(sel.box)?.getBoundingClientRect();
            if (box) {
              const visible = [...document.querySelectorAll(sel.images)].filter((img) => {
                const r = img.getBoundingClientRect();
                return r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
              });
              if (visible.length > 0 && visible.every((img) => img.complete && img.naturalWidth > 0))
                return done({ ms: performance.now() - start, items: visible.length, switched });
            }
          }
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
    [VIEWS[view], empty, view],
  );
}

async function scrollView(page, view) {
  return page.evaluate(
    ([ms, step, sel]) =>
      new Promise((done) => {
        const el = document.querySelector(sel.scroller);
        const intervals = [];
        let last = performance.now();
        const end = last + ms;
        const frame = (now) => {
          intervals.push(now - last);
          last = now;
          if (el) el[sel.axis] += step;
          if (now < end) requestAnimationFrame(frame);
          else done({ intervals });
        };
        requestAnimationFrame(frame);
      }),
    [SCROLL_MS, SCROLL_STEP, VIEWS[view]],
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
  await ensureScanned(page, state, library);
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
      queuedMs: Number.isNaN(first.queuedMs) ? "-" : first.queuedMs.toFixed(0),
      ...frames,
    });
  }
  console.table(results);
  console.log("goal: first tiles under 300 ms; 60 fps with at most 2 % of frames over 25 ms");

  // The viewer on a short and a very long view, the filmstrip shown.
  const shown = (await invoke(page, "settings_get")).settings?.preview?.showFilmstrip ?? false;
  await invoke(page, "settings_patch", { patch: { "preview.show_filmstrip": true } });
  const viewer = [];
  for (const rows of [100, 100_000, 100, 100_000]) {
    const r = await openViewer(page, url, rows);
    viewer.push({ rows, photoMs: r.ms.toFixed(0), filmstripCells: r.cells });
  }
  await invoke(page, "settings_patch", { patch: { "preview.show_filmstrip": shown } });
  console.table(viewer);
  console.log("goal: at most 201 filmstrip cells, and the photo as fast on 100 000 rows as on 100");

  const views = [];
  for (const view of ["list", "gallery"])
    for (const [label, empty] of [
      [`empty ${view}`, true],
      [`${view}, ${total} assets, first`, false],
      [`${view}, ${total} assets, again`, false],
    ]) {
      const first = await firstOfView(page, url, view, empty);
      const frames = summarise((await scrollView(page, view)).intervals);
      views.push({ page: label, switch: first.switched, firstAfterSwitchMs: first.ms.toFixed(0), images: first.items, ...frames });
    }
  await invoke(page, "settings_patch", { patch: { "browse.view": "grid" } });
  console.table(views);
  console.log("goal: first rows or stage under 300 ms after the switch; 60 fps with at most 2 % of frames over 25 ms");
} finally {
  if (context) await context.close().catch(() => {});
  served.child.kill("SIGTERM");
  await waitForExit(served.child, 30000);
}
