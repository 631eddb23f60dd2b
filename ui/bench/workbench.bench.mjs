// Benchmark of the workbench's live preview in Chromium against the real
// `tavrin --serve`: a folder source of the whole synthetic library in the
// by-date mode; the time from a recipe change (the structure preset) to the new
// preview drawn, less the page's 280 ms wait, beside the bare `plan_preview`
// of the same request over the bridge in the same run, and the page's own share
// (the time less the wait and less its own preview call).
//
//   node bench/workbench.bench.mjs <tavrin> <library folder> [state folder]
//
// The library folder is a synthetic library, e.g. made by
//   build/bench/scan_bench --dir=<library folder> --files=50000 --runs=1
// The state folder (default: a folder in the system's temp folder named after
// the library) keeps the data home, so the library is scanned once and kept.

import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, startServe, waitForExit } from "../e2e/harness.mjs";
import { ensureScanned, homeEnv, invoke } from "./common.mjs";

const [exe, libraryArg, stateArg] = process.argv.slice(2);
if (!exe || !libraryArg) {
  console.error("usage: node bench/workbench.bench.mjs <tavrin> <library folder> [state folder]");
  process.exit(2);
}
const library = resolve(libraryArg);
const state = resolve(stateArg ?? join(tmpdir(), `tavrin-workbench-bench-${basename(library)}`));
const env = homeEnv(state);

const RUNS = 9;
const PREVIEW_WAIT_MS = 280;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// From the click on a preset to the preview of the new recipe drawn: the
// "updating" mark gone and the tree's top folder showing the new structure.
function changeAndWait(page, presetId, depthWanted) {
  return page.evaluate(
    ([id, depth]) =>
      new Promise((done, failed) => {
        // Thumbnails fill the timing buffer; each change starts it empty.
        performance.clearResourceTimings();
        performance.setResourceTimingBufferSize(2000);
        const started = performance.now();
        document.querySelector(`[data-testid="preset-${id}"] input`).click();
        let sawUpdating = false;
        const deadline = started + 120000;
        const tick = () => {
          const updating = document.querySelector('[data-testid="preview-updating"]');
          if (updating) sawUpdating = true;
          const deepest = Math.max(
            -1,
            ...[...document.querySelectorAll('[data-testid="preview-node"]')].map((n) => Number(n.dataset.depth)),
          );
          if (sawUpdating && !updating && deepest === depth) {
            const drawn = performance.now() - started;
            // The page's own preview call, from the resource timings.
            const call = performance
              .getEntriesByType("resource")
              .filter((e) => e.name.includes("/ipc/plan_preview") && e.startTime >= started)
              .at(-1);
            return done({ drawn, call: call ? call.responseEnd - call.startTime : null });
          }
          if (performance.now() > deadline) return failed(new Error("the preview never arrived"));
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    [presetId, depthWanted],
  );
}

async function main() {
  const served = startServe(exe, env);
  const url = await served.url;
  const { context, page } = await launchBrowser(chromium, state, undefined, { viewport: { width: 1440, height: 900 } });
  try {
    await page.goto(url);
    await page.waitForSelector("body");
    await ensureScanned(page, state, library);
    const total = (await invoke(page, "organize_profile", { scope: { kind: "subtree", path: library, includeChildren: true } })).total;
    await page.evaluate(
      ([path, name]) => localStorage.setItem("tavrin.workbench-recent", JSON.stringify([{ path, name }])),
      [library, basename(library)],
    );
    await page.reload();
    await page.waitForSelector('[data-testid="home-total"], [data-testid="browser"]', { timeout: 60000 });
    await page.keyboard.press("Control+Shift+O");
    await page.locator('[data-testid="recent-folder"]').first().click();
    await page.waitForSelector('[data-testid="preview-node"]', { timeout: 120000 });

    let lastRequest = null;
    page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/ipc/plan_preview") lastRequest = JSON.parse(r.postData() ?? "{}");
    });
    const pageTimes = [];
    const added = [];
    const bareTimes = [];
    for (let i = 0; i < RUNS; i++) {
      const [preset, depth] = i % 2 === 0 ? ["year", 0] : ["year_month_day", 2];
      const { drawn, call } = await changeAndWait(page, preset, depth);
      pageTimes.push(drawn - PREVIEW_WAIT_MS);
      if (call !== null) added.push(drawn - PREVIEW_WAIT_MS - call);
      const bare = await page.evaluate(async (body) => {
        const started = performance.now();
        const r = await fetch("/ipc/plan_preview", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(body),
        });
        await r.json();
        return performance.now() - started;
      }, lastRequest);
      bareTimes.push(bare);
    }
    const p = median(pageTimes);
    const b = median(bareTimes);
    console.log(`folder source of ${total} photos, by date, ${RUNS} recipe changes`);
    console.log(`recipe change to preview drawn (less ${PREVIEW_WAIT_MS} ms): median ${p.toFixed(0)} ms`);
    console.log(`bare plan_preview over the bridge:                 median ${b.toFixed(0)} ms`);
    console.log(`ratio ${(p / b).toFixed(2)}`);
    // The back end's time varies from call to call; the page's share is also
    // measured on each of its own calls (drawn time less the wait and less that call).
    console.log(`the page adds: median ${median(added).toFixed(0)} ms over its own calls (goal: at most 150 ms)`);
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
