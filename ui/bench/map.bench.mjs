// Run: node bench/map.bench.mjs <tavrin> [--assets=1000000] [state folder]
//
// Benchmark of the map view in Chromium against the real `tavrin --serve` on a
// synthetic library where every asset is geotagged: a fixed series of 20 pans
// and zooms, each timed with the Performance API from the map's viewport report
// (the page's `assets_map` request going out) to its markers drawn (answer
// back, loading gone, the marker pane's last change painted), beside the bare
// `assets_map` call of the same viewport over the bridge (no markers) in the
// same run. Prints medians, p95 and the ratio; the goal is every step under
// 300 ms. Every outside host is blocked, so the map runs on its offline layers;
// the markers' cover thumbnails are refused too (the rows point at no files).
//
// The library's rows are written straight into the index (the files do not
// exist; no root holds them, so no scan touches them) once per state folder
// (default: a folder in the system's temp folder named after the size) and kept;
// a million rows take a few minutes to write, and the first run then waits for
// the app to look up their places.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, startServe, waitForExit } from "../e2e/harness.mjs";
import { ensureScanned, homeEnv, invoke } from "./common.mjs";

const argv = process.argv.slice(2);
const flags = argv.filter((a) => a.startsWith("--"));
const plain = argv.filter((a) => !a.startsWith("--"));
const [exe, stateArg] = plain;
let ASSETS = 1_000_000;
for (const f of flags) {
  if (f.startsWith("--assets=")) ASSETS = Number(f.slice(9));
  else {
    console.error(`unknown flag ${f}`);
    process.exit(2);
  }
}
if (!exe || !Number.isInteger(ASSETS) || ASSETS < 1) {
  console.error("usage: node bench/map.bench.mjs <tavrin> [--assets=1000000] [state folder]");
  process.exit(2);
}
const state = resolve(stateArg ?? join(tmpdir(), `tavrin-map-bench-${ASSETS}`));
const env = homeEnv(state);

const VIEWPORT = { width: 1440, height: 900 };
const STEP_TIMEOUT_MS = 60000;

// The fixed series: zoom in towards Europe and back out, with drags between.
// Each entry is a zoom (+1 / -1 by the map's buttons) or a drag of [dx, dy] px.
const SERIES = [
  ["zoom", 1], ["drag", [-300, 120]], ["zoom", 1], ["drag", [250, 0]], ["zoom", 1],
  ["drag", [0, 200]], ["zoom", 1], ["drag", [-400, -150]], ["zoom", 1], ["drag", [300, 250]],
  ["zoom", -1], ["drag", [-200, 0]], ["zoom", -1], ["drag", [0, -250]], ["zoom", -1],
  ["drag", [450, 100]], ["zoom", -1], ["drag", [-350, -100]], ["zoom", 1], ["drag", [200, 200]],
];

// Every row located, gathered around 400 towns spread over the land-ish
// latitudes, a few kilometres to a couple of degrees around each.
function seedSql(n) {
  return `
PRAGMA journal_mode = WAL;
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n})
INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, date_source, kind,
                    status, place_city, gps_lat, gps_lon, width, height, sort_name,
                    created_at, updated_at)
SELECT i, '/synthetic-map-library/' || (2005 + i % 20) || '/' || i || '.jpg', i || '.jpg',
       (i * 7919) % 5000000, 1500000000 + (i * 104729) % 300000000,
       1104537600 + (i * 2654435761) % 630720000, 'exif_original',
       CASE WHEN i % 20 = 0 THEN 'video' ELSE 'image' END, 'ok',
       'Town ' || (i % 400),
       -50 + ((i % 400) * 7919 % 11000) / 100.0
         + (((i * 2654435761) % 20001) / 10000.0 - 1.0) * (0.05 + (i % 7) * 0.3),
       -170 + ((i % 400) * 104729 % 34000) / 100.0
         + (((i * 40503) % 20001) / 10000.0 - 1.0) * (0.05 + (i % 11) * 0.2),
       4000, 3000, i || '.jpg', 0, 0
FROM seq;
COMMIT;
ANALYZE;
`;
}

// Makes the data home once: the index made by the app itself, an empty root so
// the page opens on the library, then the synthetic rows.
async function ensureSeeded() {
  const marker = join(state, "seeded");
  if (existsSync(marker)) return;
  const root = join(state, "root");
  mkdirSync(root, { recursive: true });
  const served = startServe(exe, env, 120000);
  const url = await served.url;
  const { context, page } = await launchBrowser(chromium, state);
  try {
    await page.goto(url);
    await page.waitForSelector("body");
    const roots = await invoke(page, "roots_list");
    if (!roots.some((r) => r.path === root)) await invoke(page, "roots_add", { path: root });
  } finally {
    await context.close().catch(() => {});
    served.child.kill("SIGTERM");
    await waitForExit(served.child, 20000);
  }
  const db = join(env.XDG_DATA_HOME, "com.tavrin.app", "library.sqlite");
  if (!existsSync(db)) throw new Error(`no index at ${db}`);
  const started = Date.now();
  execFileSync("sqlite3", [db], { input: seedSql(ASSETS), stdio: ["pipe", "ignore", "inherit"] });
  console.log(`wrote ${ASSETS} located assets in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  writeFileSync(marker, "");
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];

// Installed before the page's scripts: notes each `assets_map` request the page
// sends (its start is the viewport report) and its answer, and every change of
// the marker pane.
function instrument() {
  const log = { requests: [], mutations: 0, lastMutation: 0, lastPaint: 0 };
  window.__mapBench = log;
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.endsWith("/ipc/assets_map") || window.__mapBenchBare) return original(input, init);
    const entry = { start: performance.now(), body: init?.body ?? null, answered: 0, cells: 0 };
    log.requests.push(entry);
    const response = await original(input, init);
    const copy = response.clone();
    copy.json().then(
      (a) => {
        entry.answered = performance.now();
        entry.cells = a?.result?.clusters?.length ?? 0;
      },
      () => (entry.answered = performance.now()),
    );
    return response;
  };
  const watch = () => {
    const pane = document.querySelector('[data-testid="map-view"] .leaflet-mapClusters-pane');
    if (!pane) return void setTimeout(watch, 50);
    new MutationObserver(() => {
      log.mutations++;
      log.lastMutation = performance.now();
      // The frame that shows the change.
      requestAnimationFrame(() => (log.lastPaint = performance.now()));
    }).observe(pane, { childList: true, subtree: true });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch);
  else watch();
}

// One step: act, then wait for the page's next `assets_map` request, its answer,
// loading gone and the marker pane still for a while. Answers the time from the
// request to the first frame after the pane's last change (or after loading
// went, when the markers stayed the same), the markers drawn and the body.
async function step(page, action) {
  const before = await page.evaluate(() => window.__mapBench.requests.length);
  const box = await page.locator('[data-testid="map-canvas"]').boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  if (action[0] === "zoom") {
    const i = action[1] > 0 ? 0 : 1;
    await page.locator('[data-testid="map-view"] .map-tools .map-group').nth(1).locator("button").nth(i).click();
  } else {
    const [dx, dy] = action[1];
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + dx, cy + dy, { steps: 8 });
    await page.mouse.up();
  }
  return page.evaluate(
    ([n, timeout]) =>
      new Promise((done, failed) => {
        const log = window.__mapBench;
        const deadline = performance.now() + timeout;
        let settledAt = 0;
        const tick = () => {
          const now = performance.now();
          if (now > deadline) return failed(new Error("no viewport report or markers in time"));
          // Later requests supersede earlier ones; time the last one of this step.
          const r = log.requests.length > n ? log.requests[log.requests.length - 1] : null;
          const loading = !!document.querySelector('[data-testid="map-status"] .animate-spin');
          if (!r || !r.answered || loading) {
            settledAt = 0;
            return requestAnimationFrame(tick);
          }
          if (!settledAt) settledAt = now;
          // Still for 300 ms: nothing more is coming for this viewport.
          if (now - settledAt < 300 || now - log.lastMutation < 300) return requestAnimationFrame(tick);
          const changed = log.lastMutation > r.answered;
          const end = changed ? Math.max(log.lastPaint, log.lastMutation) : settledAt;
          done({
            ms: end - r.start,
            redrawn: changed,
            // Above 300 cells the markers are circles in one drawing, else one element each.
            markers: r.cells,
            body: r.body,
            zoom: Number(document.querySelector('[data-testid="map-canvas"]')?.dataset.zoom ?? NaN),
          });
        };
        requestAnimationFrame(tick);
      }),
    [before, STEP_TIMEOUT_MS],
  );
}

async function bare(page, body) {
  return page.evaluate(async (b) => {
    window.__mapBenchBare = true;
    try {
      const started = performance.now();
      const r = await fetch("/ipc/assets_map", { method: "POST", headers: { "Content-Type": "application/json" }, body: b });
      const answer = await r.json();
      if (!answer.ok) throw new Error(JSON.stringify(answer.error));
      return { ms: performance.now() - started, clusters: answer.result.clusters.length };
    } finally {
      window.__mapBenchBare = false;
    }
  }, body);
}

// The app looks up the place of every new located row in the background, and
// those writes share the index with the map's reads; the timing starts once
// they are done, as on a library that has settled after its import.
async function waitForPlaces() {
  const db = join(env.XDG_DATA_HOME, "com.tavrin.app", "library.sqlite");
  const started = Date.now();
  for (;;) {
    const left = Number(
      execFileSync("sqlite3", ["-readonly", db, "SELECT COUNT(*) FROM assets WHERE place_version = 0 AND gps_lat IS NOT NULL"], {
        encoding: "utf8",
      }).trim(),
    );
    if (left === 0) break;
    await new Promise((r) => setTimeout(r, 3000));
  }
  const s = (Date.now() - started) / 1000;
  if (s > 1) console.log(`waited ${s.toFixed(0)} s for the places to be looked up`);
}

async function main() {
  await ensureSeeded();
  const served = startServe(exe, env, 300000);
  const url = await served.url;
  await waitForPlaces();
  const { context, page } = await launchBrowser(chromium, state, undefined, { viewport: VIEWPORT, locale: "zh-CN" });
  try {
    // No outside host answers: the map falls back to its offline layers.
    await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
    await context.route(/\/thumb\//, (route) => route.abort("failed"));
    await context.addInitScript(instrument);
    await page.goto(url);
    await page.waitForSelector('[data-testid="home-total"], [data-testid="browser"]', { timeout: 120000 });
    const stats = await invoke(page, "library_stats").catch(() => null);
    await invoke(page, "settings_patch", { patch: { "browse.view": "map" } });
    await page.reload();
    await page.waitForSelector('[data-testid="home-total"]', { timeout: 120000 });
    await page.locator('[data-testid="home-total"]').click();
    await page.waitForSelector('[data-testid="map-view"]:not([hidden])', { timeout: 60000 });
    await page.waitForSelector('[data-testid="map-offline"]', { timeout: 30000 });
    await page.waitForFunction(
      () => document.querySelectorAll('[data-testid="map-view"] .leaflet-mapClusters-pane > *').length > 0,
      null,
      { timeout: 120000 },
    );
    // The first view refits to the markers once; let it settle.
    await page.waitForTimeout(2000);

    const pageTimes = [];
    const bareTimes = [];
    for (const [i, action] of SERIES.entries()) {
      const s = await step(page, action);
      const b = await bare(page, s.body);
      pageTimes.push(s.ms);
      bareTimes.push(b.ms);
      const what = action[0] === "zoom" ? `zoom ${action[1] > 0 ? "+1" : "-1"}` : `drag ${action[1].join(",")}`;
      console.log(
        `${String(i + 1).padStart(2)} ${what.padEnd(16)} zoom ${String(s.zoom).padStart(2)}  ` +
          `${String(s.markers).padStart(5)} markers${s.redrawn ? "" : " (unchanged)"}  page ${s.ms.toFixed(0).padStart(5)} ms  ` +
          `bare ${b.ms.toFixed(0).padStart(5)} ms (${b.clusters} cells)`,
      );
    }
    const pm = median(pageTimes);
    const bm = median(bareTimes);
    console.log(`${stats ? stats.total : ASSETS} assets, all located; ${SERIES.length} pans and zooms`);
    console.log(`viewport report to markers drawn: median ${pm.toFixed(0)} ms, p95 ${p95(pageTimes).toFixed(0)} ms, max ${Math.max(...pageTimes).toFixed(0)} ms`);
    console.log(`bare assets_map over the bridge:  median ${bm.toFixed(0)} ms, p95 ${p95(bareTimes).toFixed(0)} ms`);
    console.log(`ratio (medians) ${(pm / bm).toFixed(2)}`);
    const over = pageTimes.filter((t) => t >= 300).length;
    console.log(`goal, every step under 300 ms: ${over === 0 ? "met" : `${over} of ${pageTimes.length} steps over`}`);
  } finally {
    await context.close().catch(() => {});
    served.child.kill("SIGTERM");
    await waitForExit(served.child, 10000);
  }
}

main().catch((e) => {
  console.error(e.message ?? e);
  process.exit(1);
});
