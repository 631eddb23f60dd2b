// Browser test of organizing against the real `tavrin --serve`: F2 renames one
// photo through a previewed plan and the toast's undo names it back; Ctrl+Shift+O
// opens the workbench on its start screen; folders are added by the picker, the
// sources tree, the recent list and a drop from outside the library; a date
// plan in place is previewed as a tree, confirmed, executed and undone; a
// recipe changed after confirming closes the confirmation; a session of two
// plans is undone at once; the rename template takes chips at the caret and is
// saved once; closing the browser while a plan runs does not stop it.
// Screenshots of the grouped preview, the result view and the rename screens,
// light and dark.
//
//   node e2e/workbench.e2e.mjs <path to tavrin> [folder for the screenshots] [--part=flow|--part=run-on]
//
// The suite runs the two parts (the plans, and the plan that runs on) as two
// tests, each on a library of its own; without --part both run.

import { appendFileSync, existsSync, mkdirSync, readdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, TOAST_MS, check, checkTextFits, englishScreenshots, fail, holdTimers, idle, indexFolder, invoke, launchBrowser,
  privateHome, recordCommands, runTest, scanEnded, screenshots, serve, stopServe, testArgs, toast as toastWith, until,
} from "./harness.mjs";
import { ffmpeg, makePhoto } from "./photos.mjs";

const { exe, shots, flags } = testArgs("workbench.e2e.mjs");
const part = [...flags].find((f) => f.startsWith("--part="))?.slice("--part=".length) ?? "all";
if (!["all", "flow", "run-on"].includes(part)) fail(`unknown part ${part}: flow or run-on`);
const VIEWPORT = { width: 1360, height: 860 };

const { work, env } = privateHome("tavrin-workbench-e2e-");
const library = join(work, "library");
const dir = (...p) => join(library, ...p);
const outside = join(work, "outside");
const BIG = 8;
const BIG_BYTES = 48 * 1024 * 1024;

function makeLibrary() {
  for (const d of ["one", "day", "other/sub", "copied"]) mkdirSync(dir(d), { recursive: true });
  // One photo with its capture time, one known only by the time its file was
  // last written (no Exif at all).
  makePhoto(dir("copied", "dated.jpg"), { taken: "2019:04:04 09:00:00" });
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "1", dir("copied", "copied.jpg")]);
  const written = new Date(Date.UTC(2026, 11, 14, 12, 0, 0));
  utimesSync(dir("copied", "copied.jpg"), written, written);
  makePhoto(dir("one", "IMG_0001.JPG"), { taken: "2023:01:01 10:00:00" });
  ["a", "b", "c"].forEach((n, i) => makePhoto(dir("day", `${n}.jpg`), { taken: `2024:03:15 1${i}:00:00`, seed: i }));
  makePhoto(dir("other", "sub", "e.jpg"), { taken: "2022:06:01 08:00:00" });
  // A phone's export with one picture that carries no date.
  mkdirSync(dir("phone"), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-vf", "select=eq(n\\,7)", "-frames:v", "1", dir("phone", "shot.jpg")]);
  utimesSync(dir("phone", "shot.jpg"), written, written);
  mkdirSync(outside, { recursive: true });
  makePhoto(join(outside, "f.jpg"), { taken: "2020:02:02 02:02:02" });
  // Large files make a copy run long enough to close the browser in the middle.
  mkdirSync(dir("big"), { recursive: true });
  for (let i = 0; i < (part === "flow" ? 0 : BIG); i++) {
    const path = dir("big", `big_${i}.jpg`);
    makePhoto(path, { taken: "2021:05:05 05:05:05", seed: i });
    appendFileSync(path, Buffer.alloc(BIG_BYTES, i + 1));
  }
}

const indexLibrary = (page) => indexFolder(page, library, 60000);

const screenshot = (page, name) => screenshots(page, shots, name);

async function openPage(name) {
  const { context, page, problems } = await launchBrowser(chromium, join(work, name), CHROMIUM_ARGS, { viewport: VIEWPORT, locale: "zh-CN" });
  const recorded = recordCommands(page);
  return { context, page, problems, sent: recorded };
}

const text = (page, testId) => page.locator(`[data-testid="${testId}"]`).first().innerText();
// (Bounded by the harness's wait, which a loaded machine stays well within.)
const waitText = (page, testId, wanted, timeout = undefined) =>
  page
    .waitForFunction(
      ([id, w]) => {
        const t = document.querySelector(`[data-testid="${id}"]`)?.textContent ?? "";
        return w instanceof RegExp ? w.test(t) : typeof w === "string" && (t === w || t.startsWith(w));
      },
      [testId, wanted],
      { timeout },
    )
    .catch(async () => fail(`${testId} never read ${wanted}; it reads ${JSON.stringify(await text(page, testId).catch(() => null))}`));
const files = (...p) => (existsSync(dir(...p)) ? readdirSync(dir(...p)).sort() : []);
const banner = (page) => page.locator('[data-testid="workbench-banner"]').innerText().catch(() => "");

// --- F2 and the rename-file dialog ---------------------------------------------
async function renameOne(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
  const tile = page.locator('[data-testid="photo-tile"]', { has: page.locator(".tile-caption", { hasText: "IMG_0001.JPG" }) });
  await tile.waitFor();
  // The context menu of a photo not selected yet renames that photo.
  await tile.click({ button: "right" });
  await page.getByRole("menuitem", { name: /^重命名/ }).click();
  await page.waitForSelector('[data-testid="rename-file-dialog"]');
  check((await page.locator('[data-testid="rename-file-input"]').inputValue()) === "IMG_0001", "the menu renamed another photo");
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="rename-file-dialog"]', { state: "detached" });
  await tile.click();
  await page.keyboard.press("F2");
  await page.waitForSelector('[data-testid="rename-file-dialog"]');
  const input = page.locator('[data-testid="rename-file-input"]');
  check((await input.inputValue()) === "IMG_0001", `the field holds ${await input.inputValue()}`);
  check((await text(page, "rename-file-ext")) === ".JPG", "the extension is not a fixed .JPG");
  check(await input.evaluate((el) => el.selectionStart === 0 && el.selectionEnd === el.value.length), "the name is not selected");
  await input.fill("  holiday  ");
  await waitText(page, "rename-file-new", "holiday.JPG");
  await page.waitForFunction(() => !document.querySelector('[data-testid="rename-file-action"]')?.disabled, null);
  await screenshot(page, "rename-file");
  // The toast stays until it has been used.
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await page.locator('[data-testid="rename-file-action"]').click();
  await page.waitForSelector('[data-testid="rename-file-dialog"]', { state: "detached" });
  check(files("one").join() === "holiday.JPG", `one/ holds ${files("one")}`);
  // The shell's toast undoes it.
  // One renamed file is no batch rename.
  const toast = await toastWith(page, "重命名 · 1");
  await toast.locator(".toast-action").click();
  await releaseToasts();
  await until("the rename undone", () => files("one").join() === "IMG_0001.JPG");
}

// --- the workbench --------------------------------------------------------------
async function openWorkbench(page) {
  await page.locator("body").click({ position: { x: 5, y: 400 } }).catch(() => {});
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
}

const sourceRow = (page, path) => page.locator(`[data-testid="source-node"][data-path="${path}"]`);
async function expand(page, path) {
  const row = sourceRow(page, path);
  await row.locator("button.wb-chevron").click();
}

async function waitPreview(page) {
  // First what the last click set off (the preview waits a moment before it
  // asks): a summary of the plan before it would pass the checks below.
  await idle(page);
  await waitText(page, "commit-summary", /^将处理 \d+ 张 · /);
  await page
    .waitForFunction(
      () => !document.querySelector('[data-testid="preview-updating"]') && !document.querySelector('[data-testid="commit-execute"]')?.disabled,
      null,
    )
    .catch(async () =>
      fail(`the preview never settled: ${await page.locator('[data-testid="workbench"]').innerText().catch(() => "")}`),
    );
}

async function executeConfirmed(page, confirmText) {
  await page.locator('[data-testid="commit-execute"]').click();
  await waitText(page, "commit-confirm", confirmText);
  await page.locator('[data-testid="commit-confirm"]').click();
  await page.waitForSelector('[data-testid="workbench-result"]');
}

// The result of a run undone in full: the photos are back and the run's
// folders gone, so it lists no emptied source folders and opens no target, and
// it says what the undo did instead of the run's figures.
async function undoneResult(page) {
  const result = page.locator('[data-testid="workbench-result"]');
  await waitText(page, "result-summary", "3 个文件已放回原处。这次整理新建的 3 个文件夹已删除。");
  const figures = await page.getByTestId("result-undo-figures").innerText();
  check(figures.replace(/\s+/g, " ") === "放回原处 3", `the undone result's figures: ${JSON.stringify(figures)}`);
  const shown = await result.innerText();
  for (const runFigure of ["移动张数", "新建文件夹", "处理体积", "成功 3 条"])
    check(!shown.includes(runFigure), `the undone result still shows the run's "${runFigure}": ${shown}`);
  check((await result.getByText("本次移出的源文件夹").count()) === 0, "the undone run still lists its source folders");
  check(
    (await result.getByRole("button", { name: "打开目标文件夹" }).count()) === 0,
    "the undone run still offers to open its target folder",
  );
  await screenshot(page, "workbench-result-undone");
  await englishScreenshots(page, shots, "workbench-result-undone", undefined, {
    before: async () => {
      await waitText(page, "result-summary", "3 files are back where they were. The 3 folders this run made were removed.");
      check((await page.getByTestId("result-undo-figures").innerText()).replace(/\s+/g, " ") === "Put back 3", "the English undone figures");
      await checkTextFits(page, "the undone result in English");
    },
  });
}

async function workbenchFlow(page, sent) {
  // Eight remembered folders already: the new one goes first and the oldest leaves.
  await page.evaluate(() =>
    localStorage.setItem(
      "tavrin.workbench-recent",
      JSON.stringify(Array.from({ length: 8 }, (_, i) => ({ path: `/gone/${i}`, name: `gone${i}` }))),
    ),
  );
  await openWorkbench(page);
  check((await page.locator(".wb-title-text").innerText()) === "整理台", "no 整理台 title");
  check((await page.locator('[data-testid="workbench-start"] h2').innerText()) === "把文件夹拖到这里，开始整理", "no start screen");

  // 添加文件夹… takes the picker's folder as a source.
  await page.locator('[data-testid="start-add-folder"]').click();
  await page.waitForSelector('[data-testid="commit-bar"]');
  const recent = await page.evaluate(() => JSON.parse(localStorage.getItem("tavrin.workbench-recent")));
  check(recent.length === 8 && recent[0].path === dir("day") && recent[7].path === "/gone/6", `recent ${JSON.stringify(recent)}`);

  // A subfolder of a ticked folder cannot be ticked; ticking the folder of a
  // ticked subfolder takes the subfolder in: its photos count once.
  await expand(page, library);
  await sourceRow(page, dir("other")).waitFor();
  await expand(page, dir("other"));
  await sourceRow(page, dir("other", "sub")).waitFor();
  await sourceRow(page, dir("other", "sub")).locator('[data-testid="source-check"]').check();
  await waitText(page, "workbench-meta", "4 张 · 2 个来源");
  await sourceRow(page, dir("other")).locator('[data-testid="source-check"]').check();
  await waitText(page, "workbench-meta", "4 张 · 2 个来源");
  check(!(await sourceRow(page, dir("other", "sub")).locator('[data-testid="source-check"]').isChecked()), "the covered subfolder stayed a source");
  check(await sourceRow(page, dir("other", "sub")).locator('[data-testid="source-check"]').isDisabled(), "a covered folder could be ticked");
  // The tick boxes and choices are drawn by the page, not the system.
  const looks = await page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="source-check"], .wb-radio input')].map((e) => getComputedStyle(e).appearance),
  );
  check(looks.length > 2 && looks.every((a) => a === "none"), `system controls in the workbench: ${JSON.stringify(looks)}`);
  await page.locator(`[data-testid="source-children"][data-path="${dir("other")}"]`).click();
  check(!(await sourceRow(page, dir("other", "sub")).locator('[data-testid="source-check"]').isDisabled()), "仅此文件夹 kept the subfolder covered");
  await sourceRow(page, dir("other")).locator('[data-testid="source-check"]').uncheck();

  // Removing the last source shows the start screen; the recent chip brings it back.
  await sourceRow(page, dir("day")).locator('[data-testid="source-check"]').uncheck();
  await page.waitForSelector('[data-testid="workbench-start"]');
  await page.locator('[data-testid="recent-folder"]', { hasText: "day" }).click();
  await page.waitForSelector('[data-testid="commit-bar"]');

  // By date, in place: the tree reads 2024 / 03 / 15.
  await waitPreview(page);
  check((await text(page, "commit-summary")).startsWith("将处理 3 张 · "), `summary ${await text(page, "commit-summary")}`);
  const nodes = await page.$$eval('[data-testid="preview-node"]', (els) => els.map((e) => [e.dataset.label, Number(e.dataset.depth)]));
  check(JSON.stringify(nodes) === JSON.stringify([["2024", 0], ["03", 1], ["15", 2]]), `tree ${JSON.stringify(nodes)}`);
  check((await page.locator('[data-testid="preview-item"]').count()) === 3, "the tree does not list 3 photos");
  await page.waitForFunction(() => [...document.querySelectorAll(".wb-thumb")].every((i) => i.complete), null);
  await screenshot(page, "workbench-preview");
  await englishScreenshots(page, shots, "workbench-preview", undefined, {
    before: async () =>
      check(
        (await page.locator(".wb-sources .wb-panel-title").innerText()) === "Sources for this session",
        `the sources' title in English: ${await page.locator(".wb-sources .wb-panel-title").innerText()}`,
      ),
  });

  await executeConfirmed(page, "确认移动 3 张");
  await waitText(page, "result-title", "整理完成");
  await waitText(page, "result-summary", "成功 3 条，失败 0 条。");
  check(files("day", "2024", "03", "15").join() === "a.jpg,b.jpg,c.jpg", `2024/03/15 holds ${files("day", "2024", "03", "15")}`);
  await screenshot(page, "workbench-result");

  // 撤销这次整理 puts them back, and the toolbar no longer offers to undo the move.
  const toolbarUndo = page.locator('[data-testid="browser"] .undo-button');
  await toolbarUndo.waitFor({ state: "attached" });
  check((await toolbarUndo.getAttribute("title")).startsWith("撤销：移动照片"), `the toolbar's undo: ${await toolbarUndo.getAttribute("title")}`);
  await page.locator('[data-testid="result-undo"]').click();
  await waitText(page, "result-title", "已撤销");
  await toolbarUndo.waitFor({ state: "detached" }).catch(() => fail("the toolbar still offers to undo a move undone in the workbench"));
  check(await page.locator('[data-testid="result-undo"]').isDisabled(), "the undo stayed enabled");
  const jpegs = (...p) => files(...p).filter((n) => n.endsWith(".jpg")).join();
  check(jpegs("day") === "a.jpg,b.jpg,c.jpg", `day/ holds ${files("day")}`);
  await undoneResult(page);

  // A recipe changed while the confirmation is open closes it with the new preview.
  await page.locator('[data-testid="result-new-session"]').click();
  await page.waitForSelector('[data-testid="workbench-start"]');
  await page.locator('[data-testid="recent-folder"]', { hasText: "day" }).click();
  await waitPreview(page);
  await page.locator('[data-testid="commit-execute"]').click();
  await page.waitForSelector('[data-testid="commit-confirm"]');
  await page.locator('[data-testid="preset-year"]').click();
  await page.waitForSelector('[data-testid="commit-confirm"]', { state: "detached" });
  check(jpegs("day") === "a.jpg,b.jpg,c.jpg", "a changed recipe moved files");

  // A session of two plans: by year, then renamed; 整场撤销 undoes both.
  await waitPreview(page);
  await executeConfirmed(page, "确认移动 3 张");
  check(files("day", "2024").join() === "a.jpg,b.jpg,c.jpg", `2024/ holds ${files("day", "2024")}`);
  await page.locator('[data-testid="result-continue"]').click();
  await page.locator('[data-testid="mode-rename"]').click();
  await page.waitForSelector('[data-testid="rename-bar"]');
  await waitPreview(page);
  await screenshot(page, "workbench-rename");
  await executeConfirmed(page, "确认重命名 3 张");
  await waitText(page, "result-title", "重命名完成");
  const renamed = files("day", "2024");
  check(renamed.length === 3 && renamed.every((n) => /^2024-03-15_\d{6}\.jpg$/.test(n)), `renamed: ${renamed}`);
  await page.locator('[data-testid="history-toggle"]').click();
  const session = page.locator('[data-testid="history-session"]').first();
  await session.waitFor();
  await until("two plans in the session", async () => (await session.locator('[data-testid="history-row"]').count()) === 2);
  await session.locator('[data-testid="history-undo-session"]').click();
  await until("the session undone", async () => (await banner(page)) === "已按会话撤销 2 份计划");
  check(jpegs("day") === "a.jpg,b.jpg,c.jpg", `day/ after the session undo: ${files("day")}`);
  await waitText(page, "result-title", "已撤销");

  // Rename mode: a chip goes in at the caret; the template is saved once, 600 ms after typing.
  await page.locator('[data-testid="result-new-session"]').click();
  await page.locator('[data-testid="recent-folder"]', { hasText: "day" }).click();
  await page.waitForSelector('[data-testid="rename-bar"]');
  const field = page.locator('[data-testid="template-input"]');
  await field.fill("trip_");
  await field.evaluate((el) => el.setSelectionRange(4, 4));
  await page.locator('[data-testid="rename-bar"] [data-token="{seq}"]').click();
  check((await field.inputValue()) === "trip{seq}_", `chip inserted: ${await field.inputValue()}`);
  // The chip's own write lands first (600 ms after it, or later on a busy
  // machine), so that only the keys below count.
  await until("the chip's template to be saved", async () => (await invoke(page, "settings_get")).settings.organize.renameTemplate === "trip{seq}_");
  await idle(page);
  sent.length = 0;
  await field.press("End");
  // One write for the three keys, unless the machine stalled for about the
  // 600 ms between two of them, seen by the test or by the page: each such
  // pause may save once more.
  await field.evaluate((el) => {
    window.__templateInputAt = [];
    el.addEventListener("input", () => window.__templateInputAt.push(performance.now()));
  });
  const pressedAt = [];
  for (const key of ["x", " ", "y"]) {
    await field.press(key === " " ? "Space" : key);
    pressedAt.push(Date.now());
  }
  await until("the template to be saved", async () => (await invoke(page, "settings_get")).settings.organize.renameTemplate === "trip{seq}_x y");
  await idle(page);
  const handledAt = await page.evaluate(() => window.__templateInputAt);
  const pauses = (times) => times.slice(1).map((t, i) => t - times[i] >= 500);
  const seenByPage = pauses(handledAt);
  const stalls = pauses(pressedAt).filter((p, i) => p || seenByPage[i]).length;
  const patches = sent.filter((c) => c.command === "settings_patch").length;
  check(patches >= 1 && patches <= 1 + stalls, () => `${patches} settings writes for three keys with ${stalls} pauses of 600 ms: ${JSON.stringify(sent.filter((c) => c.command === "settings_patch").map((c) => c.args))}`);

  await undatedByDate(page);

  // A folder dropped from outside every root becomes a root of its own and a source.
  await page.locator(".wb-title-text").click();
  const dropped = await page.evaluate(async () => {
    const r = await fetch("/dialog/drop", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    return r.json();
  });
  check(dropped.ok, `the scripted drop: ${JSON.stringify(dropped)}`);
  await until("the dropped folder as a source", async () => (await page.locator(".wb-sources .wb-count").innerText()) === "2");
  check((await invoke(page, "roots_list")).some((r) => r.path === outside), "the dropped folder is no root");
  await scanEnded(page);

  // Escape first leaves the field, then closes the overlay.
  await field.focus();
  await page.keyboard.press("Escape");
  check((await page.locator('[data-testid="workbench"]').count()) === 1, "Escape in the field closed the workbench");
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="workbench"]', { state: "detached" });
}

// A photo whose only date is its file's time is undated for planning: the
// recipe counts it so, and by date it goes where undated photos go.
async function undatedByDate(page) {
  await page.locator('[data-testid="mode-rule"]').click();
  for (const row of await page.locator('[data-testid="source-check"]:checked').all()) await row.uncheck();
  await page.waitForSelector('[data-testid="workbench-start"]');
  if ((await sourceRow(page, dir("copied")).count()) === 0) await expand(page, library);
  await sourceRow(page, dir("copied")).locator('[data-testid="source-check"]').check();
  await page.locator('[data-testid="preset-year_month_day"]').click();
  await waitPreview(page);
  const structure = await page.locator('[data-testid="recipe-panel"] .wb-section-title').first().innerText();
  check(structure.includes("50% 日期已确认"), `the recipe's date share: ${structure}`);
  check((await page.locator('[data-testid="recipe-panel"]').innerText()).includes("有 1 张的拍摄日期未确认。"), "the recipe does not count the photo of a file-time date");
  const nodes = await page.$$eval('[data-testid="preview-node"]', (els) => els.map((e) => e.dataset.label));
  check(nodes.includes("未整理") && !nodes.includes("2026"), `the by-date tree: ${JSON.stringify(nodes)}`);
  await screenshot(page, "workbench-undated");
  await englishScreenshots(page, shots, "workbench-undated", undefined, {
    before: async () =>
      check(
        (await page.locator('[data-testid="recipe-panel"] .wb-section-title').first().innerText()).includes("50%"),
        "the English recipe lost its date share",
      ),
  });
  await twoSourcesUndone(page);
  await page.locator('[data-testid="result-new-session"]').click();
  await page.waitForSelector('[data-testid="workbench-start"]');
  await page.locator('[data-testid="mode-rename"]').click();
  await page.locator('[data-testid="recent-folder"]', { hasText: "day" }).click();
  await page.waitForSelector('[data-testid="rename-bar"]');
}

// A plan of two sources, each organized by date where it lies, has no single
// root: its undo still takes away every folder it made in both, and says so.
async function twoSourcesUndone(page) {
  await sourceRow(page, dir("phone")).locator('[data-testid="source-check"]').check();
  await waitPreview(page);
  // The preview counts the folders the run will make (the year's and the
  // undated folder's too, not only those that hold photos), as the run and its
  // undo count them: copied/2019/04/04 and copied/未整理/未知日期, phone/未整理/未知日期.
  const planned = await text(page, "commit-summary");
  check(planned.startsWith("将处理 3 张 · ") && planned.includes(" · 新建 7 个文件夹"), `the preview says ${planned}`);
  await narrowHeader(page);
  await executeConfirmed(page, "确认移动 3 张");
  await waitText(page, "result-title", "整理完成");
  check(files("phone").join() === "未整理", `phone/ after the run holds ${files("phone")}`);
  const made = await page.locator(".wb-figure", { hasText: "新建文件夹" }).locator("b").innerText();
  const moved = await page.locator(".wb-figure", { hasText: "移动张数" }).locator("b").innerText();
  check(made === "7" && moved === "3", `the run's figures: ${moved} moved, ${made} new folders`);
  await page.locator('[data-testid="result-undo"]').click();
  await waitText(page, "result-title", "已撤销");
  await waitText(page, "result-summary", "3 个文件已放回原处。这次整理新建的 7 个文件夹已删除。");
  check(files("copied").join() === "copied.jpg,dated.jpg", `copied/ after the undo holds ${files("copied")}`);
  check(files("phone").join() === "shot.jpg", `phone/ after the undo holds ${files("phone")}`);
  await screenshot(page, "workbench-result-undone-sources");
  await englishScreenshots(page, shots, "workbench-result-undone-sources", undefined, {
    before: async () => {
      await waitText(page, "result-summary", "3 files are back where they were. The 7 folders this run made were removed.");
      await checkTextFits(page, "the undone result of two sources in English");
    },
  });
}

// At 1024 wide, a plan of two sources: the header's mode tabs and its count
// each keep to one line, and every preview row keeps its source folder in sight.
async function narrowHeader(page) {
  await page.setViewportSize({ width: 1024, height: VIEWPORT.height });
  const fits = async (what) => {
    const lines = await page.evaluate(() =>
      [...document.querySelectorAll('[data-testid^="mode-"], [data-testid="workbench-meta"]')].map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return [el.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
      }),
    );
    check(lines.length === 5 && lines.every(([, n]) => n === 1), `${what}: the header wraps: ${JSON.stringify(lines)}`);
    const from = await page.$$eval('[data-testid="preview-item"]', (rows) =>
      rows.map((row) => {
        const name = row.querySelector(".wb-item-name");
        const folder = row.querySelector(".wb-item-from");
        return { folder: folder.textContent, width: folder.getBoundingClientRect().width, nameCut: name.scrollWidth > name.clientWidth };
      }),
    );
    check(
      from.length > 0 && from.every((r) => r.folder.length > 0 && r.width >= 48 && !r.nameCut),
      `${what}: the preview rows' names and folders: ${JSON.stringify(from)}`,
    );
    // A camera's long name beside the tags still leaves the folder a part of the row.
    const longName = await page.$eval('[data-testid="preview-item"]', (row) => {
      const copy = row.cloneNode(true);
      copy.querySelector(".wb-item-name").textContent = "IMG_20230714_093000_HDR_PORTRAIT_EDITED.jpg";
      row.after(copy);
      const width = copy.querySelector(".wb-item-from").getBoundingClientRect().width;
      copy.remove();
      return width;
    });
    check(longName >= 48, `${what}: beside a long name the folder keeps ${longName} px`);
  };
  await fits("at 1024");
  await screenshot(page, "workbench-two-sources-1024");
  await englishScreenshots(page, shots, "workbench-two-sources-1024", undefined, {
    before: async () => {
      await waitText(page, "workbench-meta", /^\d+ photos · 2 sources$/);
      await fits("at 1024 in English");
    },
  });
  await page.setViewportSize(VIEWPORT);
}

// --- a plan runs on when the browser goes away ------------------------------------
async function killCheck(first, url) {
  const { page } = first;
  await openWorkbench(page);
  await page.locator('[data-testid="mode-rule"]').click();
  await expand(page, library);
  await sourceRow(page, dir("big")).locator('[data-testid="source-check"]').check();
  await page.locator('[data-testid="preset-year"]').click();
  await page.locator("label.segment", { hasText: "复制" }).click();
  await waitPreview(page);
  check((await text(page, "commit-summary")).startsWith(`将处理 ${BIG} 张`), `big summary ${await text(page, "commit-summary")}`);
  await page.locator('[data-testid="commit-execute"]').click();
  await page.locator('[data-testid="commit-confirm"]').click();
  // The page shows the run going, then goes away in the middle of it.
  await page.waitForSelector('[data-testid="commit-progress"], [data-testid="workbench-result"]');
  const progress = await text(page, "commit-progress").catch(() => "");
  const m = progress.match(/正在执行 (\d+) \/ (\d+)/);
  const runningAtClose = !!m && Number(m[1]) < Number(m[2]);
  await first.context.close();

  const second = await openPage("profile-second");
  await second.page.goto(url);
  await second.page.waitForSelector('[data-testid="home-total"]');
  await openWorkbench(second.page);
  await second.page.locator('[data-testid="history-toggle"]').click();
  const row = second.page.locator('[data-testid="history-row"]').first();
  await row.waitFor();
  check((await row.innerText()).includes(`复制 ${BIG} 张`), `latest history row: ${await row.innerText()}`);
  check(!(await row.locator('[data-testid="history-undo"]').isDisabled()), "the executed plan is not undoable");
  await until("the copies finished", async () => {
    const b = await invoke(second.page, "plan_busy");
    return !(b === true || b?.busy === true || b?.running === true);
  }, { timeout: 240000 });  // 384 MB copied, flushed and read back, beside other disk work
  check(files("big", "2021").length === BIG, `copies made: ${files("big", "2021")}`);
  // And the new page undoes it: the copies go, the originals stay.
  await row.locator('[data-testid="history-undo"]').click();
  await until("the copies undone", async () => files("big", "2021").length === 0, { timeout: 240000 });
  check(files("big").filter((n) => n.endsWith(".jpg")).length === BIG, `big/ after the undo: ${files("big")}`);
  return { runningAtClose, second };
}

async function main() {
  makeLibrary();
  // The picker answers once (the folder of three photos of one day), the drop
  // once (a folder outside the library).
  const server = await serve(exe, env, { args: [`--dialog-answer=${dir("day")}`, `--drop-answer=${outside}`] });
  const first = await openPage("profile-first");
  await first.page.goto(server.url);
  await first.page.waitForSelector("body");
  await indexLibrary(first.page);

  if (part === "run-on") {
    // The library as the page shows it once indexed.
    await first.page.reload();
    await first.page.waitForSelector('[data-testid="home-total"]');
  } else {
    await renameOne(first.page);
    await workbenchFlow(first.page, first.sent);
    check(first.problems.length === 0, () => `the page reported problems:\n${first.problems.join("\n")}`);
  }
  if (part === "flow") {
    await first.context.close();
    await stopServe(server);
    console.log("workbench e2e (plans) passed");
    return;
  }
  const { runningAtClose, second } = await killCheck(first, server.url);
  check(second.problems.length === 0, () => `the second page reported problems:\n${second.problems.join("\n")}`);
  await second.context.close();
  await stopServe(server);
  console.log(
    runningAtClose
      ? "workbench e2e passed"
      : "workbench e2e passed (the copy had ended before the first page closed)",
  );
}

// The large files of the run-on check go with the private folder.
await runTest(main);
