// Browser test of photos nobody dated, against the real `tavrin --serve`. Two
// copies made today carry no date of their own: no screen shows them as taken
// today. Home's newest photos, the grid sorted by capture time either way and
// the list put the dated photos first and the undated last, captioned "date
// unknown"; the inspector says so, and its date editor leaves the date blank
// and proposes the file's time, marked as such, and offers no shift of a date
// it does not have (a dated photo's does). A photo dated only by its EXIF
// modify date is undated for a plan exactly as for the sidebar: the sidebar's
// unknown-date count is the by-date preview's "no date" count, and the photo
// goes where undated photos go. Screenshots light and dark, Chinese and English.
//
//   node e2e/dates.e2e.mjs <path to tavrin> [folder for the screenshots]

import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, check, checkTextFits, englishScreenshots, fail, idle, indexFolder, launchBrowser, privateHome, runTest, screenshots,
  serve, stopServe, testArgs, waitInPage,
} from "./harness.mjs";
import { ffmpeg, makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("dates.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-dates-e2e-");
const library = join(work, "library");
const at = (name) => join(library, name);

const UNDATED = ["copy_a.jpg", "copy_b.jpg"];
const MODIFIED_ONLY = "no_exif.jpg";
const pad = (n) => String(n).padStart(2, "0");
const exifTime = (d) => `${d.getFullYear()}:${pad(d.getMonth() + 1)}:${pad(d.getDate())} 12:00:00`;
const isoDay = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

function makeLibrary() {
  mkdirSync(library, { recursive: true });
  makePhoto(at("a.jpg"), { taken: "2023:07:03 12:00:00", seed: 1 });
  makePhoto(at("b.jpg"), { taken: "2022:06:02 11:00:00", seed: 2 });
  makePhoto(at("c.jpg"), { taken: "2021:05:01 10:00:00", seed: 3 });
  // Taken around this day in 2020 (the day before, of and after, so that a run
  // across midnight still has one): Home shows "on this day" and, under it, the
  // strip of the newest photos with their dates.
  const today = new Date();
  for (const shift of [-1, 0, 1]) {
    const d = new Date(2020, today.getMonth(), today.getDate() + shift, 12);
    makePhoto(at(`day${shift + 1}.jpg`), { taken: exifTime(d), seed: 4 + shift });
  }
  // Copies without any date of their own: their files were written just now.
  UNDATED.forEach((name, i) =>
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-vf", `select=eq(n\\,${10 + i})`, "-frames:v", "1", at(name)]),
  );
  // Only the EXIF modify date (IFD0 DateTime), the time the file was last written by a program.
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-vf", "select=eq(n\\,20)", "-frames:v", "1", at(MODIFIED_ONLY)]);
  const r = spawnSync("exiftool", ["-q", "-overwrite_original", "-IFD0:ModifyDate=2014:09:22 10:00:00", at(MODIFIED_ONLY)], {
    encoding: "utf8",
  });
  if (r.status !== 0) fail(`exiftool: ${r.stderr || r.error}`);
}

const tileNames = (page) =>
  page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => (e.getAttribute("title") ?? "").split("\n")[0]));

// The undated are the last ones, after every dated photo.
function undatedLast(names, what) {
  const tail = names.slice(-UNDATED.length).sort();
  check(JSON.stringify(tail) === JSON.stringify(UNDATED), `${what}: the undated are not last: ${JSON.stringify(names)}`);
}

async function home(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home-recent"]');
  const captions = await page.locator('[data-testid="home-recent"] .home-meta').allInnerTexts();
  const today = isoDay(new Date());
  check(captions[0] === "2023-07-03", `Home's newest photo is dated ${captions[0]}: ${JSON.stringify(captions)}`);
  check(!captions.includes(today), `a photo on Home is said to be taken today: ${JSON.stringify(captions)}`);
  check(
    JSON.stringify(captions.slice(-UNDATED.length)) === JSON.stringify(["时间未知", "时间未知"]) &&
      captions.filter((c) => c === "时间未知").length === UNDATED.length,
    `Home's captions: ${JSON.stringify(captions)}`,
  );
  const strip = page.getByTestId("home-recent");
  await strip.scrollIntoViewIfNeeded();
  await checkTextFits(page, "Home with undated photos");
  await screenshots(page, shots, "dates-home");
  await englishScreenshots(page, shots, "dates-home", undefined, {
    before: async () => {
      await page.getByTestId("home-recent").scrollIntoViewIfNeeded();
      const english = await page.locator('[data-testid="home-recent"] .home-meta').allInnerTexts();
      check(english.slice(-1)[0] === "Unknown date", `Home's captions in English: ${JSON.stringify(english)}`);
      await checkTextFits(page, "dates-home in English");
    },
  });
}

async function grid(page) {
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  await idle(page);
  const newest = await tileNames(page);
  check(newest[0] === "a.jpg", `newest first: ${JSON.stringify(newest)}`);
  undatedLast(newest, "newest first");
  await page.getByTestId("direction").click();
  await waitInPage(page, "the oldest first", () => {
    const first = document.querySelector('[data-testid="photo-tile"]')?.getAttribute("title") ?? "";
    return first.startsWith("no_exif.jpg");
  });
  await idle(page);
  undatedLast(await tileNames(page), "oldest first");

  // The list: the undated read "date unknown" in the date column.
  await page.getByRole("button", { name: "列表", exact: true }).click();
  const row = page.locator('[data-testid="list-row"]', { hasText: "copy_a.jpg" });
  await row.waitFor();
  check((await row.innerText()).includes("时间未知"), `the list row of an undated copy: ${await row.innerText()}`);
  check(!(await row.innerText()).includes(isoDay(new Date()).replace(/-/g, "/")), "the list dates an undated copy today");
  await checkTextFits(page, "the list with undated photos");
  await screenshots(page, shots, "dates-list");
  await englishScreenshots(page, shots, "dates-list", undefined, {
    before: async () => {
      await page.locator('[data-testid="list-row"]', { hasText: "copy_a.jpg" }).getByText("Unknown date").waitFor();
      await checkTextFits(page, "dates-list in English");
    },
  });
}

async function inspector(page) {
  const row = page.locator('[data-testid="list-row"]', { hasText: "copy_a.jpg" });
  await row.click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  const date = page.getByTestId("inspector-date");
  await waitInPage(page, "the inspector's date", () => document.querySelector('[data-testid="inspector-date"]')?.textContent.includes("时间未知"));
  await date.locator('button[aria-label="修改拍摄时间"]').click();
  const field = page.getByTestId("date-field");
  check((await field.inputValue()) === "", `the date editor proposes ${await field.inputValue()} for an undated copy`);
  // The proposal is the file's time, and says so.
  const source = page.getByTestId("date-suggestion-source");
  await source.waitFor();
  check((await source.innerText()) === "文件修改时间", `the proposal's source: ${await source.innerText()}`);
  const proposed = await page.getByTestId("date-suggestion").innerText();
  check(proposed.startsWith(isoDay(new Date()).replace(/-/g, "/")) || proposed.startsWith(isoDay(new Date())), `the proposed file time: ${proposed}`);
  await page.locator('[data-testid="date-panel"] button', { hasText: "使用建议" }).click();
  check((await field.inputValue()).startsWith(isoDay(new Date())), `the proposal taken into the field: ${await field.inputValue()}`);
  await field.fill("");
  await checkTextFits(page, "the date editor of an undated photo");
  await screenshots(page, shots, "dates-inspector");
  await englishScreenshots(page, shots, "dates-inspector", undefined, {
    before: async () => {
      await page.getByTestId("date-suggestion-source").getByText("File modified time").waitFor();
      await page.getByTestId("inspector-date").getByText("Unknown date").waitFor();
      await checkTextFits(page, "dates-inspector in English");
    },
  });
  await page.locator('[data-testid="date-panel"] button', { hasText: "取消" }).click();
}

// A shift moves a date there is: the date editor offers it for a dated photo,
// not for one without a date.
async function shiftOffer(page) {
  for (const [name, offered] of [
    ["copy_b.jpg", false],
    ["c.jpg", true],
  ]) {
    await page.locator('[data-testid="list-row"]', { hasText: name }).click();
    await waitInPage(
      page,
      `the inspector of ${name}`,
      (n) => document.querySelector('[data-testid="inspector-single"]')?.textContent.includes(n),
      name,
    );
    await page.getByTestId("inspector-date").locator('button[aria-label="修改拍摄时间"]').click();
    await page.getByTestId("date-panel").waitFor();
    const shift = await page.getByTestId("date-panel").getByRole("button", { name: "应用平移" }).count();
    check(shift === (offered ? 1 : 0), `the date editor of ${name} ${shift ? "offers" : "does not offer"} a shift`);
    await page.locator('[data-testid="date-panel"] button', { hasText: "取消" }).click();
    await page.getByTestId("date-panel").waitFor({ state: "detached" });
  }
}

// The sidebar's unknown-date count, and the same photos in a by-date plan.
async function oneRule(page) {
  const entry = page.locator(".sidebar").getByRole("button", { name: /^时间未知/ });
  await entry.waitFor();
  const sidebarCount = Number((await entry.innerText()).replace(/\D+/g, ""));
  check(sidebarCount === UNDATED.length + 1, `the sidebar counts ${sidebarCount} photos of unknown date`);

  await page.locator("body").click({ position: { x: 5, y: 400 } }).catch(() => {});
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  await page.getByTestId("start-add-folder").click();
  await page.waitForSelector('[data-testid="commit-bar"]');
  await page.getByTestId("preset-year_month_day").click();
  const chip = page.getByTestId("filter-undated");
  await waitInPage(
    page,
    "the by-date preview",
    () =>
      !document.querySelector('[data-testid="preview-updating"]') &&
      /\d/.test(document.querySelector('[data-testid="filter-undated"]')?.textContent ?? ""),
  );
  const planCount = Number((await chip.innerText()).replace(/\D+/g, ""));
  check(planCount === sidebarCount, `the plan has ${planCount} photos without a date, the sidebar ${sidebarCount}`);
  const recipe = await page.getByTestId("recipe-panel").innerText();
  check(recipe.includes(`有 ${sidebarCount} 张没有拍摄日期。`), `the recipe's undated count: ${recipe}`);
  const nodes = await page.$$eval('[data-testid="preview-node"]', (els) => els.map((e) => e.dataset.label));
  check(!nodes.includes("2014"), `the modify date files a photo by date: ${JSON.stringify(nodes)}`);
  // The photos without a date, listed flat: the modify-date photo is among them.
  await chip.click();
  await page.getByRole("button", { name: "平铺", exact: true }).click();
  const item = page.locator('[data-testid="preview-flat"] [data-testid="preview-item"]', { hasText: MODIFIED_ONLY });
  await item.waitFor();
  check((await item.innerText()).includes("未知日期"), `${MODIFIED_ONLY} in the preview: ${await item.innerText()}`);
  check(
    (await page.locator('[data-testid="preview-flat"] [data-testid="preview-item"]').count()) === sidebarCount,
    "the undated filter lists another number of photos",
  );
  await checkTextFits(page, "a by-date plan with undated photos");
  await screenshots(page, shots, "dates-plan");
  await englishScreenshots(page, shots, "dates-plan", undefined, {
    before: async () => {
      await page.getByTestId("filter-undated").getByText(`No date ${sidebarCount}`).waitFor();
      // The tag, not the folder's name ("Unknown date (未知日期)").
      await page
        .locator('[data-testid="preview-flat"] [data-testid="preview-item"]', { hasText: MODIFIED_ONLY })
        .getByText("Unknown date", { exact: true })
        .waitFor();
      await checkTextFits(page, "dates-plan in English");
    },
  });
}

async function main() {
  makeLibrary();
  const server = await serve(exe, env, { args: [`--dialog-answer=${library}`] });
  const { page, problems } = await launchBrowser(chromium, work, CHROMIUM_ARGS, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await indexFolder(page, library);
  await page.evaluate(() => localStorage.setItem("tavrin.inspector", JSON.stringify({ width: 300, open: true })));
  await home(page);
  await grid(page);
  await inspector(page);
  await shiftOffer(page);
  await oneRule(page);
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
  console.log(`undated photos hold on every screen; screenshots in ${shots}`);
}

await runTest(main);
