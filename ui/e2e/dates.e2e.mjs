// Browser test of photos that carry no date of their own, against the real
// `tavrin --serve`. Two copies made today are dated by their file time, which
// every screen shows with its source ("文件修改时间"), never as the moment they
// were taken and never as "date unknown": Home's newest photos and the grid
// sorted by capture time place them by that time, Home's timeline and "on this
// day" leave them out, the list and the inspector show the date with its
// source, and the date editor's pre-filled time says where it comes from. A
// file with no date at all (no media under a photo's name) sorts last either
// way, reads "date unknown", and its date editor proposes the file's time,
// marked as such, and offers no shift of a date it does not have (a
// dated photo's does, a file-time date's included). The sidebar's unknown-date list shows its photos' dates with
// their sources under its hint; its count is the doubtful dates and the undated
// one together, and the by-date preview's "no confirmed date" count: a photo
// dated only by its EXIF modify date goes where undated photos go, and the plan
// says these photos have no confirmed date rather than none. The doubtful-date
// list gives each item's own reason: where a photo's date comes from, and for a
// video dated by its own metadata, the time zone taken from this computer's. A
// photo taken in Beijing keeps its place through a new date written into its
// file, that date's undo and a quarter turn, in the inspector and every count
// of places. The library's folder added again from the sidebar says that it is
// in the library already. Screenshots light and dark, Chinese and English.
//
//   node e2e/dates.e2e.mjs <path to tavrin> [folder for the screenshots]

import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, TOAST_MS, check, checkTextFits, englishScreenshots, fail, holdTimers, idle, indexFolder, invoke, launchBrowser, privateHome,
  runTest, screenshots, serve, stopServe, testArgs, turnRightIntoFile, waitInPage, writeDateInInspector,
} from "./harness.mjs";
import { ffmpeg, makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("dates.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-dates-e2e-");
const library = join(work, "library");
const at = (name) => join(library, name);

const COPIES = ["copy_a.jpg", "copy_b.jpg"];
const MODIFIED_ONLY = "no_exif.jpg";
// No media at all under a photo's name: the one file without any date.
const NO_DATE = "scan.jpg";
const FILE_TIME = "文件修改时间";
// A clip whose metadata gives its creation time without a zone: dated by its
// own metadata (trusted), the zone guessed from this computer's.
const CLIP = "clip.mp4";
const GUESSED_ZONE = "按本机时区推测";
// A photo taken in Beijing, with its position.
const LOCATED = "IMG_0272.jpg";
const pad = (n) => String(n).padStart(2, "0");
const exifTime = (d) => `${d.getFullYear()}:${pad(d.getMonth() + 1)}:${pad(d.getDate())} 12:00:00`;
const isoDay = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
// The copies' date as the list and the inspector write it (the Chinese page's day).
const today = () => isoDay(new Date()).replace(/-/g, "/");

function makeLibrary() {
  mkdirSync(library, { recursive: true });
  makePhoto(at("a.jpg"), { taken: "2023:07:03 12:00:00", seed: 1 });
  makePhoto(at("b.jpg"), { taken: "2022:06:02 11:00:00", seed: 2 });
  makePhoto(at("c.jpg"), { taken: "2021:05:01 10:00:00", seed: 3 });
  // Taken around this day in 2020 (the day before, of and after, so that a run
  // across midnight still has one): Home shows "on this day" and, under it, the
  // strip of the newest photos with their dates.
  const now = new Date();
  for (const shift of [-1, 0, 1]) {
    const d = new Date(2020, now.getMonth(), now.getDate() + shift, 12);
    makePhoto(at(`day${shift + 1}.jpg`), { taken: exifTime(d), seed: 4 + shift });
  }
  // Copies without any date of their own: their files were written just now.
  COPIES.forEach((name, i) =>
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-vf", `select=eq(n\\,${10 + i})`, "-frames:v", "1", at(name)]),
  );
  // Only the EXIF modify date (IFD0 DateTime), the time the file was last written by a program.
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-vf", "select=eq(n\\,20)", "-frames:v", "1", at(MODIFIED_ONLY)]);
  const r = spawnSync("exiftool", ["-q", "-overwrite_original", "-IFD0:ModifyDate=2014:09:22 10:00:00", at(MODIFIED_ONLY)], {
    encoding: "utf8",
  });
  if (r.status !== 0) fail(`exiftool: ${r.stderr || r.error}`);
  writeFileSync(at(NO_DATE), "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
  makePhoto(at(LOCATED), { taken: "2021:05:01 10:00:00", lat: 39.9042, lon: 116.4074, seed: 8 });
  ffmpeg([
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-metadata", "creation_time=2022-05-01T10:00:00.000000Z", at(CLIP),
  ]);
}

// The list row of the file of that very name.
const listRow = (page, name) =>
  page.locator('[data-testid="list-row"]').filter({ has: page.locator(".list-filename", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });

const tileNames = (page) =>
  page.$$eval('[data-testid="photo-tile"]', (els) => els.map((e) => (e.getAttribute("title") ?? "").split("\n")[0]));

// In capture-time order the copies stand by their file time (today, the newest
// of all) and the file without a date comes last either way.
function inOrder(names, newestFirst) {
  const copies = newestFirst ? names.slice(0, COPIES.length) : names.slice(-COPIES.length - 1, -1);
  check(JSON.stringify([...copies].sort()) === JSON.stringify(COPIES), `the copies are not at their file time: ${JSON.stringify(names)}`);
  check(names[names.length - 1] === NO_DATE, `the file without a date is not last: ${JSON.stringify(names)}`);
  check(names[newestFirst ? COPIES.length : 0] === (newestFirst ? "a.jpg" : MODIFIED_ONLY), `capture order: ${JSON.stringify(names)}`);
}

async function home(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home-recent"]');
  const captions = await page.locator('[data-testid="home-recent"] .home-meta').allInnerTexts();
  const lines = captions.map((c) => c.split("\n"));
  const day = isoDay(new Date());
  // The copies lead, dated today by their file time and saying so.
  for (const i of [0, 1])
    check(lines[i][0] === day && lines[i][1] === FILE_TIME, `Home's newest photos: ${JSON.stringify(captions)}`);
  check(lines[2].join() === "2023-07-03", `Home's newest photo with a trusted date: ${JSON.stringify(captions)}`);
  check(lines.some((l) => l[0] === "2014-09-22" && l[1] === "EXIF 数字化时间"), `the modify date on Home: ${JSON.stringify(captions)}`);
  check(captions[captions.length - 1] === "时间未知", `Home's last photo: ${JSON.stringify(captions)}`);
  // The timeline and "on this day" hold trusted dates only: no year of today's copies, no 2014.
  const years = await page.locator('[data-testid="home-timeline"] .home-tl-year').allInnerTexts();
  check(JSON.stringify(years) === JSON.stringify(["2023", "2022", "2021", "2020"]), `Home's years: ${JSON.stringify(years)}`);
  const onThisDay = page.getByTestId("home-on-this-day");
  check((await onThisDay.locator(".home-years button").count()) === 0, "on this day lists a second year");
  check((await onThisDay.innerText()).includes("2020"), `on this day: ${await onThisDay.innerText()}`);
  const strip = page.getByTestId("home-recent");
  await strip.scrollIntoViewIfNeeded();
  await checkTextFits(page, "Home with file-time dates");
  await screenshots(page, shots, "dates-home");
  await englishScreenshots(page, shots, "dates-home", undefined, {
    before: async () => {
      await page.getByTestId("home-recent").scrollIntoViewIfNeeded();
      const english = await page.locator('[data-testid="home-recent"] .home-meta').allInnerTexts();
      check(english[0].split("\n")[1] === "File modified time", `Home's captions in English: ${JSON.stringify(english)}`);
      check(english[english.length - 1] === "Unknown date", `Home's captions in English: ${JSON.stringify(english)}`);
      await checkTextFits(page, "dates-home in English");
    },
  });
}

async function grid(page) {
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  await idle(page);
  inOrder(await tileNames(page), true);
  await page.getByTestId("direction").click();
  await waitInPage(page, "the oldest first", () => {
    const first = document.querySelector('[data-testid="photo-tile"]')?.getAttribute("title") ?? "";
    return first.startsWith("no_exif.jpg");
  });
  await idle(page);
  inOrder(await tileNames(page), false);

  // The list: a file-time date with its source under it; no date reads "date unknown".
  await page.getByRole("button", { name: "列表", exact: true }).click();
  const cell = (name) => listRow(page, name).locator('[data-col="date"]');
  await cell(COPIES[0]).waitFor();
  const copy = await cell(COPIES[0]).innerText();
  check(copy.startsWith(today()) && copy.endsWith(FILE_TIME) && !copy.includes("时间未知"), `the list dates a copy ${copy}`);
  check((await cell(MODIFIED_ONLY).innerText()) === "2014/09/22 10:00\nEXIF 数字化时间", `the modify date in the list: ${await cell(MODIFIED_ONLY).innerText()}`);
  check((await cell(NO_DATE).innerText()) === "时间未知", `the file without a date in the list: ${await cell(NO_DATE).innerText()}`);
  check((await cell("a.jpg").innerText()) === "2023/07/03 12:00", `a trusted date in the list: ${await cell("a.jpg").innerText()}`);
  await checkTextFits(page, "the list with file-time dates");
  await screenshots(page, shots, "dates-list");
  await englishScreenshots(page, shots, "dates-list", undefined, {
    before: async () => {
      await cell(COPIES[0]).getByText("File modified time").waitFor();
      await cell(NO_DATE).getByText("Unknown date").waitFor();
      await checkTextFits(page, "dates-list in English");
    },
  });
}

async function inspector(page) {
  // A copy: its file time, with its source, in the inspector and the date editor.
  await listRow(page, COPIES[0]).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  const date = page.getByTestId("inspector-date");
  await waitInPage(page, "the copy's date", (name) => document.querySelector('[data-testid="inspector-single"] .insp-name')?.textContent === name, COPIES[0]);
  const shown = await date.innerText();
  check(shown.includes(today()) && !shown.includes("时间未知"), `the inspector dates a copy ${shown}`);
  check((await page.getByTestId("inspector-date-source").innerText()) === FILE_TIME, `the inspector's source: ${shown}`);
  await date.locator('button[aria-label="修改拍摄时间"]').click();
  const field = page.getByTestId("date-field");
  check((await field.inputValue()).startsWith(isoDay(new Date())), `the date editor starts at ${await field.inputValue()}`);
  check((await page.getByTestId("date-field-source").innerText()) === FILE_TIME, "the pre-filled date does not say where it comes from");
  const hint = await page.locator('[data-testid="date-panel"] .meta-hint').innerText();
  check(hint.includes("撤销会把索引和原文件一起还原"), `the date editor's footer: ${hint}`);
  // The whole panel in view, its footer included, under the date row.
  const wholePanel = () => page.getByTestId("date-panel").evaluate((el) => el.scrollIntoView({ block: "end" }));
  await wholePanel();
  await checkTextFits(page, "the date editor of a file-time date");
  await screenshots(page, shots, "dates-inspector");
  await englishScreenshots(page, shots, "dates-inspector", undefined, {
    before: async () => {
      await wholePanel();
      await page.getByTestId("inspector-date-source").getByText("File modified time").waitFor();
      await page.getByTestId("date-field-source").getByText("File modified time").waitFor();
      await checkTextFits(page, "dates-inspector in English");
    },
  });
  await page.locator('[data-testid="date-panel"] button', { hasText: "取消" }).click();

  // The file without any date: "date unknown", and a proposal of its file time, marked.
  await listRow(page, NO_DATE).click();
  await waitInPage(page, "the undated file's date", () => document.querySelector('[data-testid="inspector-date"]')?.textContent.includes("时间未知"));
  await date.locator('button[aria-label="修改拍摄时间"]').click();
  check((await field.inputValue()) === "", `the date editor proposes ${await field.inputValue()} for a file without a date`);
  check((await page.getByTestId("date-field-source").count()) === 0, "an empty field says where its date comes from");
  const source = page.getByTestId("date-suggestion-source");
  await source.waitFor();
  check((await source.innerText()) === FILE_TIME, `the proposal's source: ${await source.innerText()}`);
  const proposed = await page.getByTestId("date-suggestion").innerText();
  check(proposed.startsWith(today()), `the proposed file time: ${proposed}`);
  await checkTextFits(page, "the date editor of a file without a date");
  await screenshots(page, shots, "dates-inspector-undated");
  await englishScreenshots(page, shots, "dates-inspector-undated", undefined, {
    before: async () => {
      await page.getByTestId("date-suggestion-source").getByText("File modified time").waitFor();
      await page.getByTestId("inspector-date").getByText("Unknown date").waitFor();
      await checkTextFits(page, "dates-inspector-undated in English");
    },
  });
  await page.locator('[data-testid="date-panel"] button', { hasText: "取消" }).click();

  // The whole library: its range runs over every date, and it says how many of
  // them are doubtful and how many photos have none.
  await listRow(page, "a.jpg").click();
  await page.keyboard.press("Control+a");
  await page.waitForSelector('[data-testid="inspector-multi"]');
  const doubtful = page.getByTestId("inspector-doubtful-count");
  await doubtful.waitFor();
  // The two copies, the modify date and the clip's guessed zone, as the sidebar's doubtful-date list counts them.
  check((await doubtful.innerText()) === "其中 4 张日期存疑", `the selection's doubtful dates: ${await doubtful.innerText()}`);
  const range = await page.locator('[data-testid="inspector-multi"] .insp-row', { hasText: "时间范围" }).innerText();
  check(range.includes(`2014/09/22 10:00 → ${today()}`) && range.includes("其中 1 张时间未知"), `the selection's dates: ${range}`);
  await checkTextFits(page, "the dates of the whole library");
  await screenshots(page, shots, "dates-inspector-all");
  await englishScreenshots(page, shots, "dates-inspector-all", undefined, {
    before: async () => {
      await page.getByTestId("inspector-doubtful-count").getByText("4 of them have a doubtful date").waitFor();
      await checkTextFits(page, "dates-inspector-all in English");
    },
  });
  await page.keyboard.press("Escape");
}

// A shift moves a date there is: the date editor offers it for a dated photo,
// a file-time date included, not for the file without any date.
async function shiftOffer(page) {
  for (const [name, offered] of [
    [NO_DATE, false],
    [COPIES[1], true],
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

// The place a located photo is named by stays through every write into its
// file: a new date, that date's undo, a quarter turn. The inspector reads
// Beijing after each, and every count of places is what it was.
async function placeKept(page) {
  const row = listRow(page, LOCATED);
  await row.click();
  const place = page.locator('[data-testid="inspector-place"] .insp-value');
  const date = page.getByTestId("inspector-date");
  await waitInPage(page, "the located photo in the inspector", (name) => document.querySelector('[data-testid="inspector-single"] .insp-name')?.textContent === name, LOCATED);
  // The launch scan's end asks for the place names; they come when they are
  // found, to the inspector and the sidebar (Beijing and the photos without a place).
  await waitInPage(page, "Beijing named", () => document.querySelector('[data-testid="inspector-place"] .insp-value')?.textContent.includes("北京"));
  await waitInPage(page, "the sidebar's places", () =>
    [...document.querySelectorAll(".sidebar .side-row")].some(
      (r) => r.querySelector(".side-label")?.textContent === "按地点" && r.querySelector(".side-count")?.textContent === "2",
    ),
  );
  await idle(page);
  const counts = async () => {
    const side = await page.evaluate(() => {
      const count = (label) => {
        const entry = [...document.querySelectorAll(".sidebar .side-row")].find((r) => r.querySelector(".side-label")?.textContent === label);
        return Number(entry?.querySelector(".side-count")?.textContent.replace(/\D+/g, "") || 0);
      };
      return { places: count("按地点"), unknownPlace: count("地点未知") };
    });
    const issues = await invoke(page, "library_issues");
    const beijing = (await invoke(page, "assets_groups", { kind: "place", limit: 300 })).find((g) => g.key === "北京")?.count ?? 0;
    return JSON.stringify({ ...side, gpsWithoutPlace: issues.gpsWithoutPlace, missingPlace: issues.missingPlace, beijing });
  };
  const before = await counts();
  check(JSON.parse(before).beijing === 1 && JSON.parse(before).gpsWithoutPlace === 0, `the counts before any write: ${before}`);
  // After a write: the inspector shows it (the page has read the photo again),
  // then the place and every count are what they were.
  const kept = async (what) => {
    await idle(page);
    const shown = await place.innerText();
    check(shown.includes("北京"), `after ${what} the inspector reads the place ${JSON.stringify(shown)}`);
    const now = await counts();
    check(now === before, `after ${what} the counts of places are ${now}, before ${before}`);
  };

  // A new date, written into the file.
  const releaseToasts = await holdTimers(page, TOAST_MS);
  const toast = await writeDateInInspector(page, "2020-07-07 10:00");
  await waitInPage(page, "the new date in the inspector", () => document.querySelector('[data-testid="inspector-date"]')?.textContent.includes("2020/07/07"));
  await kept("the new date");
  await screenshots(page, shots, "dates-place-kept");
  await englishScreenshots(page, shots, "dates-place-kept", undefined, {
    before: async () => {
      await page.getByTestId("inspector-place").getByText("Beijing", { exact: false }).waitFor();
      await checkTextFits(page, "dates-place-kept in English");
    },
  });

  // Its undo, from the toast.
  await toast.locator(".toast-action").click();
  await waitInPage(page, "the date undone in the inspector", () => document.querySelector('[data-testid="inspector-date"]')?.textContent.includes("2021/05/01"));
  await releaseToasts();
  await kept("the date's undo");

  // A quarter turn written into the file from the viewer's editor.
  await row.click();
  await page.keyboard.press("Space");
  await page.getByTestId("viewer").waitFor();
  await page.mouse.move(600, 300);
  await page.mouse.move(620, 320);
  await turnRightIntoFile(page);
  await page.keyboard.press("Escape");
  await page.getByTestId("viewer").waitFor({ state: "detached" });
  await waitInPage(page, "the turned photo in the inspector", () => document.querySelector('[data-testid="inspector-dimensions"] .insp-value')?.textContent.startsWith("240 × 320"));
  await kept("a quarter turn");
}

// The library's folder chosen again from the sidebar: nothing is added, and
// the page says why.
async function folderAddedAgain(page) {
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await page.locator(".sidebar button.side-row", { hasText: "文件夹" }).first().click();
  await page.getByTestId("panel-folders").waitFor();
  await page.getByTestId("panel-folders").getByRole("button", { name: "添加文件夹" }).click();
  await page.locator(".toast", { hasText: "「library」已经在图库里了" }).waitFor();
  check((await invoke(page, "roots_list")).length === 1, "the folder was added a second time");
  await checkTextFits(page, "a folder added again");
  await screenshots(page, shots, "dates-folder-again");
  await releaseToasts();
  await page.getByTestId("panel-folders").locator(".panel-header button").first().click();
  await page.getByTestId("panel-folders").waitFor({ state: "detached" });
}

// The sidebar's lists of untrusted and doubtful dates, and the same photos in a by-date plan.
async function oneRule(page) {
  const count = async (name) => {
    const entry = page.locator(".sidebar").getByRole("button", { name: new RegExp(`^${name}`) });
    await entry.waitFor();
    return [entry, Number((await entry.innerText()).replace(/\D+/g, ""))];
  };
  const [unknownEntry, sidebarCount] = await count("时间未知");
  const [doubtfulEntry, doubtful] = await count("日期存疑");
  check(sidebarCount === COPIES.length + 2, `the sidebar counts ${sidebarCount} photos of unknown date`);
  // The photos with an untrusted date, and the clip whose zone is guessed.
  check(doubtful === sidebarCount - 1 + 1, `the sidebar counts ${doubtful} doubtful dates and ${sidebarCount} unknown`);
  await doubtfulList(page, doubtfulEntry, doubtful);

  // The unknown-date list: its dated photos show their dates with their sources.
  await unknownEntry.click();
  const hint = page.getByTestId("location-hint");
  await hint.waitFor();
  check((await hint.innerText()).includes("显示的日期注明了来源"), `the unknown-date hint: ${await hint.innerText()}`);
  const rows = page.locator('[data-testid="list-row"]');
  await waitInPage(page, "the unknown-date list", (n) => document.querySelectorAll('[data-testid="list-row"]').length === n, sidebarCount);
  const cells = await rows.locator('[data-col="date"]').allInnerTexts();
  check(cells.filter((c) => c === "时间未知").length === 1, `the unknown-date list: ${JSON.stringify(cells)}`);
  check(cells.filter((c) => c.endsWith(FILE_TIME)).length === COPIES.length, `the unknown-date list: ${JSON.stringify(cells)}`);
  await checkTextFits(page, "the unknown-date list");
  await screenshots(page, shots, "dates-unknown-list");
  await englishScreenshots(page, shots, "dates-unknown-list", undefined, {
    before: async () => {
      await page.getByTestId("location-hint").getByText("each date shown says where it comes from", { exact: false }).waitFor();
      await checkTextFits(page, "dates-unknown-list in English");
    },
  });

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
  // Most of them show a date: the plan says it is not confirmed, not that there is none.
  const recipe = await page.getByTestId("recipe-panel").innerText();
  check(recipe.includes(`有 ${sidebarCount} 张的拍摄日期未确认。`), `the recipe's undated count: ${recipe}`);
  check(!recipe.includes("没有拍摄日期"), `the recipe says the photos have no date: ${recipe}`);
  const nodes = await page.$$eval('[data-testid="preview-node"]', (els) => els.map((e) => e.dataset.label));
  check(!nodes.includes("2014"), `the modify date files a photo by date: ${JSON.stringify(nodes)}`);
  check(!nodes.includes(String(new Date().getFullYear())), `a file time files a photo by date: ${JSON.stringify(nodes)}`);
  // The photos without a date, listed flat: the modify-date photo is among them.
  await chip.click();
  await page.getByRole("button", { name: "平铺", exact: true }).click();
  const item = page.locator('[data-testid="preview-flat"] [data-testid="preview-item"]', { hasText: MODIFIED_ONLY });
  await item.waitFor();
  check((await item.getByText("日期未确认", { exact: true }).count()) === 1, `${MODIFIED_ONLY} in the preview: ${await item.innerText()}`);
  // ("未知日期" stays the name of the folder it goes to.)
  check((await item.getByText("未知日期", { exact: true }).count()) === 0, `${MODIFIED_ONLY} in the preview is of unknown date: ${await item.innerText()}`);
  check(
    (await page.locator('[data-testid="preview-flat"] [data-testid="preview-item"]').count()) === sidebarCount,
    "the undated filter lists another number of photos",
  );
  await checkTextFits(page, "a by-date plan with undated photos");
  await screenshots(page, shots, "dates-plan");
  await englishScreenshots(page, shots, "dates-plan", undefined, {
    before: async () => {
      await page.getByTestId("filter-undated").getByText(`No confirmed date ${sidebarCount}`).waitFor();
      const english = page.locator('[data-testid="preview-flat"] [data-testid="preview-item"]', { hasText: MODIFIED_ONLY });
      await english.getByText("No confirmed date", { exact: true }).waitFor();
      check((await english.getByText("Unknown date", { exact: true }).count()) === 0, `the English tag: ${await english.innerText()}`);
      const words = await page.getByTestId("recipe-panel").innerText();
      check(words.includes(`${sidebarCount} photos have no confirmed capture date.`), `the English recipe: ${words}`);
      await checkTextFits(page, "dates-plan in English");
    },
  });
}

// The doubtful-date list: every item says why its date is doubted, under its
// date in the list: the photos where their dates come from, the clip (dated by
// its own metadata) that its zone was guessed from this computer's.
async function doubtfulList(page, entry, count) {
  await entry.click();
  const hint = page.getByTestId("location-hint");
  await waitInPage(page, "the doubtful-date hint", () => document.querySelector('[data-testid="location-hint"]')?.textContent.includes("写明原因"));
  check(!(await hint.innerText()).includes("来自文件名或修改时间"), `the doubtful-date hint: ${await hint.innerText()}`);
  await waitInPage(page, "the doubtful-date list", (n) => document.querySelectorAll('[data-testid="list-row"]').length === n, count);
  const cell = (name) => listRow(page, name).locator('[data-col="date"]');
  const reasons = {
    [CLIP]: GUESSED_ZONE,
    [MODIFIED_ONLY]: "EXIF 数字化时间",
    [COPIES[0]]: FILE_TIME,
    [COPIES[1]]: FILE_TIME,
  };
  for (const [name, reason] of Object.entries(reasons)) {
    const text = await cell(name).innerText();
    check(text.split("\n").length === 2 && text.endsWith(reason), `the doubtful date of ${name} reads ${JSON.stringify(text)}`);
  }
  await checkTextFits(page, "the doubtful-date list");
  await screenshots(page, shots, "dates-doubtful-list");
  await englishScreenshots(page, shots, "dates-doubtful-list", undefined, {
    before: async () => {
      await cell(CLIP).getByText("Local zone assumed").waitFor();
      await cell(MODIFIED_ONLY).getByText("EXIF digitized time").waitFor();
      await page.getByTestId("location-hint").getByText("the list view gives each item's reason", { exact: false }).waitFor();
      await checkTextFits(page, "dates-doubtful-list in English");
    },
  });
}

async function main() {
  makeLibrary();
  // The folder picker answers the library twice: the sidebar, then the workbench.
  const server = await serve(exe, env, { args: [`--dialog-answer=${library}`, `--dialog-answer=${library}`] });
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
  await placeKept(page);
  await folderAddedAgain(page);
  await oneRule(page);
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
  console.log(`file-time dates and undated files hold on every screen; screenshots in ${shots}`);
}

await runTest(main);
