// Browser test of the shared actions, the list and gallery views and review
// marks in the grid, against the real `tavrin --serve`: the context menu of a
// photo (entries, key texts, a rebinding, placement, Escape), the list (sorting,
// columns, sideways scrolling, an offline row), the gallery (stage, counter,
// next button, paging from the strip, no face lookups for videos or offline
// photos), and a review mark (badge, stamp, the move to the next photo, the
// review entries of the menu, a mark in the viewer). Screenshots light and dark land in the given folder.
//
//   node e2e/views.e2e.mjs <path to tavrin> [folder for the screenshots]

import { readdirSync, renameSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, englishScreenshots, holdAnimations, idle, invoke, launchBrowser, privateHome, recordCommands, runTest,
  scanLibrary, screenshots, serve, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";
import { makeClip, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("views.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const PHOTOS = 150;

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
  check(labels[4][1] === "⌘⌫", `trash key text ${JSON.stringify(labels[4])}`);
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
  await firstTile.click({ button: "right" });
  await page.waitForSelector('[role="menu"]');
  await waitInPage(page, `the rebound key text (the menu reads ${JSON.stringify(await menuLabels(page))})`, () =>
    document.querySelectorAll('[role="menu"] [role="menuitem"]')[4]?.querySelector(".context-menu-shortcut")?.textContent === "⌘⇧D",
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

  // --- review in the grid ------------------------------------------------------------
  await setView(page, "grid");
  await page.waitForSelector('[data-testid="photo-tile"] img');
  await page.keyboard.press("Control+Shift+C");
  // Review mode (its bar above the grid) reloads the page of rows.
  await page.getByTestId("cull-bar").waitFor();
  await idle(page);
  await waitInPage(page, "the rows in review mode", () => document.querySelectorAll('[data-testid="photo-tile"]').length > 20);
  const ids = await page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
  await page.locator(`[data-marquee-id="${ids[4]}"]`).click();
  await page.keyboard.press("p");
  await page.waitForSelector(`[data-marquee-id="${ids[4]}"] [data-testid="cull-stamp"]`);
  await page.waitForSelector(`[data-marquee-id="${ids[4]}"] [data-testid="cull-badge"][data-state="keep"]`);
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
  // The stamp, light and dark: a fresh mark for each picture, held 170 ms
  // into its run (it fades out after).
  let next = 7;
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
  // In the viewer, a verdict key stamps the photo and walks on to the next.
  await page.locator(`[data-marquee-id="${ids[12]}"]`).click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"] [data-testid="cull-panel"]');
  const shownIndex = () => page.locator('[data-testid="viewer-index"]').innerText();
  const before = await shownIndex();
  await page.keyboard.press("x");
  await page.waitForSelector('[data-testid="viewer-stage"] [data-testid="cull-stamp"]');
  await waitInPage(page, "the viewer to walk on", (b) => document.querySelector('[data-testid="viewer-index"]')?.textContent !== b, before);
  await screenshot(page, "review-viewer", {
    before: async () => {
      const at = await shownIndex();
      await page.keyboard.press("ArrowRight");
      await waitInPage(page, "the next photo", (b) => document.querySelector('[data-testid="viewer-index"]')?.textContent !== b, at);
    },
  });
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
