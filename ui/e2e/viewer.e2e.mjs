// Browser test of the viewer and the shell's file actions against the real
// `tavrin --serve`: Space opens the selected photo at 2048 px, the arrows walk
// and preload the neighbours, Escape and Space close, zoom keys and the
// auto-hiding chrome, face boxes, a Live Photo's motion; a playable video seeks
// with Shift and an unplayable one offers the system player; the heart counts a
// favourite; Ctrl+Backspace
// previews the Trash (a Live pair's note, a missing file blocking the set),
// moves a photo into the freedesktop Trash and Ctrl+Z brings it back.
// Screenshots of the viewer and the Trash dialog, light and dark.
//
//   node e2e/viewer.e2e.mjs <path to tavrin> [folder for the screenshots]

import { existsSync, mkdirSync, readdirSync, rmSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, TOAST_MS, check, englishScreenshots, holdTimers, idle, indexFolder, invoke, launchBrowser, privateHome,
  recordCommands, routeNow, runTest, screenshots, serve, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";
import { ffmpeg, makeClip, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("viewer.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const PHOTOS = 6;
// The viewer's chrome hides this long after the pointer last armed it; a
// movement within the re-arm time of the last arm does not arm it again.
const CHROME_HIDE_MS = 2400;
const CHROME_REARM_MS = 300;

const { work, env } = privateHome("tavrin-viewer-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });

// Photos newest first, then a Live pair, a playable clip and an AVI the web
// view cannot play; the modification times fix the order of the grid.
function makeLibrary() {
  makePhotos(library, PHOTOS, { size: "1600x1200", quality: 4 });
  ffmpeg(["-f", "lavfi", "-i", "smptebars=size=1200x900", "-frames:v", "1", "-q:v", "4", join(library, "LIVE_0001.jpg")]);
  makeClip(join(library, "LIVE_0001.MOV"), { seconds: 2, format: "mov" });
  makeClip(join(library, "clip.mp4"), { seconds: 3 });
  ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg4", join(library, "old.avi")]);
  const base = Date.UTC(2024, 4, 1) / 1000;
  const order = [
    ...Array.from({ length: PHOTOS }, (_, i) => `IMG_${String(i + 1).padStart(4, "0")}.jpg`),
    "LIVE_0001.jpg",
    "clip.mp4",
    "old.avi",
  ];
  order.forEach((name, i) => utimesSync(join(library, name), base - i * 3600, base - i * 3600));
  utimesSync(join(library, "LIVE_0001.MOV"), base - PHOTOS * 3600, base - PHOTOS * 3600);
}

const screenshot = (page, name) => screenshots(page, shots, name);

const tile = (page, filename) => page.locator('[data-testid="photo-tile"]', { has: page.locator(".tile-caption", { hasText: filename }) });
const indexText = (page) => page.locator('[data-testid="viewer-index"]').innerText();
const viewerOpen = async (page) => (await page.locator('[data-testid="viewer"]').count()) > 0;
const toasts = (page) => page.locator('[data-testid="toast"] .toast-message').allInnerTexts();

async function openGrid(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"] img');
}

async function imageLoaded(page) {
  await waitInPage(page, "the viewer's image", () => {
    const img = document.querySelector('[data-testid="viewer-image"]');
    return img && img.complete && img.naturalWidth > 0 && !document.querySelector('[data-testid="viewer-loading"]');
  });
  return page.locator('[data-testid="viewer-image"]').getAttribute("src");
}

async function viewerTests(page, total, ids) {
  const large = [];
  page.on("request", (r) => {
    const m = new URL(r.url()).pathname.match(/^\/thumb\/2048\/(\d+)$/);
    if (m) large.push(Number(m[1]));
  });

  // Space opens the clicked photo at 2048 px.
  await tile(page, "IMG_0001.jpg").click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"]');
  check((await indexText(page)) === `1 / ${total}`, `index ${await indexText(page)}`);
  const src = await imageLoaded(page);
  check(new RegExp(`^/thumb/2048/${ids[0]}\\?`).test(src), `viewer image ${src}`);

  // → walks; the neighbours' large images are asked for.
  await page.keyboard.press("ArrowRight");
  await page.waitForFunction((t) => document.querySelector('[data-testid="viewer-index"]')?.textContent === t, `2 / ${total}`);
  await imageLoaded(page);
  await until(`the neighbours' preloads (asked so far: ${JSON.stringify(large)} of ${ids})`, () =>
    large.includes(ids[0]) && large.includes(ids[2]),
  );

  // Escape closes; Space reopens on the photo walked to; Space on a photo closes.
  await page.keyboard.press("Escape");
  check(!(await viewerOpen(page)), "Escape did not close the viewer");
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"]');
  check((await indexText(page)) === `2 / ${total}`, `reopened at ${await indexText(page)}`);
  await page.keyboard.press("Space");
  check(!(await viewerOpen(page)), "Space on a photo did not close the viewer");

  // Zoom: the side arrows go at 125 %, come back with 0; zoom stops at 400 %.
  await page.keyboard.press("Space");
  await imageLoaded(page);
  check((await page.locator('[data-testid="viewer-prev"]').count()) === 1, "no side arrows at 100 %");
  await page.keyboard.press("=");
  check((await page.locator('[data-testid="viewer-zoom"]').innerText()) === "125%", "zoom after +");
  check((await page.locator('[data-testid="viewer-prev"]').count()) === 0, "side arrows shown while zoomed");
  await page.keyboard.press("0");
  check((await page.locator('[data-testid="viewer-next"]').count()) === 1, "0 did not bring the arrows back");
  for (let i = 0; i < 10; i++) await page.keyboard.press("=");
  check((await page.locator('[data-testid="viewer-zoom"]').innerText()) === "400%", "zoom passed 400 %");
  await page.keyboard.press("0");

  // Face boxes over the photo (the face index is stood in for by a routed
  // answer): one named, one unassigned at the top edge with its label inside.
  await routeNow(page, "**/ipc/faces_for_asset", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({
        ok: true,
        result: [
          { id: 1, personId: 4, personName: "小林", confidence: 0.98, rect: { x: 0.3, y: 0.3, width: 0.16, height: 0.22 } },
          { id: 2, personId: null, personName: null, confidence: 0.9, rect: { x: 0.8, y: 0.005, width: 0.3, height: 0.2 } },
        ],
      }),
    }),
  );
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowLeft");
  await page.waitForSelector('[data-testid="face-box"]');
  check((await page.locator('[data-testid="viewer-faces-button"]').innerText()) === "人脸 · 2", "faces button");
  const labels = await page.locator('[data-testid="face-label"]').allInnerTexts();
  check(JSON.stringify(labels) === JSON.stringify(["小林", "未整理人脸"]), `face labels ${labels}`);
  const inside = await page.$$eval('[data-testid="face-box"]', (boxes) => {
    const overlay = document.querySelector('[data-testid="face-overlay"]').getBoundingClientRect();
    return boxes.every((b) => b.getBoundingClientRect().right <= overlay.right + 0.5);
  });
  check(inside, "a face box spills past the photo");

  // The chrome fades 2.4 s after the movement that armed it: never sooner
  // than that less the re-arm time after the last movement (timed by the page).
  // It is hidden first (no movement since the viewer opened), so that what the
  // page notes from the movement on is the movement's doing.
  await waitInPage(page, "the chrome to hide", () => document.querySelector('[data-testid="viewer"]')?.dataset.chrome === "hidden");
  await page.evaluate(() => {
    window.__chrome = { moved: 0, shown: 0, hidden: 0 };
    addEventListener("mousemove", () => (window.__chrome.moved = performance.now()), { capture: true });
    const viewer = document.querySelector('[data-testid="viewer"]');
    new MutationObserver(() => {
      const c = window.__chrome;
      if (viewer.dataset.chrome === "shown" && c.moved && !c.shown) c.shown = performance.now();
      if (viewer.dataset.chrome === "hidden" && c.shown && !c.hidden) c.hidden = performance.now();
    }).observe(viewer, { attributes: true, attributeFilter: ["data-chrome"] });
  });
  await page.mouse.move(400, 400);
  await page.mouse.move(420, 410);
  await waitInPage(page, "the chrome to show and hide again", () => window.__chrome.hidden > 0);
  const chrome = await page.evaluate(() => window.__chrome);
  check(
    chrome.hidden - chrome.moved >= CHROME_HIDE_MS - CHROME_REARM_MS,
    `the chrome hid ${Math.round(chrome.hidden - chrome.moved)} ms after the last movement`,
  );
  // For the pictures the chrome stays until they are taken.
  const releaseChrome = await holdTimers(page, CHROME_HIDE_MS);
  await page.mouse.move(600, 300);
  await waitInPage(page, "the chrome to show again", () => document.querySelector('[data-testid="viewer"]')?.dataset.chrome === "shown");
  await screenshot(page, "viewer-photo");
  await englishScreenshots(page, shots, "viewer-photo");
  await releaseChrome();
  await page.keyboard.press("Escape");
  await page.unroute("**/ipc/faces_for_asset");

  // A Live Photo plays its motion from /live/ when its badge is pressed.
  await tile(page, "LIVE_0001.jpg").click();
  await page.keyboard.press("Space");
  await imageLoaded(page);
  await page.locator(".viewer-live-badge").click();
  await page.waitForSelector('[data-testid="viewer-live"]');
  const live = await page.locator('[data-testid="viewer-live"]').getAttribute("src");
  check(/^\/live\/\d+\?/.test(live), `Live motion from ${live}`);
  // The badge is read in the frame that sees the motion play (it loops: see
  // the settings above).
  const playing = await waitInPage(page, "the Live motion to play", () =>
    document.querySelector('[data-testid="viewer-live"]')?.currentTime > 0.2 && document.querySelector(".viewer-live-badge")?.textContent,
  );
  check((await playing.jsonValue()) === "正在播放实况", "Live badge while playing");
  await page.keyboard.press("Escape");

  // A playable video: Shift+← at the start stays at 0, and does not walk.
  await tile(page, "clip.mp4").click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer-video"]');
  await waitInPage(page, "the video's metadata", () => document.querySelector('[data-testid="viewer-video"]')?.readyState >= 1, null);
  const before = await indexText(page);
  await page.keyboard.press("Shift+ArrowLeft");
  const at = await page.$eval('[data-testid="viewer-video"]', (v) => v.currentTime);
  check(at === 0 && (await indexText(page)) === before, `Shift+← on a video: ${at} s, ${await indexText(page)}`);
  await page.keyboard.press("Shift+ArrowRight");
  const later = await page.$eval('[data-testid="viewer-video"]', (v) => [v.currentTime, v.duration]);
  check(later[0] > 0 && later[0] <= later[1], `Shift+→ on a video: ${later}`);
  await page.keyboard.press("Escape");

  // The AVI is not loaded: the panel offers the system player.
  await tile(page, "old.avi").click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer-video-panel"]');
  const panel = await page.locator('[data-testid="viewer-video-panel"]').innerText();
  check(panel.includes("这个视频无法在应用内播放") && panel.includes("用系统播放器打开"), `panel: ${panel}`);
  check((await page.locator('[data-testid="viewer"] video').count()) === 0, "the unplayable video was loaded");
  await page.mouse.move(500, 500);
  await screenshot(page, "viewer-video-unplayable");
  await page.keyboard.press("Escape");
}

async function favouriteTest(page) {
  const before = (await invoke(page, "library_stats")).favorites ?? 0;
  const heart = tile(page, "IMG_0003.jpg").locator(".tile-heart");
  await tile(page, "IMG_0003.jpg").hover();
  await heart.click();
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="photo-tile"]')].some((t) => t.querySelector(".tile-heart-on")),
  );
  const after = (await invoke(page, "library_stats")).favorites ?? 0;
  check(after === before + 1, `favourites ${before} → ${after}`);
}

function inTrash(name) {
  // The library sits on the same volume as the home folder: the home Trash.
  const files = join(env.XDG_DATA_HOME, "Trash", "files");
  return existsSync(files) && readdirSync(files).includes(name);
}

async function trashTests(page) {
  const recorded = recordCommands(page);
  const undos = () => recorded.filter((s) => s.command === "trash_undo").length;

  // A Live pair goes as two files, with its note.
  await tile(page, "LIVE_0001.jpg").click();
  await page.keyboard.press("Control+Backspace");
  await page.waitForSelector('[data-testid="trash-summary"]');
  const dialog = page.getByRole("dialog");
  check((await dialog.locator(".modal-title").innerText()) === "移到废纸篓", "Trash dialog title");
  check((await dialog.locator(".modal-description").innerText()) === "不会直接删除，稍后仍可从废纸篓还原。", "description");
  const summary = await page.locator('[data-testid="trash-summary"]').innerText();
  check(/^1 张照片\s*2 个文件 · /.test(summary), `Live summary: ${summary}`);
  check((await page.locator('[data-testid="trash-live-note"]').count()) === 1, "no Live note");
  await screenshot(page, "trash-dialog");
  await page.keyboard.press("Escape");
  check((await page.getByRole("dialog").count()) === 0, "Escape did not close the Trash dialog");

  // A photo and a video: each counted by its kind, in both languages.
  await tile(page, "IMG_0001.jpg").click();
  await tile(page, "clip.mp4").click({ modifiers: ["Control"] });
  await page.keyboard.press("Control+Backspace");
  await page.waitForSelector('[data-testid="trash-summary"]');
  const kinds = await page.getByTestId("trash-count").innerText();
  check(kinds === "1 张照片、1 个视频", `the summary of a photo and a video: ${kinds}`);
  await englishScreenshots(page, shots, "trash-dialog-kinds", undefined, {
    before: async () => {
      const english = await page.getByTestId("trash-count").innerText();
      check(english === "1 photo and 1 video", `the English summary of a photo and a video: ${english}`);
    },
  });
  await screenshot(page, "trash-dialog-kinds");
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });

  // A file gone behind the library's back blocks the whole set.
  rmSync(join(library, "IMG_0006.jpg"));
  await tile(page, "IMG_0005.jpg").click();
  await tile(page, "IMG_0006.jpg").click({ modifiers: ["Control"] });
  await page.keyboard.press("Control+Backspace");
  await page.waitForSelector('[data-testid="trash-blocked"]');
  check(await page.locator('[data-testid="trash-confirm"]').isDisabled(), "a blocked item left the button on");
  await page.keyboard.press("Escape");

  // One photo to the Trash, and back with Ctrl+Z; the sidebar's count follows both.
  const original = join(library, "IMG_0004.jpg");
  const allCount = page.locator(".side-row", { has: page.locator(".side-label", { hasText: /^所有项目$/ }) }).locator(".side-count");
  const countNow = async () => Number((await allCount.innerText()).replace(/\D/g, ""));
  const countBefore = await countNow();
  check(countBefore > 0, "the sidebar shows no count of all items");
  const countIs = (n, what) => until(`the sidebar to count ${n} items ${what}`, async () => (await countNow()) === n);
  await tile(page, "IMG_0004.jpg").click();
  await page.keyboard.press("Control+Backspace");
  await page.waitForSelector('[data-testid="trash-summary"]');
  // The toasts stay until they have been read.
  let releaseToasts = await holdTimers(page, TOAST_MS);
  await page.locator('[data-testid="trash-confirm"]').click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="toast"] .toast-message')].some((t) => t.textContent.startsWith("已移入废纸篓")),
  );
  const done = (await toasts(page)).find((t) => t.startsWith("已移入废纸篓"));
  check(/^已移入废纸篓 1 项（\d+(\.\d)? [KM]?B）$/.test(done), `toast ${done}`);
  await releaseToasts();
  check(!existsSync(original) && inTrash("IMG_0004.jpg"), "the photo is not in the Trash");
  await page.waitForFunction(() => ![...document.querySelectorAll(".tile-caption")].some((c) => c.textContent === "IMG_0004.jpg"));
  await countIs(countBefore - 1, "after the Trash");

  // Ctrl+Shift+Z is not undo; a held Ctrl+Z undoes once.
  await page.locator('[data-testid="photo-grid"]').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+Shift+Z");
  await idle(page);
  check(undos() === 0, "Ctrl+Shift+Z undid");
  releaseToasts = await holdTimers(page, TOAST_MS);
  await page.keyboard.down("Control");
  await page.keyboard.down("z");
  await page.keyboard.down("z");
  await page.keyboard.down("z");
  await page.keyboard.up("z");
  await page.keyboard.up("Control");
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="toast"] .toast-message')].some((t) => t.textContent === "已还原 1 个文件"),
  );
  await releaseToasts();
  check(existsSync(original) && !inTrash("IMG_0004.jpg"), "the photo did not come back");
  await idle(page);
  check(undos() === 1, `held Ctrl+Z sent ${undos()} undos`);
  await page.waitForSelector('[data-testid="photo-tile"] >> text=IMG_0004.jpg');
  await countIs(countBefore, "after the undo");
  // Nothing left to undo.
  await page.keyboard.press("Control+z");
  await idle(page);
  check(undos() === 1, "a second Ctrl+Z undid again");
}

async function main() {
  makeLibrary();
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, CHROMIUM_ARGS, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });

  await page.goto(server.url);
  await indexFolder(page, library);
  // The files carry no date of their own: the grid follows their files' times.
  // The Live motion loops, so that it still plays whenever the test looks.
  await invoke(page, "settings_patch", { patch: { "browse.sort": "mtime", "preview.live.loop": true } });
  await openGrid(page);
  const total = await page.locator('[data-testid="photo-tile"]').count();
  const ids = await page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => Number(e.dataset.marqueeId)));
  const names = await page.locator(".tile-caption").allInnerTexts();
  check(total === PHOTOS + 3, `${total} tiles: ${names}`);
  check(names[0] === "IMG_0001.jpg", `grid order ${names}`);

  await viewerTests(page, total, ids);
  await favouriteTest(page);
  await trashTests(page);
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  await stopServe(server);
  console.log(`viewer, favourites and Trash passed over ${total} items; screenshots in ${shots}`);
}

await runTest(main);
