// Browser test of the shared actions, the list and gallery views and review
// marks in the grid, against the real `tavrin --serve`: the context menu of a
// photo (entries, key texts, a rebinding, placement, Escape), the list (sorting,
// columns, sideways scrolling, an offline row), the gallery (stage, counter,
// next button, paging from the strip, no face lookups for videos or offline
// photos), and a review mark (badge, stamp, the move to the next photo, the
// review entries of the menu, Ctrl+Z taking marks back, a mark in the viewer,
// which counts its photo among all of the range's, not the loaded ones). Screenshots light and dark land in the given folder.
//
//   node e2e/views.e2e.mjs <path to tavrin> [folder for the screenshots]

import { readdirSync, renameSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, englishScreenshots, holdAnimations, holdTimers, idle, invoke, launchBrowser, privateHome, recordCommands, routeNow,
  runTest, scanLibrary, screenshots, serve, stopServe, testArgs, until, waitForText, waitInPage,
} from "./harness.mjs";
import { makeClip, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("views.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const PHOTOS = 150;
// How long a review mark's stamp plays before it goes; how long the viewer's
// header stays after the pointer last moved.
const STAMP_MS = 700;
const CHROME_HIDE_MS = 2400;

const { work, env } = privateHome("tavrin-views-");
const ok = invoke;

const screenshot = (page, name, options) => screenshots(page, shots, name, undefined, options);

const menuLabels = (page) =>
  page.$$eval('[role="menu"] [role="menuitem"]', (els) =>
    els.map((e) => [e.querySelector(".context-menu-label")?.textContent ?? "", e.querySelector(".context-menu-shortcut")?.textContent ?? ""]),
  );

async function openAll(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
}

async function setView(page, view) {
  await ok(page, "settings_patch", { patch: { "browse.view": view } });
  await openAll(page);
}

// A double-click whose first click opens the inspector: the grid loses columns
// before the second click, which lands on the inspector (the last tile of the
// first row) or on another tile (the first tile of the second row moves on).
// The inspector's preview is held back meanwhile, as on a loaded machine, so
// the second click meets the inspector's text and links, not its preview. The
// photo the first click hit is the one the viewer opens, and it stays the one
// selected.
async function doubleClickWhileTheGridNarrows(page) {
  const PREVIEW = "**/thumb/1024/**";
  const cases = [
    { lands: "the inspector", pick: (wide) => wide - 1 },
    { lands: "another tile", pick: (wide) => wide },
  ];
  for (const { lands, pick } of cases) {
    await page.locator('[data-testid="photo-grid"]').click({ position: { x: 4, y: 4 } });
    await page.waitForSelector('[data-testid="inspector-single"], [data-testid="inspector-multi"]', { state: "detached" });
    const wide = await page.$$eval('[data-testid="photo-tile"]', (els) =>
      els.filter((e) => Math.abs(e.getBoundingClientRect().top - els[0].getBoundingClientRect().top) < 2).length,
    );
    const target = page.locator('[data-testid="photo-tile"]').nth(pick(wide));
    const id = Number(await target.getAttribute("data-marquee-id"));
    const name = await target.locator(".tile-caption").innerText();
    const box = await target.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 3;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await routeNow(page, PREVIEW, (route) => held.then(() => route.continue()).catch(() => {}));
    await page.mouse.move(x, y);
    await page.mouse.down({ clickCount: 1 });
    await page.mouse.up({ clickCount: 1 });
    await page.waitForSelector('[data-testid="inspector-single"]');
    await waitInPage(page, "the grid to lose columns", (n) => {
      const tiles = [...document.querySelectorAll('[data-testid="photo-tile"]')];
      return tiles.filter((e) => Math.abs(e.getBoundingClientRect().top - tiles[0].getBoundingClientRect().top) < 2).length < n;
    }, wide);
    const under = await page.evaluate(([px, py, first]) => {
      const el = document.elementFromPoint(px, py);
      const tile = el?.closest("[data-marquee-id]")?.getAttribute("data-marquee-id");
      if (tile) return tile === first ? "the same tile" : "another tile";
      return el?.closest('[data-testid="inspector"]') ? "the inspector" : `${el?.tagName}.${el?.className}`;
    }, [x, y, String(id)]);
    check(under === lands, `the second click would land on ${under}, not on ${lands}`);
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await page.waitForSelector('[data-testid="viewer"]');
    release();
    await page.unroute(PREVIEW);
    const shown = await page.locator('[data-testid="viewer"] .viewer-name').innerText();
    check(shown === name, `a second click on ${lands}: the double-click opened ${shown}, not ${name}`);
    const selected = await page.$$eval('[data-testid="photo-tile"][aria-pressed="true"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
    check(JSON.stringify(selected) === JSON.stringify([id]), `a second click on ${lands} changed the selection to ${JSON.stringify(selected)}`);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="viewer"]', { state: "detached" });
  }
}

// Each empty view says why it is empty: favourites without a heart, a text
// search without a hit (with a way back), a review filter without a mark.
async function emptyViews(page) {
  const emptyText = () => page.locator('[data-testid="grid-empty"]').innerText();
  await page.locator(".side-row", { has: page.locator(".side-label", { hasText: /^收藏$/ }) }).click();
  await page.waitForSelector('[data-testid="grid-empty"]');
  check(
    (await emptyText()).replace(/\s+/g, " ") === "这里还没有照片 还没有收藏。悬停照片，点右上角的爱心即可收藏。",
    `favourites without any: ${await emptyText()}`,
  );
  await screenshot(page, "empty-favorites");
  await englishScreenshots(page, shots, "empty-favorites", undefined, {
    before: async () =>
      check((await emptyText()).includes("No favourites yet."), `favourites in English: ${await emptyText()}`),
  });

  await openAll(page);
  await page.waitForSelector('[data-testid="photo-tile"] img');
  await page.locator("#browser-search").fill("no-such-photo-anywhere");
  await page.waitForSelector('[data-testid="grid-empty"]');
  check((await emptyText()).replace(/\s+/g, " ") === "没有匹配项 清除搜索", `a search without hits: ${await emptyText()}`);
  check((await page.locator('[data-testid="grid-empty"] .grid-empty-hint').count()) === 0, "a search without hits gives folder advice");
  await screenshot(page, "empty-search");
  await englishScreenshots(page, shots, "empty-search", undefined, {
    before: async () => check((await emptyText()).replace(/\s+/g, " ") === "No matches Clear search", `search in English: ${await emptyText()}`),
  });
  await page.locator('[data-testid="empty-clear-search"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  check((await page.locator("#browser-search").inputValue()) === "", "clearing left the search text");

  // Review mode, filtered to the kept photos while none is kept.
  await page.keyboard.press("Control+Shift+C");
  await page.locator('[data-testid="cull-bar"] .chip', { hasText: /^留/ }).click();
  await page.waitForSelector('[data-testid="grid-empty"]');
  check((await emptyText()).includes("还没有标为「留」的照片"), `the empty keep filter: ${await emptyText()}`);
  await screenshot(page, "empty-review-filter");
  await page.locator('[data-testid="cull-bar"] .chip', { hasText: /^全部/ }).click();
  await page.keyboard.press("Control+Shift+C");
  await page.waitForSelector('[data-testid="cull-bar"]', { state: "detached" });
}

// The viewer opened on the grid's first photo counts it among all the photos
// of the range, not among the first page the grid has loaded, and walks on
// past that page.
async function viewerPastTheFirstPage(page) {
  await openAll(page);
  await page.waitForSelector('[data-testid="photo-tile"] img');
  const total = PHOTOS + 3;
  await page.locator('[data-testid="photo-tile"]').first().click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"]');
  await waitForText(page, '[data-testid="viewer-index"]', `1 / ${total}`);
  for (let at = 2; at <= 125; at++) {
    await page.keyboard.press("ArrowRight");
    await waitInPage(page, `the viewer at ${at}`, (want) => document.querySelector('[data-testid="viewer-index"]')?.textContent === want, `${at} / ${total}`);
  }
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="viewer"]', { state: "detached" });
}

const badge = (page, id) =>
  page.evaluate((i) => document.querySelector(`[data-marquee-id="${i}"] [data-testid="cull-badge"]`)?.dataset.state ?? "unreviewed", id);

// Review in the grid: P, X and M on three photos, then Ctrl+Z three times
// takes the marks back newest first, tile and library alike, with no word of
// there being nothing to undo. The three photos are unmarked to begin with.
async function undoGridMarks(page, three) {
  const stats = () => ok(page, "cull_stats", { scope: { kind: "all" } });
  const start = await stats();
  const marks = [
    ["p", "keep"],
    ["x", "reject"],
    ["m", "maybe"],
  ];
  for (const [i, [key, state]] of marks.entries()) {
    await page.locator(`[data-marquee-id="${three[i]}"]`).click();
    await page.keyboard.press(key);
    await page.waitForSelector(`[data-marquee-id="${three[i]}"] [data-testid="cull-badge"][data-state="${state}"]`);
  }
  await until("the three marks to be written", async () => {
    const s = await stats();
    return s.keep === start.keep + 1 && s.reject === start.reject + 1 && s.maybe === start.maybe + 1;
  });
  for (let undone = 1; undone <= 3; undone++) {
    await page.keyboard.press("Control+z");
    const [id, state] = [three[3 - undone], marks[3 - undone][1]];
    await until(`Ctrl+Z to take back the mark "${state}"`, async () => (await stats())[state] === start[state]);
    await waitInPage(
      page,
      `the tile marked "${state}" unmarked again`,
      (i) => !document.querySelector(`[data-marquee-id="${i}"] [data-testid="cull-badge"]`),
      id,
    );
    // The marks before it stay.
    for (let j = 0; j < 3 - undone; j++) {
      const kept = await badge(page, three[j]);
      check(kept === marks[j][1], `taking back one mark changed the one before it to "${kept}"`);
    }
    const selected = await page.$$eval('[data-testid="photo-tile"][aria-pressed="true"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
    check(JSON.stringify(selected) === JSON.stringify([id]), `after the undo the selection is ${JSON.stringify(selected)}`);
  }
  const toasts = await page.locator('[data-testid="toast"] .toast-message').allInnerTexts();
  check(!toasts.some((t) => t.includes("没有可撤销的操作")), `Ctrl+Z in review mode said ${JSON.stringify(toasts)}`);
  const end = await stats();
  check(end.keep === start.keep && end.reject === start.reject && end.maybe === start.maybe, `the marks after the undos ${JSON.stringify(end)}`);
}

async function main() {
  const lib = join(work, "lib");
  const ext = join(work, "ext");
  makePhotos(lib, PHOTOS, { quality: 5 });
  makeClip(join(lib, "CLIP_0001.mp4"));
  makePhotos(ext, 2, { prefix: "EXT", quality: 5 });
  // The second root's photos are the newest, so they open the first page
  // whatever second the files were written in.
  const hourAgo = new Date(Date.now() - 3600 * 1000);
  for (const name of readdirSync(lib)) utimesSync(join(lib, name), hourAgo, hourAgo);

  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  const sent = recordCommands(page);
  const facesAsked = (id) => sent.some((s) => s.command === "faces_for_asset" && s.args?.assetId === id);
  const browses = () => sent.filter((s) => s.command === "assets_browse").length;
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"], [data-testid="home"]');

  // The library: two roots scanned, then the second one's disk "unplugged".
  await scanLibrary(page, [lib, ext], { timeout: 120000 });
  const probe = await ok(page, "assets_browse", { request: { scope: { kind: "all" }, sort: "name", direction: "asc", limit: 1 } });
  check(probe.total === PHOTOS + 3, `the scan found ${probe.total} files`);
  // The files carry no date of their own: the views follow their files' times.
  await ok(page, "settings_patch", { patch: { "browse.sort": "mtime" } });
  renameSync(ext, `${ext}-away`);

  // --- the context menu of a photo ---------------------------------------------------
  await openAll(page);
  await page.waitForSelector('[data-testid="photo-tile"] img');
  const firstTile = page.locator('[data-testid="photo-tile"]').first();
  await firstTile.click({ button: "right" });
  await page.waitForSelector('[role="menu"][aria-label="操作菜单"]');
  const labels = await menuLabels(page);
  const names = labels.map((l) => l[0]);
  const expected = ["打开预览", "在文件管理器中显示", "收藏", "重命名", "移到废纸篓"];
  check(JSON.stringify(names) === JSON.stringify(expected), `menu entries ${JSON.stringify(labels)}`);
  check(labels[3][1] === "F2", `rename key text ${JSON.stringify(labels[3])}`);
  // Keys are named as a Linux keyboard prints them.
  check(labels[4][1] === "Ctrl+⌫", `trash key text ${JSON.stringify(labels[4])}`);
  check(!names.some((n) => n.startsWith("标为")), "review entries outside review mode");
  check(
    (await page.evaluate(() => document.activeElement?.getAttribute("role"))) === "menuitem",
    "the first item did not take the focus",
  );
  await screenshot(page, "context-menu");
  // The tiles are memoised: the switch to English reaches them all the same.
  await englishScreenshots(page, shots, "context-menu", undefined, {
    before: async () =>
      check(
        (await page.locator('[data-testid="photo-tile"] .tile-offline .tile-fallback').first().innerText()) === "Offline",
        "an offline tile kept its Chinese label in English",
      ),
  });
  await page.keyboard.press("Escape");
  check((await page.locator('[role="menu"]').count()) === 0, "Escape left the menu open");

  // A rebinding shows at once beside its entry.
  await ok(page, "settings_patch", { patch: { shortcuts: { "file.trash": "meta+shift+d" } } });
  // The page hears of the change through its event stream; the open menu follows it.
  await firstTile.click({ button: "right" });
  await page.waitForSelector('[role="menu"]');
  await waitInPage(page, `the rebound key text (the menu reads ${JSON.stringify(await menuLabels(page))})`, () =>
    document.querySelectorAll('[role="menu"] [role="menuitem"]')[4]?.querySelector(".context-menu-shortcut")?.textContent === "Ctrl+Shift+D",
  );
  await page.keyboard.press("Escape");
  await ok(page, "settings_patch", { patch: { shortcuts: {} } });

  // Opened at the bottom-right corner the menu stays 8 px inside the window.
  const lastVisible = await page.$$eval('[data-testid="photo-tile"]', (els) => {
    const inView = els.filter((e) => e.getBoundingClientRect().bottom < window.innerHeight - 4);
    return Number(inView[inView.length - 1].dataset.marqueeId);
  });
  const box = await page.locator(`[data-marquee-id="${lastVisible}"]`).boundingBox();
  await page.mouse.click(Math.min(box.x + box.width - 2, VIEWPORT.width - 2), Math.min(box.y + box.height - 2, VIEWPORT.height - 2), {
    button: "right",
  });
  await page.waitForSelector('[role="menu"].is-placed');
  const rect = await page.$eval('[role="menu"]', (e) => e.getBoundingClientRect().toJSON());
  check(rect.right <= VIEWPORT.width - 8 && rect.bottom <= VIEWPORT.height - 8, `menu at ${JSON.stringify(rect)}`);
  await page.mouse.click(20, 20);
  check((await page.locator('[role="menu"]').count()) === 0, "a click outside left the menu open");

  // --- the list ----------------------------------------------------------------------
  await ok(page, "settings_patch", { patch: { "browse.display": { filename: false, date: true, place: true, camera: false, size: true } } });
  await setView(page, "list");
  await page.waitForSelector('[data-testid="list-row"]');
  const heads = await page.$$eval('[data-testid="list-head"] .list-cell', (els) => els.map((e) => e.textContent.replace(/[↑↓]/g, "")));
  check(
    JSON.stringify(heads) === JSON.stringify(["", "名称", "拍摄时间", "地点", "大小", "时长", "尺寸", ""]),
    `list columns ${JSON.stringify(heads)}`,
  );
  await screenshot(page, "list");
  await englishScreenshots(page, shots, "list");
  // A click on 名称 sorts by name; the direction stays as it was.
  const dirBefore = (await ok(page, "settings_get")).settings?.browse?.direction ?? "desc";
  await page.locator('[data-sort="name"]').click();
  await page.waitForFunction(() => document.querySelector('[data-sort="name"]')?.textContent.includes("↓") || document.querySelector('[data-sort="name"]')?.textContent.includes("↑"));
  await page.waitForFunction(
    (first) => {
      const names = [...document.querySelectorAll('[data-testid="list-row"] .list-filename')].map((e) => e.textContent);
      return names.length > 3 && names[0] === first;
    },
    dirBefore === "asc" ? "CLIP_0001.mp4" : "IMG_0150.jpg",
  );
  const arrow = await page.locator('[data-sort="name"] .list-sort-arrow').innerText();
  check(arrow === (dirBefore === "asc" ? "↑" : "↓"), `sort arrow ${arrow} with direction ${dirBefore}`);
  await until("the list's sort to be stored", async () => (await ok(page, "settings_get")).settings?.browse?.sort === "name");
  await idle(page);
  const stored = (await ok(page, "settings_get")).settings?.browse ?? {};
  check(stored.sort === "name" && (stored.direction ?? "desc") === dirBefore, `stored sort ${JSON.stringify(stored)}`);

  // Narrower than 720 px: the table scrolls sideways and its header goes along.
  await page.setViewportSize({ width: 600, height: 700 });
  await waitInPage(page, "the list to lay out narrow", () => document.querySelector('[data-testid="photo-list"]')?.clientWidth < 720);
  const sideways = await page.$eval('[data-testid="photo-list"]', (el) => {
    el.scrollLeft = 80;
    const head = el.querySelector('[data-testid="list-head"]').getBoundingClientRect();
    const row = el.querySelector('[data-testid="list-row"]').getBoundingClientRect();
    return { width: el.scrollWidth, client: el.clientWidth, left: el.scrollLeft, head: head.left, row: row.left };
  });
  check(sideways.width >= 720 && sideways.left === 80, `no sideways scrolling: ${JSON.stringify(sideways)}`);
  check(Math.abs(sideways.head - sideways.row) < 1, `header not aligned: ${JSON.stringify(sideways)}`);
  await page.setViewportSize(VIEWPORT);

  // Enter on an offline row selects it instead of opening.
  // (By name, the unplugged disk's photos come after the first page.)
  const offlineRow = page.locator('[data-testid="list-row"].is-offline').first();
  await until("an offline row in the list", async () => {
    await page.$eval('[data-testid="photo-list"]', (el) => (el.scrollTop = el.scrollHeight));
    await idle(page);
    return (await offlineRow.count()) > 0;
  });
  check((await offlineRow.count()) === 1, "more than one offline row in view");
  await offlineRow.focus();
  await page.keyboard.press("Enter");
  check((await offlineRow.getAttribute("aria-selected")) === "true", "Enter did not select the offline row");

  // --- the gallery -------------------------------------------------------------------
  // The page takes no outside settings while its own sort click settles: a
  // fresh page (the click is stored) takes them at once.
  await page.reload();
  await page.waitForSelector('[data-testid="home"], [data-testid="browser"]');
  await idle(page);
  await ok(page, "settings_patch", { patch: { "browse.sort": "name", "browse.direction": "asc" } });
  sent.length = 0;
  await setView(page, "gallery");
  await page.waitForSelector('[data-testid="gallery-stage"] img');
  await waitInPage(page, "the gallery's stage image", () => document.querySelector('[data-testid="gallery-stage"] img')?.complete);
  const position = await page.locator('[data-testid="gallery-position"]').innerText();
  check(position.endsWith(`1 / ${PHOTOS + 3}`), `gallery counter "${position}"`);
  const stageSrc = await page.locator('[data-testid="gallery-stage"] img').getAttribute("src");
  check(/^\/thumb\/2048\//.test(stageSrc), `stage image ${stageSrc}`);
  check(await page.getByRole("button", { name: "上一张" }).isDisabled(), "previous enabled on the first photo");
  await screenshot(page, "gallery");
  await englishScreenshots(page, shots, "gallery");
  // The video and the offline photos are never asked for faces.
  const clip = (
    await ok(page, "assets_browse", {
      request: { scope: { kind: "all" }, sort: "name", direction: "asc", limit: 1, filters: { kinds: ["video"] } },
    })
  ).rows[0];
  check(clip?.filename === "CLIP_0001.mp4", `the video ${JSON.stringify(clip)}`);
  await page.locator(`[data-testid="filmstrip-cell"][data-asset-id="${clip.id}"]`).click();
  await idle(page);
  check(!facesAsked(clip.id), "faces asked for a video");
  check((await page.locator('[data-testid="face-overlay"]').count()) === 0, "face boxes on a video");
  // The strip asks for the next page 10 cells before its end.
  const pagesBefore = browses();
  // (The strip draws 8 cells beyond the last one in view.)
  await page.$eval('[data-testid="filmstrip"]', (el) => (el.scrollLeft = 95 * 74 - el.clientWidth));
  await idle(page);
  check(browses() === pagesBefore, "the strip paged too early");
  await page.$eval('[data-testid="filmstrip"]', (el) => (el.scrollLeft = 106 * 74 - el.clientWidth));
  await until("the strip to load the next page", () => browses() > pagesBefore);
  await idle(page);
  check(browses() === pagesBefore + 1, `the strip loaded ${browses() - pagesBefore} pages`);
  // The last loaded photo has no next.
  await page.$eval('[data-testid="filmstrip"]', (el) => (el.scrollLeft = el.scrollWidth));
  await idle(page);
  await page.locator('[data-testid="filmstrip-cell"]').last().click();
  check(await page.getByRole("button", { name: "下一张" }).isDisabled(), "next enabled on the last loaded photo");
  const lastPos = await page.locator('[data-testid="gallery-position"]').innerText();
  check(lastPos.endsWith(`${PHOTOS + 3} / ${PHOTOS + 3}`), `last position ${lastPos}`);
  await page.$eval('[data-testid="filmstrip"]', (el) => (el.scrollLeft = 0));
  await idle(page);
  const offlineCell = page.locator('[data-testid="filmstrip-cell"].is-offline').first();
  const offlineId = Number(await offlineCell.getAttribute("data-asset-id"));
  await offlineCell.click();
  await page.waitForSelector('[data-testid="gallery-stage"] .gallery-placeholder');
  check(!facesAsked(offlineId), "faces asked for an offline photo");
  check(
    !(await page.$$eval("img", (els, id) => els.some((e) => e.src.includes(`/2048/${id}?`)), offlineId)),
    "the image of an offline photo was asked for",
  );

  // --- the grid: a double-click while it narrows, empty views ------------------------
  await setView(page, "grid");
  await page.waitForSelector('[data-testid="photo-tile"] img');
  await doubleClickWhileTheGridNarrows(page);
  await emptyViews(page);

  await viewerPastTheFirstPage(page);

  // --- review in the grid ------------------------------------------------------------
  await openAll(page);
  await page.waitForSelector('[data-testid="photo-tile"] img');
  await page.keyboard.press("Control+Shift+C");
  // Review mode (its bar above the grid) reloads the page of rows.
  await page.getByTestId("cull-bar").waitFor();
  await idle(page);
  await waitInPage(page, "the rows in review mode", () => document.querySelectorAll('[data-testid="photo-tile"]').length > 20);
  const ids = await page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
  await page.locator(`[data-marquee-id="${ids[4]}"]`).click();
  // The stamp is held until it has been seen (on a loaded machine its moment
  // may pass before a look); the badge stays.
  let releaseStamps = await holdTimers(page, STAMP_MS);
  await page.keyboard.press("p");
  await page.waitForSelector(`[data-marquee-id="${ids[4]}"] [data-testid="cull-stamp"]`);
  await page.waitForSelector(`[data-marquee-id="${ids[4]}"] [data-testid="cull-badge"][data-state="keep"]`);
  await releaseStamps();
  const selectedNow = await page.$$eval('[data-testid="photo-tile"][aria-pressed="true"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
  check(JSON.stringify(selectedNow) === JSON.stringify([ids[5]]), `after the mark the selection is ${JSON.stringify(selectedNow)}`);
  await until("the mark to be written", async () => (await ok(page, "cull_stats", { scope: { kind: "all" } })).keep === 1);
  await idle(page);
  const progress = await page.getByTestId("cull-progress").innerText();
  check(progress === `已审 1 / ${PHOTOS + 3}`, `review progress "${progress}"`);
  // The menu gains the review entries; clearing only for a marked photo.
  await page.locator(`[data-marquee-id="${ids[4]}"]`).click({ button: "right" });
  let entries = (await menuLabels(page)).map((l) => l[0]);
  check(["标为留", "标为待定", "标为待删除", "清除审片标记"].every((e) => entries.includes(e)), `marked photo menu ${JSON.stringify(entries)}`);
  await page.keyboard.press("Escape");
  await page.locator(`[data-marquee-id="${ids[6]}"]`).click({ button: "right" });
  entries = (await menuLabels(page)).map((l) => l[0]);
  check(entries.includes("标为留") && !entries.includes("清除审片标记"), `unmarked photo menu ${JSON.stringify(entries)}`);
  await page.keyboard.press("Escape");
  await undoGridMarks(page, ids.slice(14, 17));
  // The stamp, light and dark: a fresh mark for each picture, held 170 ms
  // into its run (it fades out after).
  let next = 7;
  releaseStamps = await holdTimers(page, STAMP_MS);
  await screenshot(page, "review-stamp", {
    settle: false,
    before: async () => {
      const id = ids[next];
      await page.locator(`[data-marquee-id="${id}"]`).click();
      await page.keyboard.press(next % 2 ? "x" : "m");
      next++;
      const stamp = `[data-marquee-id="${id}"] [data-testid="cull-stamp"]`;
      await page.waitForSelector(stamp);
      await holdAnimations(page, stamp, 170);
    },
  });
  await releaseStamps();
  // In the viewer, a verdict key stamps the photo and walks on to the next.
  await page.locator(`[data-marquee-id="${ids[12]}"]`).click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"] [data-testid="cull-panel"]');
  const shownIndex = () => page.locator('[data-testid="viewer-index"]').innerText();
  // Review mode's header: the way back on the left, the progress and the range on the right.
  check((await page.locator('[data-testid="viewer-close"]').innerText()) === "返回图库", "no way back to the library in the header");
  await waitForText(page, '[data-testid="viewer-review-progress"]', `已审 3 / ${PHOTOS + 3}所有项目`);
  const order = await ok(page, "assets_ids", { request: { scope: { kind: "all" }, sort: "name", direction: "asc", search: null } });
  check((await shownIndex()) === `${order.indexOf(ids[12]) + 1} / ${PHOTOS + 3}`, `the viewer counts "${await shownIndex()}"`);
  const before = await shownIndex();
  releaseStamps = await holdTimers(page, STAMP_MS);
  await page.keyboard.press("x");
  await page.waitForSelector('[data-testid="viewer-stage"] [data-testid="cull-stamp"]');
  await waitInPage(page, "the viewer to walk on", (b) => document.querySelector('[data-testid="viewer-index"]')?.textContent !== b, before);
  await releaseStamps();
  // The header shows while the pointer moves (and stays for the pictures).
  const releaseChrome = await holdTimers(page, CHROME_HIDE_MS);
  const showChrome = async () => {
    await page.mouse.move(600, 300);
    await page.mouse.move(620, 320);
    await page.waitForSelector('[data-testid="viewer"][data-chrome="shown"]');
  };
  await screenshot(page, "review-viewer", {
    before: async () => {
      const at = await shownIndex();
      await page.keyboard.press("ArrowRight");
      await waitInPage(page, "the next photo", (b) => document.querySelector('[data-testid="viewer-index"]')?.textContent !== b, at);
      await showChrome();
    },
  });
  await englishScreenshots(page, shots, "review-viewer", undefined, {
    before: async () => {
      await showChrome();
      check(
        (await page.locator('[data-testid="viewer-close"]').innerText()) === "Back to library" &&
          /^Reviewed \d+ \/ \d+\s*All items$/.test(await page.locator('[data-testid="viewer-review-progress"]').innerText()),
        "the review header kept its Chinese texts in English",
      );
    },
  });
  await releaseChrome();
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="viewer"]', { state: "detached" });
  await until("the mark in the viewer to be written (2 rejected)", async () =>
    (await ok(page, "cull_stats", { scope: { kind: "all" } })).reject === 2,
  );
  // The last unreviewed photo marked in the viewer ends the pass: the completion screen.
  const open = await ok(page, "assets_ids", {
    request: { scope: { kind: "all" }, sort: "name", direction: "asc", search: null, filters: { cullStates: ["unreviewed"] } },
  });
  await ok(page, "assets_set_cull", { assetIds: open.filter((id) => id !== ids[20]), state: "keep" });
  await page.locator(`[data-marquee-id="${ids[20]}"]`).click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"] [data-testid="cull-panel"]');
  await idle(page);
  await page.keyboard.press("p");
  await page.waitForSelector('[data-testid="cull-complete"]');
  await screenshot(page, "review-complete");
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="viewer"]', { state: "detached" });
  // Outside review mode the verdict keys do nothing.
  await page.keyboard.press("Control+Shift+C");
  await page.locator(`[data-marquee-id="${ids[10]}"]`).click();
  await page.keyboard.press("x");
  await idle(page);
  check((await ok(page, "cull_stats", { scope: { kind: "all" } })).reject === 2, "a verdict key outside review mode marked");

  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await context.close();
  await stopServe(server);
  console.log("views: ok");
}

await runTest(main);
