// Browser test of the application shell against the real `tavrin --serve`:
// an empty library asks where the photos are; a folder picked through the
// (scripted) folder dialog is scanned while the first-scan card shows the
// progress, and the library opens; a folder dropped on the window is scanned
// too, and cancelling that first scan keeps the card; a
// reload starts one scan, and none while a scan already runs; the grid pages
// through a 300-photo library with real thumbnails, keeps its rows under a
// failed page, and selects by click, modifiers, marquee and arrow keys.
// Screenshots of the onboarding, the first scan and the grid, light and dark,
// land in the given folder.
//
//   node e2e/shell.e2e.mjs <path to tavrin> [folder for the screenshots]

import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, privateHome, startServe, testArgs, waitForExit } from "./harness.mjs";
import { englishScreenshots, ipc, screenshots } from "./library.mjs";

const { exe, shots } = testArgs("shell.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const PHOTOS = 300;
const PAGE = 120;

const { work, env } = privateHome("tavrin-shell-");
// The page writes a home folder as "~" only for /home/<name>: the user's
// folders live in one of those for the length of the test when it may create
// one (CI runs as root), else in the private folder.
let home = `/home/tavrin-e2e-${process.pid}`;
let ownHome = true;
try {
  mkdirSync(home);
} catch {
  home = join(work, "home");
  ownHome = false;
}
env.HOME = home;
const servers = [];
const contexts = [];
const skipped = [];

function fail(message) {
  const output = servers.map((s) => s.output()).join("\n---\n");
  throw new Error(`${message}\n--- tavrin output ---\n${output.slice(-4000)}`);
}
function check(condition, message) {
  if (!condition) fail(message);
}

// `count` small JPEGs, each frame of the test pattern different, written by
// ffmpeg in one run.
function makePhotos(folder, count, size) {
  mkdirSync(folder, { recursive: true });
  const r = spawnSync(
    "ffmpeg",
    [
      "-nostdin", "-v", "error", "-y",
      "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25`,
      "-frames:v", String(count), "-q:v", "5",
      join(folder, "IMG_%04d.jpg"),
    ],
    { encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr || r.error}`);
}

function serve(extraArgs, serverEnv = env) {
  const server = startServe(exe, serverEnv, 30000, extraArgs);
  servers.push(server);
  return server;
}

async function stop(server) {
  server.child.kill("SIGTERM");
  const end = await waitForExit(server.child, 30000);
  check(end.code === 0, `tavrin did not end cleanly (${end.code ?? end.signal})`);
}

async function browser(profile) {
  const b = await launchBrowser(chromium, join(work, profile), undefined, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
  contexts.push(b.context);
  const problems = [];
  b.page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  return { ...b, problems };
}

// Commands sent by the page, by name, in order.
function recordCommands(page) {
  const sent = [];
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    // Home's strip of the twelve newest photos is not a page of the grid.
    if (path === "/ipc/assets_browse" && JSON.parse(r.postData() || "{}").request?.limit === 12) return;
    if (path.startsWith("/ipc/")) sent.push(path.slice(5));
  });
  return sent;
}


const screenshot = (page, name) => screenshots(page, shots, name, undefined, { settleMs: 150 });

const tiles = (page) => page.locator('[data-testid="photo-tile"]');
const selectedIds = (page) =>
  page.$$eval('[data-testid="photo-tile"][aria-pressed="true"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
const tileIds = (page) =>
  page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));

async function scrollToEnd(page) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if ((await page.locator('[data-testid="grid-end"]').count()) > 0) {
      // The last page may have arrived after the last scroll: go to the bottom.
      await page.$eval('[data-testid="photo-grid"]', (el) => (el.scrollTop = el.scrollHeight));
      await page.waitForTimeout(200);
      return;
    }
    await page.$eval('[data-testid="photo-grid"]', (el) => (el.scrollTop = el.scrollHeight));
    await page.waitForTimeout(120);
  }
  fail("the grid never reached its end line");
}

// --- onboarding, the first scan and the library ------------------------------------
async function firstRun(library, big) {
  const server = serve([`--dialog-answer=${library}`]);
  const url = await server.url.catch((e) => fail(e.message));
  const { page, problems } = await browser("profile-first");
  const sent = recordCommands(page);
  // The first scan may be over within a frame or two: the page notes what its
  // card showed on the way.
  await page.addInitScript(() => {
    window.__scanSeen = { title: false, count: false, bar: false };
    new MutationObserver(() => {
      const seen = window.__scanSeen;
      const title = document.querySelector('[data-testid="first-scan-title"]')?.textContent;
      if (title === "正在整理你的照片") seen.title = true;
      if (/^\d+ \/ \d+$/.test(document.querySelector('[data-testid="scan-count"]')?.textContent ?? "")) seen.count = true;
      if (document.querySelector('[data-testid="scan-bar"] .progress-fill')) seen.bar = true;
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await page.goto(url);

  await page.waitForSelector('[data-testid="pick-card"]', { timeout: 20000 });
  check((await page.locator(".onboarding-title").innerText()) === "照片放在哪？", "no pick title");
  const promises = await page.locator('[data-testid="promises"] li').allInnerTexts();
  check(
    JSON.stringify(promises) === JSON.stringify(["只读，不改动原文件", "照片不出本机", "整理随时可撤销"]),
    `promises: ${JSON.stringify(promises)}`,
  );
  await page.waitForSelector('[data-testid="suggestion"]', { timeout: 5000 });
  const paths = await page.locator('[data-testid="suggestion-path"]').allInnerTexts();
  check(paths.length >= 1 && paths.length <= 3, `${paths.length} suggestion tiles`);
  if (ownHome) check(paths.every((p) => p.startsWith("~/")), `suggestion paths not shortened: ${JSON.stringify(paths)}`);
  else skipped.push('"~" in suggestion paths (no folder under /home could be made)');
  check(!sent.includes("scan_start"), "an empty library started a scan");
  await page.waitForTimeout(450); // the blocks have risen
  await screenshot(page, "onboarding");

  // The picked folder is added and scanned; the card shows the progress.
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  await page.waitForSelector('[data-testid="home"], [data-testid="browser"]', { timeout: 60000 });
  const seen = await page.evaluate(() => window.__scanSeen);
  check(seen.title, "the first-scan card never said 正在整理你的照片");
  check(seen.bar && seen.count, `the first-scan card showed no count and bar: ${JSON.stringify(seen)}`);

  check(sent.filter((c) => c === "scan_start").length === 1, "the picked folder was not scanned once");

  // Reloading with an online root starts one scan.
  sent.length = 0;
  await page.reload();
  await page.waitForSelector('[data-testid="home"]', { timeout: 20000 });
  await page.waitForTimeout(1500);
  check(sent.filter((c) => c === "scan_start").length === 1, `reload sent ${JSON.stringify(sent)}`);
  check(sent.indexOf("scan_status") >= 0 && sent.indexOf("scan_status") < sent.indexOf("scan_start"), "scan_status was not asked first");

  // With a scan already running (started over the bridge): no second start and no error.
  const added = await ipc(page, "roots_add", { path: big });
  check(added.ok, `roots_add: ${JSON.stringify(added)}`);
  const started = await ipc(page, "scan_start", { channel: { channelId: 424242 } });
  check(started.ok, `bridge scan_start: ${JSON.stringify(started)}`);
  sent.length = 0;
  await page.reload();
  await page.waitForSelector('[data-testid="home"]', { timeout: 20000 });
  await page.waitForTimeout(1000);
  const status = await ipc(page, "scan_status");
  check(status.ok, "scan_status failed");
  if (status.result.running) {
    check(sent.includes("scan_status"), "the reloaded page did not ask scan_status");
    check(!sent.includes("scan_start"), `a second scan was started: ${JSON.stringify(sent)}`);
    check((await page.locator('[data-testid="library-error"]').count()) === 0, "a running scan shown as an error");
  } else skipped.push("reload during a running scan (the bridge's scan ended before the page asked)");
  // That scan and its folder go before the grid is looked at.
  await ipc(page, "scan_cancel");
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && (await ipc(page, "scan_status")).result.running) await page.waitForTimeout(200);
  const removed = await ipc(page, "roots_remove", { id: added.result.id });
  check(removed.ok, `roots_remove: ${JSON.stringify(removed)}`);

  check(problems.length === 0, `the page reported problems:\n${problems.join("\n")}`);
  return { server, page, sent, problems };
}

// --- the grid -----------------------------------------------------------------------
async function grid({ page, sent, problems }) {
  // Beside the 224 px sidebar the grid keeps the seven columns the checks of the
  // short last row count on (300 photos do not fill seven).
  await page.setViewportSize({ width: VIEWPORT.width + 254, height: VIEWPORT.height });
  const probe = await ipc(page, "assets_browse", {
    request: { scope: { kind: "all" }, sort: "captured", direction: "desc", limit: 1 },
  });
  await page.reload();
  // Home's total opens all photos.
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 20000 });
  sent.length = 0;
  await page.locator('[data-testid="home-total"]').click();
  if (!probe.ok) {
    // Browsing is not built yet: the page shows the back end's message where
    // the rows would be.
    check(probe.error.code === "unsupported", `assets_browse: ${JSON.stringify(probe)}`);
    await page.waitForSelector('[data-testid="browse-error"]', { timeout: 10000 });
    const banner = await page.locator('[data-testid="browse-error"]').innerText();
    check(banner === probe.error.message, `banner "${banner}" is not "${probe.error.message}"`);
    skipped.push("grid paging, thumbnails and selection (assets_browse is not built)");
    return;
  }

  await page.waitForSelector('[data-testid="photo-tile"] img', { timeout: 20000 });
  await page.waitForFunction(
    () => {
      const grid = document.querySelector('[data-testid="photo-grid"]').getBoundingClientRect();
      const visible = [...document.querySelectorAll('[data-testid="photo-tile"] img')].filter((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > grid.top && r.top < grid.bottom;
      });
      return visible.length > 0 && visible.every((img) => img.complete && img.naturalWidth > 0);
    },
    null,
    { timeout: 20000 },
  );
  const srcs = await page.$$eval('[data-testid="photo-tile"] img', (els) => els.map((e) => e.getAttribute("src")));
  check(srcs.every((s) => /^\/thumb\/256\/\d+\?v=\d+&t=2$/.test(s)), `thumbnail addresses: ${srcs.slice(0, 3)}`);
  const cells = await tiles(page).count();
  check(cells > 0 && cells < PAGE, `${cells} cells in the page`);
  await screenshot(page, "grid");
  await englishScreenshots(page, shots, "grid", undefined, { settleMs: 150 });

  // Paging to the end: 120-row pages.
  await scrollToEnd(page);
  const browses = sent.filter((c) => c === "assets_browse").length;
  check(browses === Math.ceil(PHOTOS / PAGE), `${browses} pages for ${PHOTOS} photos`);

  // Arrow keys at the end: ArrowDown under a short last row lands on its last photo.
  const rows = await page.$$eval('[data-testid="photo-tile"]', (els) => {
    const byTop = new Map();
    for (const e of els) {
      const top = Math.round(e.getBoundingClientRect().top);
      if (!byTop.has(top)) byTop.set(top, []);
      byTop.get(top).push(Number(e.dataset.marqueeId));
    }
    return [...byTop.entries()].sort((a, b) => a[0] - b[0]).map((e) => e[1]);
  });
  const last = rows[rows.length - 1];
  const above = rows[rows.length - 2];
  const stats = await ipc(page, "library_stats");
  check(
    last.length < above.length,
    `the last row is not short (${last.length} of ${above.length}; ${rows.length} rows drawn, ${stats.result?.total} assets)`,
  );
  await page.locator(`[data-marquee-id="${above[above.length - 1]}"]`).click();
  // The click opened the inspector beside the grid; closed, the rows are the ones counted.
  await page.keyboard.press("Control+i");
  await page.waitForFunction(() => document.querySelector('[data-testid="inspector"]')?.getAttribute("aria-hidden") === "true");
  await page.waitForTimeout(300);
  await page.keyboard.press("ArrowDown");
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([last[last.length - 1]]), "ArrowDown under a short row");
  await page.keyboard.press("ArrowLeft");
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([last[last.length - 2]]), "ArrowLeft");

  // A failed further page keeps the rows under the red banner.
  sent.length = 0;
  let calls = 0;
  await page.route("**/ipc/assets_browse", (route) => {
    if (JSON.parse(route.request().postData() || "{}").request?.limit === 12) return route.continue();
    calls++;
    if (calls === 1) return route.continue();
    return route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: false, error: { code: "database", message: "图库读取失败（测试注入）" } }),
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 20000 });
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]', { timeout: 20000 });
  await page.$eval('[data-testid="photo-grid"]', (el) => (el.scrollTop = el.scrollHeight));
  await page.waitForSelector('[data-testid="browse-error"]', { timeout: 10000 });
  check((await page.locator('[data-testid="browse-error"]').innerText()) === "图库读取失败（测试注入）", "banner text");
  check((await tiles(page).count()) > 0, "the rows went with the failed page");
  await page.unroute("**/ipc/assets_browse");

  // Selection: click, Shift-click, Ctrl-click.
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 20000 });
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]', { timeout: 20000 });
  const first = await tileIds(page);
  const tile = (i) => page.locator(`[data-marquee-id="${first[i]}"]`);
  await tile(0).click();
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([first[0]]), "plain click");
  check(
    (await tile(0).locator(".tile-check").getAttribute("aria-label")) === "取消勾选这张照片",
    "the selected tile's check button",
  );
  await tile(4).click({ modifiers: ["Shift"] });
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify(first.slice(0, 5)), "Shift-click range");
  await tile(2).click({ modifiers: ["Control"] });
  check((await selectedIds(page)).length === 4 && !(await selectedIds(page)).includes(first[2]), "Ctrl-click toggle");

  // A press on blank space moved by less than 3 px is a click that clears.
  const box = await page.locator('[data-testid="photo-grid"]').boundingBox();
  const t0 = await tile(0).boundingBox();
  const blankX = box.x + 5;
  await page.mouse.move(blankX, t0.y + 20);
  await page.mouse.down();
  await page.mouse.move(blankX + 2, t0.y + 20);
  await page.mouse.up();
  check((await selectedIds(page)).length === 0, "a 2 px drag did not clear the selection");

  // A drag of 3 px or more is a marquee; the click that ends it keeps the selection.
  const t1 = await tile(1).boundingBox();
  await page.mouse.move(blankX, t0.y + 20);
  await page.mouse.down();
  await page.mouse.move(blankX + 10, t0.y + 24, { steps: 2 });
  await page.mouse.move(t1.x + 10, t0.y + 40, { steps: 4 });
  await page.mouse.up();
  const marqueed = await selectedIds(page);
  check(JSON.stringify(marqueed) === JSON.stringify(first.slice(0, 2)), `marquee selected ${JSON.stringify(marqueed)}`);

  // With Shift the marquee adds to what was selected.
  const below = await page.$$eval(
    '[data-testid="photo-tile"]',
    (els, top) => els.filter((e) => e.getBoundingClientRect().top > top + 20).map((e) => Number(e.dataset.marqueeId)),
    t0.y,
  );
  const t6 = await page.locator(`[data-marquee-id="${below[0]}"]`).boundingBox();
  await page.keyboard.down("Shift");
  await page.mouse.move(blankX, t6.y + 20);
  await page.mouse.down();
  await page.mouse.move(blankX + 10, t6.y + 24, { steps: 2 });
  await page.mouse.move(t6.x + 10, t6.y + 40, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up("Shift");
  const additive = await selectedIds(page);
  check(
    additive.length === 3 && additive.includes(first[0]) && additive.includes(first[1]) && additive.includes(below[0]),
    `additive marquee selected ${JSON.stringify(additive)}`,
  );

  // Escape clears; arrows move from the first photo.
  await page.keyboard.press("Escape");
  check((await selectedIds(page)).length === 0, "Escape did not clear the selection");
  await page.keyboard.press("ArrowRight");
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([first[0]]), "the first arrow selects the first photo");
  await page.keyboard.press("ArrowRight");
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([first[1]]), "ArrowRight");

  check(problems.length === 0, `the page reported problems:\n${problems.join("\n")}`);
}

// --- a folder dropped on the window, and its first scan cancelled ------------------
async function cancelledRun(library) {
  const other = privateHome("tavrin-shell-cancel-");
  const server = serve([`--drop-answer=${library}`], other.env);
  try {
    const url = await server.url.catch((e) => fail(e.message));
    const { page, problems } = await browser("profile-cancel");
    // Statistics stay at 0 so that photos indexed before the cancel arrives do
    // not take the page on to the library.
    await page.route("**/ipc/library_stats", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result: { total: 0 } }) }),
    );
    await page.goto(url);
    await page.waitForSelector('[data-testid="pick-card"]', { timeout: 20000 });
    // The folder arrives as a drop on the window.
    await page.waitForTimeout(300);
    const dropped = await page.evaluate(async () => {
      const r = await fetch("/dialog/drop", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      return r.json();
    });
    check(dropped.ok && Array.isArray(dropped.result), `the scripted drop: ${JSON.stringify(dropped)}`);
    const cancel = page.getByRole("button", { name: "取消扫描" });
    await cancel.waitFor({ timeout: 10000 });
    await page.waitForFunction(
      () => /^\d+ \/ \d+$/.test(document.querySelector('[data-testid="scan-count"]')?.textContent ?? ""),
    );
    await screenshot(page, "first-scan");
    await cancel.click();
    await page.getByRole("button", { name: "重新扫描" }).waitFor({ timeout: 20000 });
    check(
      (await page.locator('[data-testid="first-scan-title"]').innerText()) === "文件夹里还没有照片",
      "the card after the cancel",
    );
    check(problems.length === 0, `the page reported problems:\n${problems.join("\n")}`);
  } finally {
    await stop(server);
    rmSync(other.work, { recursive: true, force: true });
  }
}

async function main() {
  for (const d of ["Pictures", "Desktop", "Downloads", "Documents", "Videos"]) mkdirSync(join(home, d), { recursive: true });
  const library = join(home, "Photos");
  makePhotos(library, PHOTOS, "640x480");
  // A bigger library whose scans last long enough to run while the page
  // reloads, and to be photographed and cancelled.
  const big = join(work, "big");
  makePhotos(big, 16000, "32x24");

  const run = await firstRun(library, big);
  await grid(run);
  await stop(run.server);
  await cancelledRun(big);

  console.log(`onboarding, first scan, launch scan and grid hold; screenshots in ${shots}`);
  if (skipped.length) console.log(`not checked: ${skipped.join("; ")}`);
}

try {
  await main();
} catch (e) {
  console.error(e.message ?? e);
  process.exitCode = 1;
} finally {
  for (const c of contexts) await c.close().catch(() => {});
  for (const s of servers) {
    if (s.child.exitCode === null && s.child.signalCode === null) {
      s.child.kill("SIGKILL");
      await waitForExit(s.child, 5000);
    }
  }
  rmSync(work, { recursive: true, force: true });
  if (ownHome) rmSync(home, { recursive: true, force: true });
}
