// Browser test of a by-date plan over more photos than a preview lists (2,150
// against its 2,000 items), against the real `tavrin --serve`: the workbench's
// header, the rules line and the chip "all" count every photo of the plan, the
// commit bar every folder its run will make, the folders of the grouped
// preview add up to the plan's summary (the undated
// folder to its "no date" count, though most of those photos are past the
// listed items), and a filter or a search over the photos past the listed ones
// lists and counts them all; in English the undated folder reads with its
// meaning. Screenshots light and dark, Chinese and English.
//
//   node e2e/largeplan.e2e.mjs <path to tavrin> [folder for the screenshots]

import { readdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, checkTextFits, englishScreenshots, idle, launchBrowser, privateHome, runTest, scanLibrary, screenshots, serve, stopServe,
  testArgs, waitForText, waitInPage,
} from "./harness.mjs";
import { addExif, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("largeplan.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-largeplan-e2e-");
const library = join(work, "library");
const DATED = 1800;
// Undated photos (no Exif, files written just now) in a folder whose name
// sorts last: the plan lists them after the dated ones, most of them past the
// 2,000 items a preview carries.
const UNDATED = 350;
const TOTAL = DATED + UNDATED;
const pad = (n) => String(n).padStart(2, "0");

function makeLibrary() {
  const dated = join(library, "Camera");
  makePhotos(dated, DATED, { size: "64x48" });
  readdirSync(dated)
    .sort()
    .forEach((name, i) => {
      // Ten photos a day over 180 days of 2023.
      const day = new Date(Date.UTC(2023, 0, 1 + Math.floor(i / 10), 9, i % 10));
      const taken = `${day.getUTCFullYear()}:${pad(day.getUTCMonth() + 1)}:${pad(day.getUTCDate())} 09:${pad(i % 10)}:00`;
      addExif(join(dated, name), { taken });
    });
  makePhotos(join(library, "Z scans"), UNDATED, { size: "64x48", prefix: "SCAN" });
}

// The counts of the grouped preview's folder rows at `depth`, by label.
const nodeCounts = (page, depth) =>
  page.$$eval(
    `[data-testid="preview-node"][data-depth="${depth}"]`,
    (nodes) =>
      Object.fromEntries(
        nodes.map((n) => [n.dataset.label, Number(n.querySelector(".wb-small")?.textContent.match(/^(\d+)\s*(张|photos)/)?.[1] ?? NaN)]),
      ),
  );

// The preview answered and drawn for the recipe and filter as they are now.
async function previewSettled(page) {
  await waitInPage(
    page,
    "the preview to settle",
    () =>
      /\d/.test(document.querySelector('[data-testid="commit-summary"]')?.textContent ?? "") &&
      !document.querySelector('[data-testid="preview-updating"]'),
  );
  await idle(page);
}

async function wholePlan(page) {
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  await page.locator(`[data-testid="source-node"][data-path="${library}"] [data-testid="source-check"]`).check();
  await previewSettled(page);
  await waitForText(page, '[data-testid="commit-summary"]', new RegExp(`^将处理 ${TOTAL} 张 · `));
  // The folders the run will make, each on the way counted: the year, its
  // months and days, and the undated photos' two.
  const dayFolders = new Set();
  const monthFolders = new Set();
  for (let i = 0; i < DATED; i++) {
    const day = new Date(Date.UTC(2023, 0, 1 + Math.floor(i / 10)));
    dayFolders.add(day.toISOString().slice(0, 10));
    monthFolders.add(day.toISOString().slice(0, 7));
  }
  const made = 1 + monthFolders.size + dayFolders.size + 2;
  const planned = await page.locator('[data-testid="commit-summary"]').innerText();
  check(planned.includes(` · 新建 ${made} 个文件夹`), `the plan's summary reads ${planned}, its run makes ${made} folders`);
  check((await page.locator('[data-testid="preview-panel"] .wb-truncated').count()) === 1, "the preview is not cut to 2,000 items");

  // The whole plan, wherever it is counted.
  const meta = await page.locator('[data-testid="workbench-meta"]').innerText();
  check(meta.startsWith(`${TOTAL} 张`), `the header reads ${meta}`);
  const rules = await page.locator('[data-testid="recipe-panel"] .wb-recipe-summary').innerText();
  check(rules.includes(`${TOTAL} 张`), `the rules read ${rules}`);
  const all = await page.locator('[data-testid="filter-all"]').innerText();
  check(all === `全部 ${TOTAL}`, `the chip reads ${all}`);
  const undatedChip = await page.locator('[data-testid="filter-undated"]').innerText();
  check(undatedChip === `日期未确认 ${UNDATED}`, `the undated chip reads ${undatedChip}`);

  // The folders add up to the summary: the year and the undated folder.
  const top = await nodeCounts(page, 0);
  check(top["2023"] === DATED && top["未整理"] === UNDATED, `the top folders count ${JSON.stringify(top)}`);
  const months = await nodeCounts(page, 1);
  const monthSum = Object.entries(months)
    .filter(([label]) => label !== "未知日期")
    .reduce((n, [, c]) => n + c, 0);
  check(monthSum === DATED, `the months add up to ${monthSum}: ${JSON.stringify(months)}`);
  await checkTextFits(page, "the large by-date plan");
  await screenshots(page, shots, "largeplan");
  await englishScreenshots(page, shots, "largeplan", undefined, {
    before: async () => {
      await waitForText(page, '[data-testid="filter-all"]', `All ${TOTAL}`);
      // The folder for undated photos is a real name on disk: shown with its meaning.
      await waitForText(page, '[data-testid="preview-node"][data-label="未整理"] span:nth-of-type(1)', "Unsorted (未整理)");
      await checkTextFits(page, "the large by-date plan in English");
    },
  });
}

// A filter and a search over photos past the listed ones: every one listed and counted.
async function narrowedPlan(page) {
  await page.locator('[data-testid="filter-undated"]').click();
  await previewSettled(page);
  const top = await nodeCounts(page, 0);
  check(JSON.stringify(top) === JSON.stringify({ 未整理: UNDATED }), `the undated filter shows ${JSON.stringify(top)}`);
  check(
    (await page.locator('[data-testid="preview-panel"] .wb-truncated').count()) === 0,
    "the undated photos, fewer than a preview carries, are said to be cut",
  );
  // The undated folder lists its first 40 and says how many more there are.
  const folder = page.locator('[data-testid="preview-node"][data-label="未知日期"]');
  const open = await page.locator('[data-testid="preview-item"]').count();
  if (open === 0) await folder.click();
  await waitInPage(page, "the undated folder's photos", () => document.querySelectorAll('[data-testid="preview-item"]').length === 40);
  await waitForText(page, '[data-testid="preview-tree"] .wb-more', `还有 ${UNDATED - 40} 条没有列出`);
  await screenshots(page, shots, "largeplan-undated");

  await page.locator('[data-testid="filter-all"]').click();
  await page.locator('[data-testid="preview-search"]').fill("SCAN_03");
  await previewSettled(page);
  // SCAN_0300 to SCAN_0350, all of them past the 2,000 listed items.
  const found = await nodeCounts(page, 0);
  check(JSON.stringify(found) === JSON.stringify({ 未整理: 51 }), `the search finds ${JSON.stringify(found)}`);
  await page.locator('[data-testid="preview-panel"] .wb-seg button').nth(1).click();
  await waitForText(page, '[data-testid="preview-flat"] .wb-flat-head .wb-dim', "显示 51 / 51");
  check((await page.locator('[data-testid="preview-item"]').count()) === 51, "the flat list does not list the 51 photos found");
}

async function main() {
  makeLibrary();
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [library], { timeout: 300000 });
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');

  await wholePlan(page);
  await narrowedPlan(page);

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log(`a by-date plan over ${TOTAL} photos counts them all; screenshots in ${shots}`);
}

await runTest(main);
