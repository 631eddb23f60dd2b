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

import { copyFileSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, englishScreenshots, eventsOpen, idle, invoke, launchBrowser, privateHome,
  recordCommands, removeAtEnd, runTest, scanEnded, screenshots, serve, settled, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("shell.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const PHOTOS = 300;
const PAGE = 120;
const BIG = 3000;

const { work, env } = privateHome("tavrin-shell-");
// The page writes a home folder as "~" only for /home/<name>: the user's
// folders live in one of those for the length of the test when it may create
// one (CI runs as root), else in the private folder.
let home = `/home/tavrin-e2e-${process.pid}`;
let ownHome = true;
try {
  mkdirSync(home);
  removeAtEnd(home);
} catch {
  home = join(work, "home");
  ownHome = false;
}
env.HOME = home;
// Each batch of files the scan probes waits five seconds first, so that a scan
// of the big library (twelve batches) still runs while the page reloads and
// when its cancel lands, as long as the harness waits for any state; the first
// scan of the library (two batches) ends all the same.
const SCAN_DELAY_MS = "5000";
env.TAVRIN_TEST_SCAN_DELAY_MS = SCAN_DELAY_MS;

async function browser(profile) {
  return launchBrowser(chromium, join(work, profile), undefined, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
}

// Commands sent by the page, by name, in order; Home's strip of the twelve
// newest photos is not a page of the grid.
function recordPageCommands(page) {
  const all = recordCommands(page);
  return {
    names: () => all.filter((s) => !(s.command === "assets_browse" && s.args?.request?.limit === 12)).map((s) => s.command),
    clear: () => (all.length = 0),
  };
}

const screenshot = (page, name) => screenshots(page, shots, name);

const tiles = (page) => page.locator('[data-testid="photo-tile"]');
const selectedIds = (page) =>
  page.$$eval('[data-testid="photo-tile"][aria-pressed="true"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
const tileIds = (page) =>
  page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));

async function scrollToEnd(page) {
  const toBottom = () => page.$eval('[data-testid="photo-grid"]', (el) => (el.scrollTop = el.scrollHeight));
  await until("the grid's end line", async () => {
    await toBottom();
    await idle(page);
    return (await page.locator('[data-testid="grid-end"]').count()) > 0;
  });
  // The last page may have arrived after the last scroll: go to the bottom.
  await toBottom();
  await idle(page);
}

// --- onboarding, the first scan and the library ------------------------------------
async function firstRun(library, big) {
  const server = await serve(exe, env, { args: [`--dialog-answer=${library}`] });
  const { page, problems } = await browser("profile-first");
  const sent = recordPageCommands(page);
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
  await page.goto(server.url);

  await page.waitForSelector('[data-testid="pick-card"]');
  check((await page.locator(".onboarding-title").innerText()) === "照片放在哪？", "no pick title");
  const promises = await page.locator('[data-testid="promises"] li').allInnerTexts();
  check(
    JSON.stringify(promises) === JSON.stringify(["只读，不改动原文件", "照片不出本机", "整理随时可撤销"]),
    `promises: ${JSON.stringify(promises)}`,
  );
  await page.waitForSelector('[data-testid="suggestion"]');
  const paths = await page.locator('[data-testid="suggestion-path"]').allInnerTexts();
  check(paths.length >= 1 && paths.length <= 3, `${paths.length} suggestion tiles`);
  // Under /home/<name> a path is shortened to "~/…"; elsewhere it is shown whole.
  const shown = ownHome ? (p) => p.startsWith("~/") : (p) => p.startsWith(`${home}/`);
  check(paths.every(shown), `suggestion paths under ${home}: ${JSON.stringify(paths)}`);
  await idle(page);
  check(!sent.names().includes("scan_start"), "an empty library started a scan");
  await screenshot(page, "onboarding");

  // The picked folder is added and scanned; the card shows the progress.
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  await page.waitForSelector('[data-testid="home"], [data-testid="browser"]', { timeout: 60000 });
  const seen = await page.evaluate(() => window.__scanSeen);
  check(seen.title, "the first-scan card never said 正在整理你的照片");
  check(seen.bar && seen.count, `the first-scan card showed no count and bar: ${JSON.stringify(seen)}`);
  check(sent.names().filter((c) => c === "scan_start").length === 1, "the picked folder was not scanned once");

  // Reloading with an online root starts one scan: once it has run its
  // course and the page is idle, no other was asked for.
  sent.clear();
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');
  await until("the launch scan", () => sent.names().includes("scan_start"));
  await scanEnded(page);
  await idle(page);
  const launched = sent.names();
  check(launched.filter((c) => c === "scan_start").length === 1, `reload sent ${JSON.stringify(launched)}`);
  check(launched.indexOf("scan_status") >= 0 && launched.indexOf("scan_status") < launched.indexOf("scan_start"), "scan_status was not asked first");

  // With a scan already running (started over the bridge): no second start and
  // no error. The page's own question is answered "running".
  const added = await invoke(page, "roots_add", { path: big });
  await invoke(page, "scan_start", { channel: { channelId: 424242 } });
  sent.clear();
  const asked = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/scan_status");
  await page.reload();
  const answer = await (await asked).json();
  check(answer.ok && answer.result.running, `the reloaded page was told ${JSON.stringify(answer)}: the bridge's scan of ${BIG} files ended before it asked`);
  await page.waitForSelector('[data-testid="home"]');
  await idle(page);
  check((await invoke(page, "scan_status")).running, "the bridge's scan ended before the page had settled");
  check(!sent.names().includes("scan_start"), `a second scan was started: ${JSON.stringify(sent.names())}`);
  check((await page.locator('[data-testid="library-error"]').count()) === 0, "a running scan shown as an error");
  // That scan and its folder go before the grid is looked at.
  await invoke(page, "scan_cancel");
  await scanEnded(page);
  await invoke(page, "roots_remove", { id: added.id });

  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  return { server, page, sent, problems };
}

// --- the grid -----------------------------------------------------------------------
async function grid({ page, sent, problems }) {
  // Beside the 224 px sidebar the grid keeps the seven columns the checks of the
  // short last row count on (300 photos do not fill seven).
  await page.setViewportSize({ width: VIEWPORT.width + 254, height: VIEWPORT.height });
  sent.clear();
  await page.reload();
  // Home's total opens all photos, once the reload's scan has ended: the page
  // refreshes what it shows when a scan ends, which would be a page more.
  await page.waitForSelector('[data-testid="home-total"]');
  await until("the launch scan", () => sent.names().includes("scan_start"));
  await scanEnded(page);
  await idle(page);
  sent.clear();
  await page.locator('[data-testid="home-total"]').click();

  await page.waitForSelector('[data-testid="photo-tile"] img');
  await waitInPage(
    page,
    "the thumbnails in view",
    () => {
      const grid = document.querySelector('[data-testid="photo-grid"]').getBoundingClientRect();
      const visible = [...document.querySelectorAll('[data-testid="photo-tile"] img')].filter((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > grid.top && r.top < grid.bottom;
      });
      return visible.length > 0 && visible.every((img) => img.complete && img.naturalWidth > 0);
    },
  );
  const srcs = await page.$$eval('[data-testid="photo-tile"] img', (els) => els.map((e) => e.getAttribute("src")));
  check(srcs.every((s) => /^\/thumb\/256\/\d+\?v=\d+&f=\d+&t=2$/.test(s)), `thumbnail addresses: ${srcs.slice(0, 3)}`);
  const cells = await tiles(page).count();
  check(cells > 0 && cells < PAGE, `${cells} cells in the page`);
  await screenshot(page, "grid");
  await englishScreenshots(page, shots, "grid");

  // Paging to the end: 120-row pages.
  await scrollToEnd(page);
  const browses = sent.names().filter((c) => c === "assets_browse").length;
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
  const stats = await invoke(page, "library_stats");
  check(
    last.length < above.length,
    `the last row is not short (${last.length} of ${above.length}; ${rows.length} rows drawn, ${stats.total} assets)`,
  );
  await page.locator(`[data-marquee-id="${above[above.length - 1]}"]`).click();
  // The click opened the inspector beside the grid; closed, the rows are the ones counted.
  await page.keyboard.press("Control+i");
  await waitInPage(page, "the inspector to close", () => document.querySelector('[data-testid="inspector"]')?.getAttribute("aria-hidden") === "true");
  await settled(page);
  await page.keyboard.press("ArrowDown");
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([last[last.length - 1]]), "ArrowDown under a short row");
  await page.keyboard.press("ArrowLeft");
  check(JSON.stringify(await selectedIds(page)) === JSON.stringify([last[last.length - 2]]), "ArrowLeft");

  // A failed further page keeps the rows under the red banner.
  sent.clear();
  // Only pages after the first fail: the first page may be asked for twice when the
  // preferences arrive after the click (a loaded machine), and both must answer.
  await page.route("**/ipc/assets_browse", (route) => {
    const request = JSON.parse(route.request().postData() || "{}").request;
    if (request?.limit === 12 || request?.cursor == null) return route.continue();
    return route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: false, error: { code: "database", message: "图库读取失败（测试注入）" } }),
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  await page.$eval('[data-testid="photo-grid"]', (el) => (el.scrollTop = el.scrollHeight));
  await page.waitForSelector('[data-testid="browse-error"]');
  check((await page.locator('[data-testid="browse-error"]').innerText()) === "图库读取失败（测试注入）", "banner text");
  check((await tiles(page).count()) > 0, "the rows went with the failed page");
  await page.unroute("**/ipc/assets_browse");

  // Selection: click, Shift-click, Ctrl-click.
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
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
  other.env.TAVRIN_TEST_SCAN_DELAY_MS = SCAN_DELAY_MS;
  const server = await serve(exe, other.env, { args: [`--drop-answer=${library}`] });
  const { page, problems } = await browser("profile-cancel");
  // Statistics stay at 0 so that photos indexed before the cancel arrives do
  // not take the page on to the library.
  await page.route("**/ipc/library_stats", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result: { total: 0 } }) }),
  );
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  // The folder arrives as a drop on the window, told to the page over its event stream.
  await eventsOpen(page);
  const dropped = await page.evaluate(async () => {
    const r = await fetch("/dialog/drop", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    return r.json();
  });
  check(dropped.ok && Array.isArray(dropped.result), `the scripted drop: ${JSON.stringify(dropped)}`);
  const cancel = page.getByRole("button", { name: "取消扫描" });
  await cancel.waitFor();
  await waitInPage(page, "the scan count of the photos found", () =>
    /^\d+ \/ [1-9]\d*$/.test(document.querySelector('[data-testid="scan-count"]')?.textContent ?? ""),
  );
  await screenshot(page, "first-scan");
  await cancel.click();
  await page.getByRole("button", { name: "重新扫描" }).waitFor();
  check(
    (await page.locator('[data-testid="first-scan-title"]').innerText()) === "文件夹里还没有照片",
    "the card after the cancel",
  );
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
}

// `count` small JPEGs in `folder`: sixteen frames of the test pattern, copied
// round (the scan reads every file; their content need not differ).
function manyPhotos(folder, count) {
  const frames16 = join(folder, ".frames");
  makePhotos(frames16, 16, { size: "32x24", prefix: "F" });
  const sources = readdirSync(frames16).map((n) => join(frames16, n));
  for (let i = 0; i < count; i++) copyFileSync(sources[i % sources.length], join(folder, `IMG_${String(i + 1).padStart(5, "0")}.jpg`));
  rmSync(frames16, { recursive: true, force: true });
}

async function main() {
  for (const d of ["Pictures", "Desktop", "Downloads", "Documents", "Videos"]) mkdirSync(join(home, d), { recursive: true });
  const library = join(home, "Photos");
  makePhotos(library, PHOTOS, { size: "640x480", quality: 5 });
  // A bigger library whose scans, stretched by the delay, run while the page
  // reloads, and are photographed and cancelled.
  const big = join(work, "big");
  manyPhotos(big, BIG);

  const run = await firstRun(library, big);
  await grid(run);
  await stopServe(run.server);
  await cancelledRun(big);

  console.log(`onboarding, first scan, launch scan and grid hold; screenshots in ${shots}`);
}

await runTest(main);
