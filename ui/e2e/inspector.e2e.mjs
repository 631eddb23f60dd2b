// Browser test of the inspector against the real `tavrin --serve` (outside hosts
// blocked): a 6000 × 4000 photo's dimensions, its exposure, lens, time zone
// and face rows, a video's rows, the review buttons for one photo and for two,
// two photos summed up, the date panel refusing an impossible date and writing
// a new capture time into the file with an undo that puts it back, the place
// panel setting and clearing a place, a folder's view, and a browser killed right after "应用"
// leaving every file agreeing with the index.
//
//   node e2e/inspector.e2e.mjs <path to tavrin> [folder for a screenshot]

import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  TOAST_MS, check, colourScheme, connectionsClosed, englishScreenshots, holdTimers, idle, invoke, killableBrowser,
  launchBrowser, libraryDb, picture, privateHome, runTest, scanLibrary, serve, sql, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";
import { makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("inspector.e2e.mjs");
const { work, env } = privateHome("tavrin-inspector-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });
const BIG = join(library, "big.jpg");
const SMALL = join(library, "small.jpg");
const db = libraryDb(env);

const dateIn = (file) => readFileSync(file).subarray(0, 4096).toString("latin1").match(/\d{4}:\d{2}:\d{2} \d{2}:\d{2}:\d{2}/)?.[0];
const fileDate = () => dateIn(BIG);

/** The rows of the inspector as label → value. */
async function inspectorRows(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('[data-testid="inspector"] .insp-row')].map((r) => [
        r.querySelector(".insp-label")?.textContent ?? "",
        r.querySelector(".insp-value")?.textContent ?? "",
      ]),
    ),
  );
}

/** Re-reads the details by selecting another photo and coming back. */
async function reselect(page, tiles, n) {
  await tiles.nth(1 - n).click();
  await idle(page);
  await tiles.nth(n).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  await idle(page);
}

const cullOf = (file) => Number(sql(db, `SELECT cull_state FROM assets WHERE filename = '${file}';`));

// The big photo as a camera would describe it, with nine faces (one of them
// named) and a capture zone that is not this machine's.
function seedDetails(offsetMin) {
  const faces = [`(1, (SELECT id FROM assets WHERE filename = 'big.jpg'), '{"x":0.1,"y":0.1,"width":0.1,"height":0.1}', x'0000803f', 0.9, NULL, 'opencv_sface_2021dec', 1, 1)`];
  for (let i = 2; i <= 9; i++)
    faces.push(
      `(${i}, (SELECT id FROM assets WHERE filename = 'big.jpg'), '{"x":0.${i},"y":0.5,"width":0.08,"height":0.1}', x'0000803f', 0.9, ${i === 9 ? 1 : "NULL"}, 'opencv_sface_2021dec', 1, 1)`,
    );
  sql(
    db,
    `UPDATE assets SET focal_length_mm = 50, focal_length_35mm = 75, f_number = 2.8, exposure_time_s = 0.004, iso = 200,
       exposure_bias_ev = -0.33, exposure_program = 3, metering_mode = 99, white_balance = 0, flash = 16,
       lens_make = 'Canon', lens_model = 'canon EF50mm f/1.8', body_serial = 'SN123', color_space = 1, software = 'Tester 1.0',
       tz_offset_min = ${offsetMin}, captured_at_utc = captured_at_local - ${offsetMin * 60}, error_note = '缩略图来自内嵌预览'
     WHERE filename = 'big.jpg';
     UPDATE assets SET kind = 'video', duration_ms = 61000, video_codec = 'h264', video_fps = 29.97, has_audio = 1,
       audio_codec = NULL, video_rotation = 90, tz_source = 'filename', video_playable = 0
     WHERE filename = 'small.jpg';
     INSERT INTO persons (id, name, face_count, photo_count, cover_face_id, created_at, updated_at) VALUES (1, 'Bob', 1, 1, 9, 1, 1);
     INSERT INTO faces (id, asset_id, bbox_json, embedding, quality, person_id, model, model_version, created_at) VALUES ${faces.join(",\n")};`,
  );
}

// The page in both appearances with the panel scrolled to `top`; the scroll
// comes after the switch, so headless Chromium repaints the panel too.
async function bothAppearances(page, name, top) {
  for (const scheme of ["light", "dark"]) {
    await colourScheme(page, scheme);
    await scrollPanel(page, top);
    await picture(page, join(shots, `${name}-${scheme}.png`));
  }
  await colourScheme(page, "light");
}

// Sets a date from the date panel, changes the date in the file as another
// program would, and undoes from the toast: the undo leaves the file as it is,
// says why in the page's language, and takes its toast away.
let otherYear = 2000;
async function undoAfterAnotherProgram(page, labels) {
  // Another year each time: the file must not come back to the bytes it had.
  const other = `${++otherYear}:01:01 01:01:01`;
  // One toast on the screen at a time: the earlier ones are closed.
  for (let n = await page.locator(".toast").count(); n > 0; n--) {
    await page.locator(".toast .toast-dismiss").first().click();
    await waitInPage(page, "a toast to close", (left) => document.querySelectorAll(".toast").length < left, n);
  }
  const field = page.locator('[data-testid="date-field"]');
  if (!(await field.isVisible())) await page.locator(`[data-testid="inspector-date"] button[aria-label="${labels.edit}"]`).click();
  await field.fill("2020-01-02T03:04");
  // The toasts already there are marked, so that the new date's is told apart.
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.setAttribute("data-seen", "")));
  // The new date's toast stays until its undo is clicked, however long the file
  // work between takes on a loaded machine.
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await page.locator('[data-testid="date-panel"] button', { hasText: labels.apply }).first().click();
  const fresh = page.locator(".toast:not([data-seen])", { has: page.locator(".toast-action") });
  await fresh.waitFor();
  const applied = await fresh.elementHandle();
  await until(`the new date to be written (the file says ${fileDate()})`, () => fileDate() === "2020:01:02 03:04:00");
  // Every date tag the write set, in place, as an editor that saves in place would.
  const bytes = readFileSync(BIG);
  for (let at = bytes.indexOf("2020:01:02 03:04:00"); at >= 0; at = bytes.indexOf("2020:01:02 03:04:00", at + 1))
    bytes.write(other, at, "latin1");
  writeFileSync(BIG, bytes);
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.setAttribute("data-seen", "")));
  await (await applied.$(".toast-action")).click();
  await page.locator(".toast:not([data-seen])", { hasText: labels.left }).waitFor();
  await waitInPage(page, "the undone date's toast to go", (el) => !el.isConnected, applied);
  await releaseToasts();
  check(fileDate() === other, `the other program's date stays (the file says ${fileDate()})`);
}

async function scrollPanel(page, top) {
  await page.locator('[data-testid="inspector"]').evaluate((el, y) => {
    el.scrollTo(0, y + 1);
    el.scrollTo(0, y);
  }, top);
}

async function detailRows(page, tiles) {
  const offset = await page.evaluate(() => -new Date().getTimezoneOffset());
  const zone = offset === 540 ? 60 : 540;
  seedDetails(zone);
  await reselect(page, tiles, 1);
  await page.waitForSelector('[data-testid="inspector-faces"]');
  const rows = await inspectorRows(page);
  const want = {
    焦距: "50 mm",
    等效焦距: "75 mm",
    光圈: "f/2.8",
    快门: "1/250 s",
    ISO: "200",
    曝光补偿: "-0.3 EV",
    曝光程序: "光圈优先",
    白平衡: "自动",
    闪光灯: "未闪光",
    镜头: "canon EF50mm f/1.8",
    机身序列号: "SN123",
    拍摄地时区: zone === 540 ? "UTC+09:00" : "UTC+01:00",
    色彩空间: "sRGB",
    软件: "Tester 1.0",
  };
  for (const [label, value] of Object.entries(want)) check(rows[label] === value, `row ${label}: ${JSON.stringify(rows[label])}, want ${value}`);
  check(!("测光模式" in rows), "a metering code nobody knows still shows its row");
  const crumbs = (await page.locator('[data-testid="inspector-crumbs"]').innerText()).replace(/\s+/g, "");
  const segments = library.split("/").filter(Boolean);
  const wantCrumbs = (segments.length > 3 ? "…›" : "") + segments.slice(-3).join("›");
  check(crumbs === wantCrumbs, `folder crumbs: ${crumbs}, want ${wantCrumbs}`);
  check((await page.locator('[data-testid="inspector-issue"]').innerText()) === "缩略图来自内嵌预览", "the file's note");
  check((await page.locator('[data-testid="inspector-single"] [data-testid="more-actions"]').isVisible()), "no more-actions button");
  check("本机时间" in rows, "no local time beside the capture zone");
  check(!("时长" in rows), "a photo shows video rows");
  const chips = page.locator('[data-testid="inspector-faces"] .insp-face');
  check((await chips.count()) === 8, `face chips: ${await chips.count()}`);
  check((await chips.first().innerText()) === "Bob", `first chip: ${await chips.first().innerText()}`);
  check((await chips.first().getAttribute("title")) === "Bob · 查看这个人物", "named chip title");
  check((await chips.nth(1).innerText()) === "未整理人脸", "unassigned chip");
  const boxes = page.locator('[data-testid="inspector-single"] [data-testid="face-box"]');
  check((await boxes.count()) === 9, `face boxes over the preview: ${await boxes.count()}`);
  const more = page.locator('[data-testid="inspector-faces"] .insp-face-more');
  check((await more.innerText()) === "+1" && (await more.getAttribute("title")) === "还有 1 张人脸", "+1 after eight chips");
  await bothAppearances(page, "inspector-top", 0);
  await bothAppearances(page, "inspector-rows", 480);
  for (const [name, top] of [["inspector-top", 0], ["inspector-rows", 480]])
    await englishScreenshots(page, shots, name, undefined, { before: () => scrollPanel(page, top) });
  await scrollPanel(page, 0);

  // The "video": its rows and its badge, then back to a photo.
  await tiles.nth(0).click();
  await page.waitForSelector('[data-testid="inspector-video"]');
  const video = await inspectorRows(page);
  const wantVideo = { 时长: "1:01", 视频编码: "h264 · 30 fps", 音频: "是", 旋转: "90°", 时区来源: "文件名反推" };
  for (const [label, value] of Object.entries(wantVideo))
    check(video[label] === value, `video row ${label}: ${JSON.stringify(video[label])}, want ${value}`);
  check((await page.locator('[data-testid="inspector"] .insp-badge', { hasText: "需外部播放器" }).count()) === 1, "no external player badge");
  check((await page.locator('[data-testid="inspector-exposure"]').count()) === 0, "exposure heading without any exposure value");
  sql(db, "UPDATE assets SET kind = 'image', video_playable = 1 WHERE filename = 'small.jpg';");
}

// The review buttons mark one photo, then both, and clear the marks again.
async function reviewButtons(page, tiles) {
  await tiles.nth(1).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  const cull = page.locator('[data-testid="inspector-cull"] button');
  const pressed = (name) => page.locator('[data-testid="inspector-cull"] button[aria-pressed="true"]', { hasText: new RegExp(`^${name}$`) });
  check(await cull.filter({ hasText: "清除" }).isDisabled(), "clear is enabled for an unreviewed photo");
  check((await cull.filter({ hasText: "清除" }).getAttribute("title")) === "未审", "clear's reason");
  await cull.filter({ hasText: /^留$/ }).click();
  await pressed("留").waitFor();
  check(cullOf("big.jpg") === 1, `big.jpg kept: ${cullOf("big.jpg")}`);
  await bothAppearances(page, "inspector-kept", 0);
  await cull.filter({ hasText: "清除" }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="inspector-cull"] button:last-child')?.disabled, null);
  check(cullOf("big.jpg") === 0, "clear left a mark");

  await tiles.nth(0).click({ modifiers: ["Control"] });
  await page.waitForSelector('[data-testid="inspector-multi"]');
  await cull.filter({ hasText: "待删除" }).click();
  await pressed("待删除").waitFor();
  check(cullOf("big.jpg") === 3 && cullOf("small.jpg") === 3, "both photos not marked");
  await cull.filter({ hasText: "清除" }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="inspector-cull"] button:last-child')?.disabled, null);
  check(cullOf("big.jpg") === 0 && cullOf("small.jpg") === 0, "clearing both left a mark");
}

// A folder selected in its parent shows the folder view.
async function folderView(page) {
  await page.getByRole("button", { name: "文件夹" }).first().click();
  await page.getByTestId("panel-folders").getByRole("button", { name: /^library/ }).first().click();
  const tile = page.locator('[data-testid="folder-tile"]', { hasText: "album" });
  await tile.waitFor();
  await tile.click();
  const view = page.locator('[data-testid="inspector-folder"]');
  await view.waitFor();
  check((await view.locator(".insp-name").innerText()) === "album", "folder name");
  const badges = await view.locator(".insp-badge").allInnerTexts();
  check(badges.join(",") === "在线", `folder badges: ${badges}`);
  const rows = await inspectorRows(page);
  check(rows["类型"] === "文件夹" && rows["项目"] === "1 项" && rows["包含子文件夹"] === "否", `folder rows: ${JSON.stringify(rows)}`);
  for (const label of ["打开文件夹", "在文件管理器中显示", "重命名", "新建文件夹"])
    check((await view.locator(`button[aria-label="${label}"]`).count()) === 1, `no ${label} action`);
  await bothAppearances(page, "inspector-folder", 0);
}

// Wall-clock seconds of an EXIF date.
const exifSeconds = (text) => {
  const [d, t] = text.split(" ");
  const [y, mo, da] = d.split(":").map(Number);
  const [h, mi, se] = t.split(":").map(Number);
  return Date.UTC(y, mo - 1, da, h, mi, se) / 1000;
};

// The browser dies the moment "应用" is pressed for both photos: whatever
// reached the application is written whole, every file agrees with its row,
// and a batch that landed still undoes.
async function killAfterApply(url, mainPage) {
  const before = [dateIn(BIG), dateIn(SMALL)];
  const browser = await killableBrowser(chromium, { viewport: { width: 1280, height: 820 }, locale: "zh-CN" });
  const page = browser.page;
  await page.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
  await page.goto(url);
  await page.evaluate(() => localStorage.setItem("tavrin.inspector", JSON.stringify({ width: 300, open: true })));
  await page.reload();
  await page.locator('[data-testid="home-total"]').click();
  const tiles = page.locator('[data-testid="photo-tile"]');
  await tiles.nth(1).waitFor();
  await tiles.nth(1).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  await tiles.nth(0).click({ modifiers: ["Control"] });
  await page.waitForSelector('[data-testid="inspector-multi"]');
  // Both records in, so the view the panel opens in is the one that stays.
  await waitInPage(page, "both records", () => document.querySelector('[data-testid="inspector-multi"] .insp-muted')?.textContent !== "合计 0 B");
  await idle(page);
  await page.locator('[data-testid="inspector-multi"] button[aria-label="修改拍摄时间"]').click();
  await page.locator('[data-testid="date-field"]').fill("2019-07-08T09:10");
  await page.locator('[data-testid="date-panel"] button', { hasText: "应用" }).first().click();
  await browser.kill();
  // Whatever reached the application is written before the files are looked at.
  await connectionsClosed(url);
  await until("the application to be done with file work", async () => (await invoke(mainPage, "plan_busy")) === false);
  const after = [dateIn(BIG), dateIn(SMALL)];
  const stray = readdirSync(library).filter((n) => !["big.jpg", "small.jpg", "album"].includes(n));
  check(stray.length === 0, `files left beside the photos: ${stray}`);
  const whole = after.every((d) => d === "2019:07:08 09:10:00");
  const absent = after.every((d, i) => d === before[i]);
  check(whole || absent, `half a batch: before ${before}, after ${after}`);
  for (const [file, date] of [["big.jpg", after[0]], ["small.jpg", after[1]]]) {
    const row = Number(sql(db, `SELECT captured_at_local FROM assets WHERE filename = '${file}';`));
    check(row === exifSeconds(date), `${file}: the file says ${date}, the index ${row}`);
  }
  if (whole) {
    const batch = sql(db, "SELECT batch_id FROM meta_journal WHERE undone_at IS NULL ORDER BY id DESC LIMIT 1;");
    check(batch !== "", "a written batch left no journal");
    return { state: "whole", batch, before };
  }
  return { state: "absent" };
}

async function main() {
  makePhoto(BIG, { size: "6000x4000", taken: "2021:05:01 10:00:00", lat: 35.0116, lon: 135.7681 });
  makePhoto(join(library, "small.jpg"), { taken: "2022:06:02 11:00:00", seed: 5 });
  // An older photo in a folder of its own: the last tile of all photos.
  mkdirSync(join(library, "album"));
  makePhoto(join(library, "album", "inner.jpg"), { taken: "2019:03:03 09:00:00", seed: 9 });
  const server = await serve(exe, env);
  const url = server.url;
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, {
    viewport: { width: 1280, height: 820 },
    locale: "zh-CN",
  });
  await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));

  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [library]);
  await page.evaluate(() => localStorage.setItem("tavrin.inspector", JSON.stringify({ width: 300, open: true })));
  await page.reload();
  await waitInPage(page, "Home's total", () => document.querySelector('[data-testid="home-total"] strong')?.textContent === "3");
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');

  // The newest first: small.jpg, then big.jpg.
  const tiles = page.locator('[data-testid="photo-tile"]');
  await tiles.nth(1).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  const dims = await page.locator('[data-testid="inspector-dimensions"] .insp-value').innerText();
  check(dims === "6000 × 4000 · 3:2 · 24.0 MP", `dimensions: ${dims}`);
  check((await page.locator('[data-testid="inspector"] .insp-minimap').count()) === 1, "mini map of a located photo");
  await picture(page, join(shots, "inspector-light.png"));

  await detailRows(page, tiles);
  await reviewButtons(page, tiles);
  check((await page.locator('[data-testid="inspector-multi"] .insp-name').innerText()) === "已选 2 张", "two photos");

  // The date panel: a day that does not exist is refused; a real one is written and undone.
  await tiles.nth(1).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  check(fileDate() === "2021:05:01 10:00:00", `file date before: ${fileDate()}`);
  await page.locator('[data-testid="inspector-date"] button[aria-label="修改拍摄时间"]').click();
  const field = page.locator('[data-testid="date-field"]');
  // The field reads the same in both languages: year-month-day and a 24-hour time,
  // never the web view's own (American) order.
  check(
    (await field.getAttribute("type")) === "text" && (await field.inputValue()) === "2021-05-01 10:00",
    `the date field reads ${await field.inputValue()}`,
  );
  const top = await page.locator('[data-testid="date-panel"]').evaluate((el) => Math.max(0, el.offsetTop - 120));
  await bothAppearances(page, "inspector-date", top);
  await englishScreenshots(page, shots, "inspector-date", undefined, {
    before: async () => {
      await scrollPanel(page, top);
      check((await field.inputValue()) === "2021-05-01 10:00", `the English date field reads ${await field.inputValue()}`);
    },
  });
  // A text that is no real date, as one input event: the page sets the field's
  // type again on every render, which would blank the text under a second event.
  await field.evaluate((el) => {
    el.type = "text";
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "2021-02-31T10:00");
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await page.locator('[data-testid="date-panel"] button', { hasText: "应用" }).first().click();
  check((await page.locator('[data-testid="date-panel"] .meta-error').innerText()) === "日期格式不正确", "31 February refused");
  check(fileDate() === "2021:05:01 10:00:00", "a refused date changed the file");
  await field.fill("2020-01-02T03:04");
  // The toasts stay until they have been read and used.
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await page.locator('[data-testid="date-panel"] button', { hasText: "应用" }).first().click();
  const toast = page.locator(".toast", { hasText: "修改时间 · 1 张" });
  await toast.waitFor();
  check(fileDate() === "2020:01:02 03:04:00", `file date after: ${fileDate()}`);
  await toast.locator(".toast-action").click();
  await until(`the undo to write the file's date back (it says ${fileDate()})`, () => fileDate() === "2021:05:01 10:00:00");

  // The place panel sets a place by hand and clears it again.
  await page.waitForSelector('[data-testid="inspector-single"]');
  await page.locator('[data-testid="inspector-place"] button[aria-label="修改地点"]').click();
  await page.locator('[data-testid="place-field"]').fill("京都测试");
  await page.locator('[data-testid="place-field"]').press("Enter");
  await page.locator(".toast", { hasText: "修改地点 · 1 张" }).first().waitFor();
  await releaseToasts();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="inspector-place"] .insp-value')?.textContent?.includes("京都测试"),
    null,
  );
  await page.locator('[data-testid="inspector-place"] button[aria-label="修改地点"]').click();
  await page.locator('[data-testid="place-panel"] button', { hasText: "清除手动地点" }).click();
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="inspector-place"] .insp-value')?.textContent?.includes("京都测试"),
    null,
  );

  await folderView(page);
  check(problems.length === 0, problems.join("\n"));

  const killed = await killAfterApply(url, page);
  if (killed.state === "whole") {
    await invoke(page, "metadata_undo", { batchId: killed.batch });
    await until(`the undo after the kill (${dateIn(BIG)}, ${dateIn(SMALL)})`, () =>
      dateIn(BIG) === killed.before[0] && dateIn(SMALL) === killed.before[1],
    );
  }

  // A date another program changed after the correction is not undone: the
  // undo says why, once, and is offered no more (in either language). Last, as
  // the photo's new date moves it in the grid (here, its folder).
  await page.locator('[data-testid="photo-tile"]', { hasText: "big.jpg" }).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  await undoAfterAnotherProgram(page, { edit: "修改拍摄时间", apply: "应用", left: "保留原样：别的程序在修改之后改过它的拍摄日期，它保留那个日期" });
  await bothAppearances(page, "inspector-date-undo-left", 0);
  await englishScreenshots(page, shots, "inspector-date-undo-left", undefined, {
    before: () =>
      undoAfterAnotherProgram(page, {
        edit: "Change capture time",
        apply: "Apply",
        left: "was left as it is: another program changed its capture date since, and it keeps that date",
      }),
  });
  await context.close();
  await stopServe(server);
  console.log(`the killed apply left the batch ${killed.state}`);
}

await runTest(main);
