// Browser test of counts over a library larger than the lists that show it,
// against the real `tavrin --serve`: eight copies of a library of 411 files
// (3,288 in all). The duplicate review lists, of each kind, the 200 groups that
// free the most space; its header, its chips and the confirmation before the
// Trash give the totals of every group found and say plainly that the list is
// cut and how the rest come; the similar filter lists the similar groups
// although more than 200 exact groups come first. The tray counts the groups
// the suggestion decides, and the Trash is told in a toast. After the Trash of
// the suggested copies, every count of the sidebar equals the list it opens.
// Screenshots light and dark, Chinese and English.
//
//   node e2e/counts.e2e.mjs <path to tavrin> [folder for the screenshots]

import { copyFileSync, mkdirSync, readdirSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, checkTextFits, englishScreenshots, homeWithPlaces, idle, invoke, launchBrowser, privateHome, runTest, scanLibrary,
  screenshots, serve, stopServe, testArgs, toast, waitForText, waitInPage,
} from "./harness.mjs";
import { addExif, ffmpeg, makeClip, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("counts.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-counts-e2e-");
const original = join(work, "original");
const library = join(work, "library");
const COPIES = 8;
// One copy: distinct pictures, three of them saved again at another quality
// (the same picture in other bytes: visually similar), and a clip.
const FRAMES = 407;
const RESAVED = 3;
const FILES = FRAMES + RESAVED + 1;
const LISTED = 200;
const CITIES = [
  { lat: 39.9042, lon: 116.4074 },
  { lat: 48.8566, lon: 2.3522 },
  { lat: -33.8688, lon: 151.2093 },
];

const pad = (n, w = 2) => String(n).padStart(w, "0");

// A third of the pictures carry a date and a place, a third a date alone, the
// rest nothing (their file time dates them, in doubt); one of those was last
// written before 1970.
function makeLibrary() {
  makePhotos(original, FRAMES, { size: "96x72" });
  const frames = readdirSync(original).sort();
  frames.forEach((name, i) => {
    if (i % 3 === 2) return;
    const day = new Date(Date.UTC(2019 + (i % 4), i % 12, 1 + (i % 27), 10, i % 60));
    const taken = `${day.getUTCFullYear()}:${pad(day.getUTCMonth() + 1)}:${pad(day.getUTCDate())} 10:${pad(i % 60)}:00`;
    addExif(join(original, name), { taken, ...(i % 3 === 0 ? CITIES[(i / 3) % CITIES.length] : {}) });
  });
  for (let k = 1; k <= RESAVED; k++)
    ffmpeg(["-i", join(original, frames[k * 50]), "-q:v", "25", join(original, `RESAVED_${pad(k, 4)}.jpg`)]);
  makeClip(join(original, "CLIP_0001.mp4"), { seconds: 1, size: "160x120" });
  const old = new Date(Date.UTC(1965, 4, 1));
  utimesSync(join(original, frames[2]), old, old);

  const names = readdirSync(original);
  check(names.length === FILES, `the original holds ${names.length} files`);
  for (let c = 1; c <= COPIES; c++) {
    const folder = join(library, `copy ${c}`);
    mkdirSync(folder, { recursive: true });
    for (const name of names) {
      const from = join(original, name);
      const to = join(folder, name);
      copyFileSync(from, to);
      const { atime, mtime } = statSync(from);
      utimesSync(to, atime, mtime);
    }
  }
}

// The page's byte format (browse/format.ts).
function bytesText(bytes) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = Math.abs(bytes);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}
const digits = (text) => Number(text.replace(/\D+/g, ""));

async function openDuplicates(page) {
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  await page.click('[data-testid="mode-dedupe"]');
  await page.waitForSelector('[data-testid="dedupe-panel"]');
  await waitInPage(page, "the duplicates list", () => !document.querySelector(".dd-list .dd-spin"));
}

// The fingerprints of every file; the panel shows what they found.
async function analyze(page) {
  await page.click('[data-testid="dedupe-analyze"]');
  await waitInPage(
    page,
    "the analysis to end with groups listed",
    () => !!document.querySelector('[data-testid="dedupe-analyze"]') && document.querySelectorAll('[data-testid="dedupe-group"]').length > 0,
    null,
    { timeout: 900000 },
  );
  await idle(page);
}

const tabCount = (page, tab) => page.locator(`[data-testid="dedupe-tab-${tab}"] .dd-tab-count`).innerText().then(digits);

// What the review says of the answer `report`: the totals of every group in
// the header and the chips, and the note that only the largest are listed.
async function reviewGivesTotals(page, report, what) {
  const groups = report.exactGroups + report.similarGroups - report.ignoredGroups;
  const listed = report.groups.length;
  await waitForText(page, '[data-testid="dedupe-read"]', `${groups} 组 · 可省 ${bytesText(report.reclaimableBytes)}`);
  const count = await page.locator('[data-testid="dedupe-head-count"]').innerText();
  check(digits(count) === report.duplicateAssets, `${what}: the header counts ${count} duplicate photos of ${report.duplicateAssets}`);
  const chips = { all: groups, exact: report.exactGroups, similar: report.similarGroups, ignored: report.ignoredGroups };
  for (const [tab, want] of Object.entries(chips)) {
    const shown = await tabCount(page, tab);
    check(shown === want, `${what}: the chip "${tab}" counts ${shown} groups of ${want}`);
  }
  const cut = page.locator('[data-testid="dedupe-cut"]');
  const note = await cut.innerText();
  check(
    note.includes(`${listed} / ${groups} 组`) && note.includes(`各只收可省空间最大的 ${LISTED} 组`) && note.includes("其余的会接着列出"),
    `${what}: the note of the cut list reads ${JSON.stringify(note)}`,
  );
  // Above the cards, where it is read before the list.
  const [noteBox, listBox, firstCard] = await Promise.all([
    cut.boundingBox(),
    page.locator('[data-testid="dedupe-list"]').boundingBox(),
    page.locator('[data-testid="dedupe-group"]').first().boundingBox(),
  ]);
  check(noteBox.y >= listBox.y - 1 && noteBox.y + noteBox.height <= firstCard.y + 1, `${what}: the note stands below the first card`);
  // The cards scroll inside the list; the tray stays in sight below it.
  await inSight(page, '[data-testid="dedupe-tray"]', `${what}: the tray`);
}

// Nothing of the element's content reaches past its sides (a long path is cut in its column).
async function withinItsWidth(page, selector, what) {
  const past = await page.$eval(selector, (el) => el.scrollWidth - el.clientWidth);
  check(past <= 1, `${what} runs ${past} px past its sides`);
}

// The whole element lies inside the window.
async function inSight(page, selector, what) {
  const box = await page.locator(selector).boundingBox();
  check(box && box.y >= 0 && box.y + box.height <= VIEWPORT.height, `${what} lies out of sight at ${JSON.stringify(box)}`);
}

async function duplicates(page) {
  await openDuplicates(page);
  await analyze(page);
  const report = await invoke(page, "dedupe_groups");
  const exactListed = report.groups.filter((g) => g.kind === "exact").length;
  const similarListed = report.groups.filter((g) => g.kind === "similar").length;
  check(report.truncated && exactListed === LISTED, `the answer lists ${exactListed} exact groups (cut: ${report.truncated})`);
  check(report.exactGroups > LISTED && report.similarGroups > 0, `the answer found ${report.exactGroups} exact and ${report.similarGroups} similar groups`);
  check(similarListed === Math.min(LISTED, report.similarGroups), `the answer lists ${similarListed} of ${report.similarGroups} similar groups`);
  check(report.ignoredExactGroups === 0 && report.ignoredSimilarGroups === 0, "ignored groups counted");
  const listed = report.groups.length;
  check((await page.locator('[data-testid="dedupe-group"]').count()) === listed, "the review lists other groups than the answer");
  await reviewGivesTotals(page, report, "the review");
  await checkTextFits(page, "the review of a cut list");
  await screenshots(page, shots, "counts-dedupe-cut");
  await englishScreenshots(page, shots, "counts-dedupe-cut", undefined, {
    before: async () => {
      await waitForText(page, '[data-testid="dedupe-cut"]', /groups are listed/);
      await checkTextFits(page, "the review of a cut list in English");
    },
  });

  // The similar groups free less space than 200 exact groups: the filter
  // lists them all the same.
  await page.click('[data-testid="dedupe-tab-similar"]');
  await waitInPage(
    page,
    "the similar groups",
    (n) => [...document.querySelectorAll('[data-testid="dedupe-group"]')].filter((g) => g.dataset.key.startsWith("similar:")).length === n,
    similarListed,
  );
  check((await page.locator('[data-testid="dedupe-group"][data-key^="exact:"]').count()) === 0, "exact groups under the similar filter");
  check((await tabCount(page, "similar")) === report.similarGroups, "the similar chip");
  await checkTextFits(page, "the similar filter of a cut list");
  await screenshots(page, shots, "counts-dedupe-similar");
  await englishScreenshots(page, shots, "counts-dedupe-similar", undefined, {
    before: () => page.locator('[data-testid="dedupe-group"]').first().waitFor(),
  });
  await page.click('[data-testid="dedupe-tab-all"]');
  await page.locator('[data-testid="dedupe-group"]').first().waitFor();

  // Every listed group as suggested, then the Trash: the tray counts the
  // groups the suggestion decided, beside it being done; the confirmation
  // counts the groups left alone among all of them, the ones not listed too.
  const groups = report.exactGroups + report.similarGroups - report.ignoredGroups;
  await page.click('[data-testid="dedupe-suggest"]');
  await waitForText(page, '[data-testid="dedupe-tray-scope"]', /^只删你处理过的 \d+ 组里的 /);
  await waitForText(page, ".dd-tray-progress", `已处理 ${listed} / ${listed} 组`);
  await waitForText(page, '[data-testid="dedupe-suggest"]', "全部已处理");
  await page.mouse.move(5, 5);
  await screenshots(page, shots, "counts-dedupe-decided");
  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const scope = await page.locator('[data-testid="dedupe-confirm-scope"]').innerText();
  const [decided, untouched] = (/^只包含你处理过的 (\d+) 组；其余 (\d+) 组没有处理，不会被删除。$/.exec(scope) ?? []).slice(1).map(Number);
  check(decided > 0 && decided + untouched === groups, `the confirmation says ${JSON.stringify(scope)} of ${groups} groups`);
  const rest = groups - listed;
  await inSight(page, '[data-testid="dedupe-confirm-summary"]', "the confirmation's summary");
  await inSight(page, '[data-testid="dedupe-confirm-action"]', "the confirmation's button");
  await withinItsWidth(page, '[data-testid="dedupe-confirm"] .dd-confirm-body', "the confirmation");
  const unlisted = await page.locator('[data-testid="dedupe-confirm-unlisted"]').innerText();
  check(unlisted.includes(`${rest} 组`) && unlisted.includes(`${LISTED}`), `the confirmation's note of the cut list: ${JSON.stringify(unlisted)}`);
  await checkTextFits(page, "the confirmation of a cut list");
  await screenshots(page, shots, "counts-dedupe-confirm");
  await englishScreenshots(page, shots, "counts-dedupe-confirm", undefined, {
    before: async () => {
      await waitForText(page, '[data-testid="dedupe-confirm-scope"]', new RegExp(`the other ${untouched} groups`));
      await withinItsWidth(page, '[data-testid="dedupe-confirm"] .dd-confirm-body', "the confirmation in English");
    },
  });

  const summary = await page.locator('[data-testid="dedupe-confirm-summary"]').innerText();
  const count = Number(/^将 (\d+) 项/.exec(summary)?.[1]);
  await page.click('[data-testid="dedupe-confirm-action"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]', { state: "detached", timeout: 600000 });
  // The move is told, with the undo at hand.
  await toast(page, new RegExp(`^已移入废纸篓 ${count} 项（[\\d.]+ (KB|MB)）$`));
  // The next groups come in, counted as before.
  const after = await invoke(page, "dedupe_groups");
  const left = after.exactGroups + after.similarGroups - after.ignoredGroups;
  check(left < groups && after.truncated, `after the Trash the answer finds ${left} groups (cut: ${after.truncated})`);
  await waitForText(page, '[data-testid="dedupe-read"]', `${left} 组 · 可省 ${bytesText(after.reclaimableBytes)}`);
  await reviewGivesTotals(page, after, "the review after the Trash");
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="workbench"]', { state: "detached" });
}

// ---------------------------------------------------------------------------
// The sidebar after the Trash

const sideRow = (page, label) =>
  page.locator(".sidebar button.side-row", { has: page.locator(".side-label", { hasText: new RegExp(`^${label}$`) }) });
const rowCount = async (row) => {
  await row.waitFor();
  const count = row.locator(".side-count");
  return (await count.count()) === 0 ? 0 : digits(await count.innerText());
};

// The number of photos of the list on screen: none when it is empty, else
// what the viewer counts from its first photo.
async function listTotal(page, what) {
  const tiles = page.locator('[data-testid="browser"] [data-testid="photo-tile"]');
  await waitInPage(
    page,
    `the list of ${what}`,
    () => !!document.querySelector('[data-testid="browser"] [data-testid="photo-tile"], [data-testid="browser"] [data-testid="grid-empty"]'),
  );
  await idle(page);
  if ((await tiles.count()) === 0) return 0;
  await tiles.first().click();
  await page.keyboard.press("Space");
  await page.waitForSelector('[data-testid="viewer"]');
  await waitForText(page, '[data-testid="viewer-index"]', /^1 \/ \d+$/);
  const total = digits((await page.locator('[data-testid="viewer-index"]').innerText()).split("/")[1]);
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="viewer"]', { state: "detached" });
  await page.keyboard.press("Escape");
  await page.locator('[data-testid="selection-chip"]').waitFor({ state: "detached" });
  return total;
}

async function rowMatchesList(page, row, what) {
  const count = await rowCount(row);
  await row.click();
  const total = await listTotal(page, what);
  check(count === total, `the sidebar counts ${count} photos in "${what}", whose list holds ${total}`);
  return count;
}

async function sidebarAfterTheTrash(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');
  // The library's lists and its statistics are in (a video is left of its copies).
  for (const label of ["所有项目", "视频"]) await sideRow(page, label).locator(".side-count").waitFor();
  const present = FILES * COPIES - (await invoke(page, "dedupe_trash_recent", { limit: 1 }))[0].assets;
  const all = await rowMatchesList(page, sideRow(page, "所有项目"), "所有项目");
  check(all === present, `all items count ${all} of the ${present} files left`);
  await rowMatchesList(page, sideRow(page, "视频"), "视频");
  for (const label of ["时间未知", "地点未知", "日期存疑", "文件不完整或损坏"]) await rowMatchesList(page, sideRow(page, label), label);
  await sideRow(page, "地点未知").click();
  await page.locator('[data-testid="browser"] [data-testid="photo-tile"]').first().waitFor();
  await idle(page);
  await screenshots(page, shots, "counts-sidebar");
  await englishScreenshots(page, shots, "counts-sidebar", undefined, {
    before: () => sideRow(page, "Unknown place").locator(".side-count").waitFor(),
  });

  // Each year, each place.
  for (const [panel, testid] of [["按时间", "panel-time"], ["按地点", "panel-places"]]) {
    await sideRow(page, panel).click();
    await page.waitForSelector(`[data-testid="${testid}"]`);
    const entries = page.locator(`[data-testid="${testid}"] :is(button.side-row, button.year-open)`);
    const labels = await entries.locator(".side-label").allInnerTexts();
    check(labels.length > 1, `the panel ${panel} lists ${JSON.stringify(labels)}`);
    for (const [i, label] of labels.entries()) await rowMatchesList(page, entries.nth(i), `${panel} › ${label}`);
    await page.locator(`[data-testid="${testid}"] .panel-header button`).first().click();
    await page.waitForSelector(`[data-testid="${testid}"]`, { state: "detached" });
  }

  // The library's folder counts what its folders hold, and a folder what its list shows.
  await sideRow(page, "文件夹").click();
  await page.waitForSelector('[data-testid="panel-folders"]');
  const folder = (name) =>
    page.locator('[data-testid="panel-folders"] button.tree-name', { has: page.locator(".side-label", { hasText: new RegExp(`^${name}$`) }) });
  const rootCount = await rowCount(folder("library"));
  await folder("library").click();
  await waitInPage(page, "the library's folders", (n) => document.querySelectorAll('[data-testid="folder-tile"]').length === n, COPIES);
  const folderCounts = await page.locator('[data-testid="folder-tile"] .folder-count').allInnerTexts();
  const sum = folderCounts.map(digits).reduce((a, b) => a + b, 0);
  check(rootCount === all && sum === all, `the library's folder counts ${rootCount}, its folders hold ${sum}, all items ${all}`);
  await rowMatchesList(page, folder("copy 1"), "copy 1");
}

async function main() {
  makeLibrary();
  const server = await serve(exe, env);
  const { page, problems } = await launchBrowser(chromium, work, undefined, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  const scanned = await scanLibrary(page, [library], { timeout: 900000 });
  check(scanned.indexed === FILES * COPIES, `the scan indexed ${scanned.indexed} files`);
  await homeWithPlaces(page);

  await duplicates(page);
  await sidebarAfterTheTrash(page);

  check(problems.length === 0, () => problems.join("\n"));
  await stopServe(server);
  console.log(`the duplicate review and the sidebar count every photo; screenshots in ${shots}`);
}

await runTest(main);
