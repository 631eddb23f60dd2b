// Browser test of the workbench's duplicates mode against the real
// `tavrin --serve`: two identical files become one group, a click keeps one,
// the confirmed Trash moves the copy into the Trash folder and the tray's undo
// brings it back; the browser killed right after the confirmation leaves every
// file whole and a new page shows what is on disk; a photo kept in one group is
// protected in another; the comparison blinks, zooms both photos together and
// keeps the detail under the centre when A changes proportions. Screenshots of
// a decided group card, light and dark, land in the given folder.
//
//   node e2e/dedupe.e2e.mjs <path to tavrin> [folder for the screenshots]

import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, browserPid, check, connectionsClosed, englishScreenshots, invoke, killTree, launchBrowser, privateHome,
  recordCommands, runTest, screenshots, serve, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";
import { ffmpeg, makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("dedupe.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };

const { work, env } = privateHome("tavrin-dedupe-");
const library = join(work, "library");
const A = join(library, "IMG_0001.jpg");
const B = join(library, "copies", "IMG_0001.jpg");
const C = join(library, "wide", "IMG_0001_wide.jpg");
const trashFiles = join(env.XDG_DATA_HOME, "Trash", "files");

let context = null;
const problems = [];
const ok = invoke;

const sha = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, String(name)))
    .filter((p) => statSync(p).isFile());
}

async function scan(page) {
  await ok(page, "scan_start", { channel: { channelId: 424242 } });
  await until("the scan", async () => !(await ok(page, "scan_status")).running, { timeout: 120000, every: 200 });
}

async function openPage(url, dir = work) {
  const b = await launchBrowser(chromium, dir, CHROMIUM_ARGS, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  context = b.context;
  const page = b.page;
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"], [data-testid="home"]');
  return page;
}

async function openDuplicates(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  await page.click('[data-testid="mode-dedupe"]');
  await page.waitForSelector('[data-testid="dedupe-panel"]');
  await waitInPage(page, "the duplicates list", () => !document.querySelector(".dd-list .dd-spin"));
}

async function analyze(page, groups) {
  await page.click('[data-testid="dedupe-analyze"]');
  await page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="dedupe-group"]').length === n && !!document.querySelector('[data-testid="dedupe-analyze"]'),
    groups,
    { timeout: 60000 },
  );
}

const groupStates = (page) =>
  page.$$eval('[data-testid="dedupe-group-state"]', (els) => els.map((e) => e.textContent));
const text = (page, id) => page.locator(`[data-testid="${id}"]`).first().textContent();

const screenshotCard = (page, name) => screenshots(page, shots, name);

// Under each photo of the strip its name alone: no second letter beside the
// photo's own A or B (the button that puts it on the A side shows an arrow).
async function stripLabels(page) {
  const feet = await page.$$eval('[data-testid="dedupe-strip-tile"]', (els) =>
    els.map((e) => [e.querySelector(".dd-strip-foot")?.innerText.trim(), e.querySelector(".dd-strip-name")?.textContent]),
  );
  check(feet.every(([foot, name]) => foot === name), `the strip's photos read ${JSON.stringify(feet)}`);
}

// Both copies of the content are whole files, each either in the library or in the Trash.
function checkWhole(content, label) {
  const copies = [...filesBelow(library), ...filesBelow(trashFiles)].filter((p) => sha(p) === content);
  check(copies.length === 2, `${label}: ${copies.length} whole copies of the photo (${copies.join(", ")})`);
  check(existsSync(A) || existsSync(B), `${label}: no copy left in the library`);
  const stray = filesBelow(library).filter((p) => !/\.jpg$/.test(p));
  check(stray.length === 0, `${label}: stray files in the library: ${stray.join(", ")}`);
}

async function main() {
  mkdirSync(join(library, "copies"), { recursive: true });
  makePhoto(A, { size: "640x480", taken: "2023:07:14 09:30:00" });
  copyFileSync(A, B);
  const content = sha(A);

  const server = await serve(exe, env);
  const url = server.url;
  let page = await openPage(url);
  await ok(page, "roots_add", { path: library });
  await scan(page);

  // --- two identical files: one group, decided, trashed and restored -----------------
  await openDuplicates(page);
  check((await text(page, "dedupe-empty")).includes("还没有算过指纹。先点「查找重复照片」开始。"), "empty state before the analysis");
  await analyze(page, 1);
  check(JSON.stringify(await groupStates(page)) === JSON.stringify(["未处理"]), `states ${await groupStates(page)}`);
  check((await text(page, "dedupe-tray-scope")) === "还没有要删的照片", "tray before a decision");

  const tiles = page.locator('[data-testid="dedupe-tile"]');
  const keptPath = await tiles.nth(0).locator(".dd-path").textContent();
  const copyPath = keptPath === A ? B : A;
  await tiles.nth(0).click();
  check(JSON.stringify(await groupStates(page)) === JSON.stringify(["留 1 · 删 1"]), `after a click: ${await groupStates(page)}`);
  const scope = await text(page, "dedupe-tray-scope");
  check(scope.startsWith("只删你处理过的 1 组里的 1 张 · "), `tray: ${scope}`);
  check((await tiles.nth(1).getAttribute("data-role")) === "trash", "the other copy is to be trashed");
  await page.mouse.move(5, 5);
  await screenshotCard(page, "dedupe-decided");

  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const summary = await text(page, "dedupe-confirm-summary");
  // Two plain photos: no motion file goes, and the summary says none.
  check(summary.startsWith("将 1 项移入废纸篓，共 "), `confirmation: ${summary}`);
  check(existsSync(copyPath), "nothing moves before the confirmation");
  await page.click('[data-testid="dedupe-confirm-action"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]', { state: "detached" });
  await page.waitForSelector('[data-testid="dedupe-undo"]');
  check(!existsSync(copyPath), "the copy left the library");
  check(existsSync(keptPath) && sha(keptPath) === content, "the kept photo stays whole");
  const trashed = filesBelow(trashFiles).filter((p) => sha(p) === content);
  check(trashed.length === 1, `the copy is in the Trash (${filesBelow(trashFiles).join(", ")})`);
  check((await page.locator('[data-testid="dedupe-group"]').count()) === 0, "the group is gone after the Trash");

  await page.click('[data-testid="dedupe-undo"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedupe-group"]').length === 1, null);
  check(existsSync(copyPath) && sha(copyPath) === content, "the undo put the copy back whole");
  check(filesBelow(trashFiles).length === 0, "the Trash is empty again");
  check(JSON.stringify(await groupStates(page)) === JSON.stringify(["未处理"]), `after the undo: ${await groupStates(page)}`);

  // --- the browser killed right after confirming the Trash ------------------------------
  await page.locator('[data-testid="dedupe-tile"]').nth(0).click();
  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const killTarget = browserPid(work);
  // Killed as soon as the request has left the page, before any answer.
  const leaving = page.waitForRequest((q) => new URL(q.url()).pathname === "/ipc/dedupe_trash");
  await page.click('[data-testid="dedupe-confirm-action"]', { noWaitAfter: true });
  await leaving;
  await killTree(killTarget);
  context = null;
  // The server finishes (or refuses) the batch on its own: a request already
  // on its way is served before the files are looked at.
  await connectionsClosed(url);
  const second = join(work, "second");
  mkdirSync(second, { recursive: true });
  page = await openPage(url, second);
  await until("the Trash to settle", async () => (await ok(page, "plan_busy")) === false);
  checkWhole(content, "after the kill");
  const inTrash = filesBelow(trashFiles).length;
  console.log(`after the kill: ${inTrash ? "the copy went to the Trash" : "nothing was moved"}`);
  await openDuplicates(page);
  const groupsNow = await page.locator('[data-testid="dedupe-group"]').count();
  check(groupsNow === (inTrash === 0 ? 1 : 0), `the new page shows ${groupsNow} groups with ${inTrash} files in the Trash`);
  if (inTrash > 0) {
    await page.click('[data-testid="dedupe-undo"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedupe-group"]').length === 1, null);
  }
  check(existsSync(A) && existsSync(B) && sha(A) === content && sha(B) === content, "both copies are back after the kill");

  // --- a photo kept in one group is protected in the other ------------------------------
  // The same picture squeezed to other proportions: visually similar to the
  // pair, so the pair's first copy is in both groups.
  mkdirSync(join(library, "wide"), { recursive: true });
  ffmpeg(["-i", A, "-vf", "scale=640:320", "-q:v", "3", C]);
  await scan(page);
  await openDuplicates(page);
  await analyze(page, 2);
  const cards = page.locator('[data-testid="dedupe-group"]');
  const exactCard = page.locator('[data-testid="dedupe-group"][data-key^="exact:"]');
  const similarCard = page.locator('[data-testid="dedupe-group"][data-key^="similar:"]');
  check((await cards.count()) === 2 && (await similarCard.count()) === 1, "an exact and a similar group");
  const similarIds = await similarCard.locator('[data-testid="dedupe-tile"]').evaluateAll((els) => els.map((e) => e.dataset.id));
  const exactIds = await exactCard.locator('[data-testid="dedupe-tile"]').evaluateAll((els) => els.map((e) => e.dataset.id));
  const shared = similarIds.find((id) => exactIds.includes(id));
  const wide = similarIds.find((id) => id !== shared);
  const other = exactIds.find((id) => id !== shared);
  check(shared && wide && other, `groups ${exactIds} / ${similarIds}`);
  await exactCard.locator(`[data-testid="dedupe-tile"][data-id="${shared}"]`).click();
  await similarCard.locator(`[data-testid="dedupe-tile"][data-id="${wide}"]`).click();
  const guarded = similarCard.locator(`[data-testid="dedupe-tile"][data-id="${shared}"]`);
  check((await guarded.getAttribute("data-role")) === "protected", "the kept photo is protected in the other group");
  check((await guarded.textContent()).includes("已在别处保留"), "the protected badge");
  const sent = recordCommands(page);
  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const asked = sent.find((s) => s.command === "dedupe_trash_preview");
  check(asked && JSON.stringify(asked.args.assetIds) === JSON.stringify([Number(other)]), `preview asked for ${JSON.stringify(asked?.args)}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="dedupe-confirm"]', { state: "detached" });
  check(await page.locator('[data-testid="workbench"]').isVisible(), "Escape closed only the confirmation");

  // --- the comparison ---------------------------------------------------------------------
  await similarCard.locator('[data-testid="dedupe-compare"]').click();
  await page.waitForSelector('[data-testid="dedupe-compare-view"][data-mode="side"]');
  await page.click('[data-testid="dedupe-mode-blink"]');
  // The page notes each change of the photo shown, with its own clock.
  await page.evaluate(() => {
    const stack = document.querySelector('[data-testid="dedupe-stack"]');
    window.__blinks = [];
    new MutationObserver(() => window.__blinks.push(performance.now())).observe(stack, {
      attributes: true,
      attributeFilter: ["data-shown"],
    });
  });
  const shown = (which) =>
    waitInPage(page, `the blink to show ${which}`, (w) => document.querySelector('[data-testid="dedupe-stack"]')?.getAttribute("data-shown") === w, which);
  for (const which of ["a", "b", "a", "b"]) await shown(which);
  await page.click('[data-testid="dedupe-blink-pause"]');
  const held = await page.getAttribute('[data-testid="dedupe-stack"]', "data-shown");
  // Paused, no change comes for three of the periods measured above.
  const { period, pausedAt } = await page.evaluate(() => {
    const b = window.__blinks;
    return { period: (b[b.length - 1] - b[0]) / (b.length - 1), pausedAt: b.length };
  });
  await page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), 3 * period);
  const blinksAfter = await page.evaluate(() => window.__blinks.length);
  check(blinksAfter === pausedAt && (await page.getAttribute('[data-testid="dedupe-stack"]', "data-shown")) === held, "the pause holds the photo");

  await page.click('[data-testid="dedupe-mode-side"]');
  await page.click("text=差异表");
  await page.waitForSelector('[data-testid="dedupe-diff-table"]');
  // The strip names the two photos A and B, each once; A's own "A" button is spent.
  const marks = await page.$$eval('[data-testid="dedupe-strip-tile"]', (els) =>
    els.map((e) => [...e.querySelectorAll(".dd-strip-a")].map((m) => m.textContent).join("")),
  );
  check(JSON.stringify([...marks].sort()) === JSON.stringify(["A", "B"]), `strip marks ${JSON.stringify(marks)}`);
  const aTile = page.locator('[data-testid="dedupe-strip-tile"]').nth(marks.indexOf("A"));
  check(await aTile.locator(".dd-strip-seta").isDisabled(), "the A button of photo A is still offered");
  await stripLabels(page);
  await screenshotCard(page, "dedupe-compare");
  await englishScreenshots(page, shots, "dedupe-compare");
  for (let i = 0; i < 12; i++) await page.click('[aria-label="放大"]');
  check((await text(page, "dedupe-zoom")) === "800%", "zoom stops at 8");
  const transforms = await page.$$eval(".dd-cmp-img", (els) => els.map((e) => e.style.transform));
  check(transforms.length === 2 && transforms[0] === transforms[1] && transforms[0].includes("scale(8)"), `shared zoom: ${transforms}`);
  await page.dblclick('[data-testid="dedupe-stage"]');
  check((await text(page, "dedupe-zoom")) === "100%", "a double click fits again");

  // Single mode at about 3×, panned: the detail under the centre survives the change of A.
  await page.click('[data-testid="dedupe-mode-single"]');
  for (let i = 0; i < 5; i++) await page.click('[aria-label="放大"]');
  const stage = await page.locator('[data-testid="dedupe-stage"]').boundingBox();
  await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
  await page.mouse.down();
  await page.mouse.move(stage.x + stage.width / 2 + 120, stage.y + stage.height / 2 + 60, { steps: 4 });
  await page.mouse.up();
  const underCentre = () =>
    page.evaluate(() => {
      const st = document.querySelector('[data-testid="dedupe-stage"]');
      const img = st.querySelector(".dd-cmp-img");
      const r = st.getBoundingClientRect();
      const box = img.getBoundingClientRect(); // the area, zoomed and panned
      const zoom = box.width / r.width;
      const scale = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);
      const w = img.naturalWidth * scale * zoom;
      const h = img.naturalHeight * scale * zoom;
      const cx = box.left + box.width / 2;
      const cy = box.top + box.height / 2;
      return { id: img.dataset.id, x: 0.5 + (r.left + r.width / 2 - cx) / w, y: 0.5 + (r.top + r.height / 2 - cy) / h, zoom };
    });
  await page.waitForFunction(() => [...document.querySelectorAll(".dd-cmp-img")].every((i) => i.complete && i.naturalWidth > 0));
  const before = await underCentre();
  check(before.zoom > 2.9 && before.zoom < 3.2 && Math.abs(before.x - 0.5) > 0.02, `zoomed and panned: ${JSON.stringify(before)}`);
  const nextTile = page.locator('[data-testid="dedupe-column-tile"]:not(.dd-column-current)').first();
  await nextTile.click();
  await page.waitForFunction((id) => {
    const img = document.querySelector('[data-testid="dedupe-stage"] .dd-cmp-img');
    return img && img.dataset.id !== id && img.complete && img.naturalWidth > 0;
  }, before.id);
  const after = await underCentre();
  check(Math.abs(after.x - before.x) < 0.01 && Math.abs(after.y - before.y) < 0.01, `same detail: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="dedupe-compare-view"]', { state: "detached" });
  check(await page.locator('[data-testid="workbench"]').isVisible(), "Escape closed only the comparison");

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log("dedupe e2e: ok");
}

await runTest(main);
