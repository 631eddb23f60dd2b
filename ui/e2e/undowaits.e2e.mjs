// Browser test of a date undo that waits, against the real `tavrin --serve`:
// a date set from the inspector, the photo made read-only, ⌘Z says (in the
// page's language) that the undo waits and why; after a reload, after the
// application is started again and after a Trash in between, the toolbar's
// undo and the photo's inspector still offer it, and once the photo can be
// written again the offered undo gives the camera's date back byte for byte.
// A later correction while an undo waits loses nothing, whichever of the two
// undos the user clicks first, in Chinese and in English (no Chinese on the
// English page). A photo another program saved again since (here a
// neighbouring frame put under its name with its tags) waits for the user's
// word: the inspector and the waiting undo's dialog show it as it is now
// beside the small picture of it as written, and "Give back the old date
// anyway" gives the camera's date back into the file shown. ⌘Z on a change
// that only waits for the word opens that comparison (so does the toast of
// the undo that found it), one photo is spoken of in the singular and two in
// the plural, the word for the whole change stands once below its photos, and
// the focus goes back to what opened a panel or the comparison.
// Screenshots light and dark, Chinese and English, 1280 and 1024 wide.
//
//   node e2e/undowaits.e2e.mjs <path to tavrin> [folder for the screenshots]

import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  TOAST_MS, check, checkTextFits, englishScreenshots, holdTimers, idle, launchBrowser, privateHome, runTest, scanLibrary,
  screenshots, serve, stopServe, switchLanguage, testArgs, toast, until, waitInPage, writeDateInInspector,
} from "./harness.mjs";
import { makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("undowaits.e2e.mjs");
const { work, env } = privateHome("tavrin-undowaits-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });
const PHOTO = join(library, "a.jpg");
const OTHER = join(library, "b.jpg");
const THIRD = join(library, "c.jpg");
const CAMERA = "2021:05:01 10:00:00";

const FRAME = join(work, "frame.jpg");

const dateIn = (file) => readFileSync(file).subarray(0, 4096).toString("latin1").match(/\d{4}:\d{2}:\d{2} \d{2}:\d{2}:\d{2}/)?.[0];

const tile = (page, name) => page.locator('[data-testid="photo-tile"]', { hasText: name });

async function openAllPhotos(page) {
  await page.evaluate(() => localStorage.setItem("tavrin.inspector", JSON.stringify({ width: 320, open: true })));
  await page.reload();
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  await idle(page);
}

async function select(page, name) {
  await tile(page, name).click();
  await page.waitForSelector('[data-testid="inspector-single"]');
  await waitInPage(page, `the inspector of ${name}`, (n) => document.querySelector('[data-testid="inspector-single"] .insp-name')?.textContent === n, name);
}

// The toolbar's undo button and the photo's inspector offer the waiting undo,
// saying why it waits.
async function offered(page, what, { undoLabel, beside }) {
  const undo = page.getByTestId("undo-button");
  await until(`${what}: the toolbar's undo (it says ${await undo.getAttribute("aria-label").catch(() => "nothing")})`, async () =>
    (await undo.count()) === 1 && (await undo.getAttribute("aria-label")) === undoLabel,
  );
  if (beside) {
    const waiting = page.getByTestId("undo-waiting");
    await waiting.waitFor();
    const label = await waiting.getAttribute("aria-label");
    check(label === beside, `${what}: the waiting undo beside it says ${label}`);
  } else {
    check((await page.getByTestId("undo-waiting").count()) === 0, `${what}: a second waiting undo is offered`);
  }
  await select(page, "a.jpg");
  const note = page.getByTestId("inspector-undo-waiting");
  await note.waitFor();
  const text = await note.locator("span").first().innerText();
  check(text === "这张照片的日期修改还在等待撤销：照片是只读的。", `${what}: the inspector says ${text}`);
}

async function main() {
  makePhoto(PHOTO, { taken: CAMERA, seed: 3 });
  makePhoto(OTHER, { taken: "2022:06:02 11:00:00", seed: 5 });
  makePhoto(THIRD, { taken: "2023:07:03 12:00:00", seed: 7 });
  const camera = readFileSync(PHOTO);
  let server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, {
    viewport: { width: 1280, height: 820 },
    locale: "zh-CN",
  });
  await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [library]);
  await openAllPhotos(page);

  // A date set from the inspector, then the photo made read-only.
  await select(page, "a.jpg");
  let releaseToasts = await holdTimers(page, TOAST_MS);
  await writeDateInInspector(page, "2020-01-02T03:04");
  await until(`the date to be written (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === "2020:01:02 03:04:00");
  chmodSync(PHOTO, 0o444);

  // ⌘Z: the undo waits, and says why in the page's words.
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  await toast(page, "已撤销 0 条 · 1 张照片的撤销在等待：照片是只读的。照片能写入后再撤销一次。");
  await releaseToasts();
  check(dateIn(PHOTO) === "2020:01:02 03:04:00", `a read-only photo was written: ${dateIn(PHOTO)}`);

  // After a reload: nothing done in this page, and the toolbar's undo offers it.
  await openAllPhotos(page);
  await offered(page, "after a reload", { undoLabel: "撤销：等待撤销的日期修改 · 1 张" });
  await checkTextFits(page, "the waiting undo after a reload", { scope: '[data-testid="inspector"]' });
  await screenshots(page, shots, "undo-waits-reload");
  await englishScreenshots(page, shots, "undo-waits-reload", undefined, {
    before: async () => {
      const undo = page.getByTestId("undo-button");
      await waitInPage(page, "the English undo", () =>
        document.querySelector('[data-testid="undo-button"]')?.getAttribute("aria-label") === "Undo: Date change waiting to be undone · 1 photo",
      );
      check((await undo.count()) === 1, "no English undo");
      const note = await page.getByTestId("inspector-undo-waiting").locator("span").first().innerText();
      check(note === "The undo of this photo's date change waits: the photo is read-only.", `the English inspector says ${note}`);
    },
  });

  // In English, the undo asked again while the photo is still read-only says so in English.
  await switchLanguage(page, "en", "en");
  releaseToasts = await holdTimers(page, TOAST_MS);
  await page.getByTestId("undo-button").click();
  await toast(page, "Undid 0 entries · The undo waits for 1 photo: the photo is read-only. Undo again once the photo can be written.");
  await screenshots(page, shots, "undo-waits-toast-en");
  await releaseToasts();
  await switchLanguage(page, null, "zh-Hans");

  // After a restart of the application (the page let go of the old one first).
  await page.goto("about:blank");
  await stopServe(server);
  server = await serve(exe, env);
  await page.goto(server.url);
  await openAllPhotos(page);
  await offered(page, "after a restart", { undoLabel: "撤销：等待撤销的日期修改 · 1 张" });
  check(dateIn(PHOTO) === "2020:01:02 03:04:00", `a start wrote the read-only photo: ${dateIn(PHOTO)}`);

  // A Trash in between: it is the last change, and the waiting undo stays offered beside it.
  await tile(page, "b.jpg").click();
  await page.keyboard.press("Control+Backspace");
  await page.waitForSelector('[data-testid="trash-summary"]');
  releaseToasts = await holdTimers(page, TOAST_MS);
  await page.locator('[data-testid="trash-confirm"]').click();
  await until("the other photo to go to the Trash", () => !existsSync(OTHER));
  await releaseToasts();
  await offered(page, "after a Trash", { undoLabel: "撤销：已移入废纸篓 1 项", beside: "1 个撤销在等待 · 有一次日期修改的撤销在等待：照片是只读的。照片能写入后再撤销一次。" });
  await screenshots(page, shots, "undo-waits-trash");
  await englishScreenshots(page, shots, "undo-waits-trash", undefined, {
    before: async () => {
      await waitInPage(page, "the English waiting undo", () =>
        document.querySelector('[data-testid="undo-waiting"]')?.getAttribute("aria-label")?.startsWith("1 undo waiting · "),
      );
      await checkTextFits(page, "the waiting undo beside a Trash in English", { scope: '[data-testid="inspector"]' });
    },
  });

  // Writable again: the inspector's undo gives the camera's date back, and the offer goes.
  chmodSync(PHOTO, 0o644);
  releaseToasts = await holdTimers(page, TOAST_MS);
  await page.getByTestId("inspector-undo-waiting").getByRole("button").click();
  await toast(page, "已撤销 1 条");
  await releaseToasts();
  await until(`the camera's date back (the file says ${dateIn(PHOTO)})`, () => readFileSync(PHOTO).equals(camera));
  await page.getByTestId("inspector-undo-waiting").waitFor({ state: "detached" });
  check((await page.getByTestId("undo-waiting").count()) === 0, "the undo is still offered once done");
  check((await page.getByTestId("undo-button").getAttribute("aria-label")) === "撤销：已移入废纸篓 1 项", "the Trash's undo went");
  await screenshots(page, shots, "undo-waits-done");

  // Each order once, each in one of the two languages (the back end's tests
  // take both orders in every case).
  await laterCorrection(page, { lang: "zh", earlierFirst: false, camera });
  await laterCorrection(page, { lang: "en", earlierFirst: true, camera });
  await giveBackOnTheWord(page, camera);
  await twoWaitForTheWord(page);

  check(problems.length === 0, problems.join("\n"));
  await context.close();
  await stopServe(server);
}

// The page's words in each language, as the dictionaries give them.
const WORDS = {
  zh: {
    edit: "修改拍摄时间",
    apply: "应用",
    changed: "修改时间 · 1 张",
    laterLabel: "撤销：修改时间 · 1 张",
    waitingLabel: "撤销：等待撤销的日期修改 · 1 张",
    readOnly: "已撤销 0 条 · 1 张照片的撤销在等待：照片是只读的。照片能写入后再撤销一次。",
    superseded: "已撤销 0 条 · a.jpg 保留后来的修改；撤销那次修改后，这次撤销会重新等待",
    undone: "已撤销 1 条",
    ready: "这张照片的日期修改还在等待撤销：现在没有什么挡着它了。",
  },
  en: {
    edit: "Change capture time",
    apply: "Apply",
    changed: "Changed time · 1 photo",
    laterLabel: "Undo: Changed time · 1 photo",
    waitingLabel: "Undo: Date change waiting to be undone · 1 photo",
    readOnly: "Undid 0 entries · The undo waits for 1 photo: the photo is read-only. Undo again once the photo can be written.",
    superseded: "Undid 0 entries · a.jpg keeps its later correction; once you undo that one, this undo waits again",
    undone: "Undid 1 entry",
    ready: "The undo of this photo's date change waits: nothing stops it any more.",
  },
};

const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

async function writeDate(page, words, date) {
  await page.locator(`[data-testid="inspector-date"] button[aria-label="${words.edit}"]`).click();
  await page.getByTestId("date-field").fill(date);
  await page.locator('[data-testid="date-panel"] button', { hasText: words.apply }).first().click();
  return toast(page, words.changed);
}

// Nothing the English page shows of the undo (its toasts, the toolbar's undo,
// the inspector's note) is in Chinese.
async function noChinese(page, what) {
  const texts = [
    ...(await page.locator('[data-testid="toast"] .toast-message').allInnerTexts()),
    (await page.getByTestId("undo-button").getAttribute("aria-label").catch(() => "")) ?? "",
    ...(await page.getByTestId("inspector-undo-waiting").allInnerTexts()),
  ];
  const chinese = texts.filter((t) => CJK.test(t));
  check(chinese.length === 0, `${what}: Chinese on the English page: ${JSON.stringify(chinese)}`);
}

// A photo corrected (its undo then waits on the read-only file) and corrected
// again once writable: while the later correction stands, the earlier undo is
// not offered; clicked first anyway (from its toast), it says the later one
// stays. The later undo gives the first correction back, the earlier undo
// waits again and is offered, and it gives the camera's date back.
async function laterCorrection(page, { lang, earlierFirst, camera }) {
  const words = WORDS[lang];
  const what = `${lang}, ${earlierFirst ? "the earlier undo first" : "the later undo first"}`;
  if (lang === "en") await switchLanguage(page, "en", "en");
  await openAllPhotos(page);
  await select(page, "a.jpg");
  const release = await holdTimers(page, TOAST_MS);
  const first = await writeDate(page, words, "2020-03-04T05:06");
  await until(`${what}: the first correction (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === "2020:03:04 05:06:00");
  chmodSync(PHOTO, 0o444);
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  await toast(page, words.readOnly);
  chmodSync(PHOTO, 0o644);
  await writeDate(page, words, "2021-05-06T07:08");
  await until(`${what}: the later correction (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === "2021:05:06 07:08:00");
  // Only the later correction is offered: the earlier undo could only end itself.
  const undo = page.getByTestId("undo-button");
  await until(`${what}: the later correction's undo`, async () => (await undo.getAttribute("aria-label")) === words.laterLabel);
  await until(`${what}: the superseded undo no longer offered`, async () =>
    (await page.getByTestId("undo-waiting").count()) === 0 && (await page.getByTestId("inspector-undo-waiting").count()) === 0,
  );
  if (earlierFirst) {
    await first.locator(".toast-action").click();
    await toast(page, words.superseded);
    check(dateIn(PHOTO) === "2021:05:06 07:08:00", `${what}: the earlier undo wrote ${dateIn(PHOTO)}`);
  }
  if (lang === "en") await noChinese(page, what);
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  await toast(page, words.undone);
  await until(`${what}: the first correction back (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === "2020:03:04 05:06:00");
  // The earlier undo waits again, offered by the toolbar and the inspector.
  await until(`${what}: the waiting undo offered again`, async () => (await undo.getAttribute("aria-label")) === words.waitingLabel);
  await select(page, "a.jpg");
  const note = page.getByTestId("inspector-undo-waiting");
  await note.waitFor();
  const said = await note.locator("span").first().innerText();
  check(said === words.ready, `${what}: the inspector says ${said}`);
  if (lang === "en") await noChinese(page, what);
  await undo.click();
  await toast(page, words.undone);
  await until(`${what}: the camera's date back (the file says ${dateIn(PHOTO)})`, () => readFileSync(PHOTO).equals(camera));
  await release();
  if (lang === "en") await switchLanguage(page, null, "zh-Hans");
}

// Shots at 1280 and at 1024 wide, in Chinese and in English.
async function bothWidths(page, name, { before } = {}) {
  for (const width of [1280, 1024]) {
    await page.setViewportSize({ width, height: 820 });
    const shot = width === 1280 ? name : `${name}-1024`;
    await screenshots(page, shots, shot, undefined, { before });
    await englishScreenshots(page, shots, shot, undefined, { before: async () => {
      if (before) await before();
      const texts = await page.locator('[data-testid="inspector-undo-waiting"], [data-testid="undo-word-dialog"]').allInnerTexts();
      check(!texts.some((t) => CJK.test(t)), `${shot}: Chinese on the English page: ${JSON.stringify(texts)}`);
    } });
  }
  await page.setViewportSize({ width: 1280, height: 820 });
}

const pictureShown = (page, testId) =>
  waitInPage(page, `the picture ${testId}`, (id) => [...document.querySelectorAll(`[data-testid="${id}"]`)].some((i) => i.complete && i.naturalWidth > 0), testId);

// A neighbouring frame with the photo's date as written put under its name:
// the undo waits for the user's word, shown both ways, and the word gives the
// camera's date back into the frame.
async function giveBackOnTheWord(page, camera) {
  await openAllPhotos(page);
  await select(page, "a.jpg");
  const release = await holdTimers(page, TOAST_MS);
  await writeDateInInspector(page, "2019-07-04T18:30");
  await until(`the correction (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === "2019:07:04 18:30:00");
  makePhoto(FRAME, { taken: "2019:07:04 18:30:00", seed: 11 });
  const later = new Date(Date.now() + 5000);
  utimesSync(FRAME, later, later);
  renameSync(FRAME, PHOTO);
  const frame = readFileSync(PHOTO);
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  const asked = await toast(
    page,
    "已撤销 0 条 · a.jpg 在修改日期之后被别的程序重新保存过，程序无法自己确认它还是原来那张照片：看过之后，可以仍然恢复原来的日期",
  );
  // The toast says where to look: its action opens the comparison.
  check((await asked.locator(".toast-action").innerText()) === "对照查看…", "the toast does not open the comparison");
  await release();
  check(readFileSync(PHOTO).equals(frame), "the undo wrote into a file nothing proves the photo");

  // ⌘Z again does not ask again: it opens the comparison, in the singular, and
  // closing it puts the focus back on the photo it was pressed on.
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  await page.getByTestId("undo-word-dialog").waitFor();
  await singularWords(page);
  await page.getByTestId("undo-word-close").click();
  await page.getByTestId("undo-word-dialog").waitFor({ state: "detached" });
  await focusOn(page, "the photo ⌘Z was pressed on", () => document.activeElement?.closest('[data-testid="photo-tile"]')?.textContent?.includes("a.jpg"));
  check(readFileSync(PHOTO).equals(frame), "⌘Z on the waiting change wrote into the photo");

  // The inspector: the photo as it is now beside the small picture of it as written.
  await openAllPhotos(page);
  await select(page, "a.jpg");
  // The date panel takes the focus into its field, and gives it back to its pencil on Escape.
  await page.getByTestId("inspector-date-edit").click();
  await focusOn(page, "the date panel's field", () => document.activeElement?.getAttribute("data-testid") === "date-field");
  await page.keyboard.press("Escape");
  await page.getByTestId("date-panel").waitFor({ state: "detached" });
  await focusOn(page, "the pencil that opened the date panel", () => document.activeElement?.getAttribute("data-testid") === "inspector-date-edit");
  await page.getByTestId("undo-compare").waitFor();
  await pictureShown(page, "undo-compare-now");
  await pictureShown(page, "undo-compare-written");
  await checkTextFits(page, "the photo waiting for the word", { scope: '[data-testid="inspector"]' });
  await bothWidths(page, "undo-word-inspector");

  // The toolbar's undo opens every photo of the change that waits for the word.
  const undo = page.getByTestId("undo-button");
  await until("the waiting undo", async () => (await undo.getAttribute("aria-label")) === "撤销：等待撤销的日期修改 · 1 张");
  await undo.click();
  await page.getByTestId("undo-word-dialog").waitFor();
  await pictureShown(page, "undo-compare-written");
  await bothWidths(page, "undo-word-dialog");
  await page.getByTestId("undo-word-close").click();
  await page.getByTestId("undo-word-dialog").waitFor({ state: "detached" });
  await focusOn(page, "the undo button that opened the comparison", () => document.activeElement?.getAttribute("data-testid") === "undo-button");
  check(readFileSync(PHOTO).equals(frame), "looking at the photos wrote into one");

  // The word, from the inspector: the camera's date goes back into the frame.
  const releaseAgain = await holdTimers(page, TOAST_MS);
  await page.getByTestId("undo-word-one").click();
  await toast(page, "已撤销 1 条 · 其中 1 张按你的决定恢复");
  await releaseAgain();
  // The note went with the word; the focus stays by the photo's date.
  await focusOn(page, "the photo's date after the word", () => document.activeElement?.getAttribute("data-testid") === "inspector-date-edit");
  await until(`the camera's date on the word (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === CAMERA);
  check(!readFileSync(PHOTO).equals(camera), "the frame was replaced by the photo's old bytes");
  await page.getByTestId("inspector-undo-waiting").waitFor({ state: "detached" });
  check((await page.getByTestId("undo-button").count()) === 0 || (await undo.getAttribute("aria-label")) !== "撤销：等待撤销的日期修改 · 1 张",
    "the undo is still offered once given back");
}


// The focus is where `where` (run in the page) finds it.
async function focusOn(page, what, where) {
  try {
    await page.waitForFunction(where, undefined, { timeout: 60000, polling: "raf" });
  } catch {
    const on = await page.evaluate(() => document.activeElement?.outerHTML?.slice(0, 160) ?? "nothing");
    check(false, `the focus is not on ${what} but on ${on}`);
  }
}

// The comparison of one photo speaks of it in the singular, in both languages,
// and has no word for "all" of one photo.
async function singularWords(page) {
  const dialog = page.getByRole("dialog");
  const words = async () => [await dialog.locator(".modal-title").innerText(), await dialog.innerText()];
  let [title, text] = await words();
  check(title === "等你决定的撤销", `the Chinese title of one photo: ${title}`);
  check(text.includes("这张照片在修改日期之后") && !text.includes("这些照片"), `the Chinese comparison of one photo: ${text}`);
  check((await page.getByRole("dialog").getByTestId("undo-word-all").count()) === 0, "a word for all of one photo");
  await switchLanguage(page, "en", "en");
  [title, text] = await words();
  check(title === "The undo waiting for your word", `the English title of one photo: ${title}`);
  check(text.includes("This photo was saved again") && !text.includes("These photos"), `the English comparison of one photo: ${text}`);
  await switchLanguage(page, null, "zh-Hans");
}

// Two photos of one change found at their names carrying the date written,
// one of them another picture of another shape: the undo asks once; ⌘Z then
// opens their comparison, in the plural, the word for the whole change once
// below them and each photo's own word beside it; the tooltip counts them;
// the word for one moves the focus to the other's word, and the word for all
// gives the camera's dates back.
async function twoWaitForTheWord(page) {
  await openAllPhotos(page);
  await tile(page, "a.jpg").click();
  await tile(page, "c.jpg").click({ modifiers: ["Control"] });
  await page.waitForSelector('[data-testid="inspector-multi"]');
  const release = await holdTimers(page, TOAST_MS);
  // The inspector of two photos may be drawn again as their details come in
  // (its panel closes then): the pencil is pressed until the panel stays.
  const pencil = page.locator('[data-testid="inspector-multi"] button[aria-label="修改拍摄时间"]');
  const panel = page.getByTestId("date-panel");
  await until("the date panel of two photos", async () => {
    if ((await panel.count()) === 0) await pencil.click();
    return (await panel.count()) === 1;
  });
  await focusOn(page, "the field of the date panel of two photos", () => document.activeElement?.getAttribute("data-testid") === "date-field");
  await page.getByTestId("date-field").fill("2018-08-08T08:08");
  await page.locator('[data-testid="date-panel"] button', { hasText: "应用" }).first().click();
  await toast(page, "修改时间 · 2 张");
  await until(`both corrections (the files say ${dateIn(PHOTO)}, ${dateIn(THIRD)})`, () =>
    dateIn(PHOTO) === "2018:08:08 08:08:00" && dateIn(THIRD) === "2018:08:08 08:08:00",
  );
  const later = new Date(Date.now() + 5000);
  for (const [to, seed, size] of [[PHOTO, 13, "320x240"], [THIRD, 17, "240x320"]]) {
    makePhoto(FRAME, { taken: "2018:08:08 08:08:00", seed, size });
    utimesSync(FRAME, later, later);
    renameSync(FRAME, to);
  }
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  const asked = await toast(
    page,
    "已撤销 0 条 · 2 张照片在修改日期之后被别的程序重新保存过，程序无法自己确认它们还是原来的照片：看过之后，可以仍然恢复原来的日期",
  );
  // The toast's action opens the comparison.
  await asked.locator(".toast-action").click();
  await release();
  const dialog = page.getByTestId("undo-word-dialog");
  await dialog.waitFor();
  await page.getByTestId("undo-word-close").click();
  await dialog.waitFor({ state: "detached" });

  // The toolbar's tooltip counts the two photos.
  const undo = page.getByTestId("undo-button");
  await switchLanguage(page, "en", "en");
  const hint =
    " · The undo of a date change waits: another program saved the photos again after their dates were corrected, " +
    "and they wait for you to look. Once you have looked at the photos, you can give back the old dates anyway.";
  await until(`the English tooltip of two photos (it says ${await undo.getAttribute("title")})`, async () =>
    ((await undo.getAttribute("title")) ?? "").includes(hint),
  );
  await switchLanguage(page, null, "zh-Hans");

  // ⌘Z opens the comparison: two photos, each with its own word, and the word for both once.
  await tile(page, "a.jpg").click();
  await page.keyboard.press("Control+z");
  await dialog.waitFor();
  await pictureShown(page, "undo-compare-written");
  check((await dialog.getByTestId("undo-word-item").count()) === 2, "the comparison does not show both photos");
  check((await dialog.getByTestId("undo-word-one").count()) === 2, "each photo has not its own word");
  // Scoped to the comparison: the inspector behind it offers the word for its photo too.
  const all = page.getByRole("dialog").getByTestId("undo-word-all");
  check((await all.count()) === 1, `the word for the whole change stands ${await all.count()} times`);
  check((await all.innerText()).trim() === "这次修改的 2 张都仍然恢复原来的日期", `the word for both says ${await all.innerText()}`);
  const other = dialog.getByTestId("undo-word-item").filter({ hasText: "c.jpg" });
  check((await other.locator(".undo-word-other").count()) === 1, "the picture of another shape is not worded as another picture");
  check((await dialog.getByTestId("undo-word-item").filter({ hasText: "a.jpg" }).locator(".undo-word-other").count()) === 0,
    "the photo saved again is worded as another picture");
  await switchLanguage(page, "en", "en");
  const title = await page.getByRole("dialog").locator(".modal-title").innerText();
  check(title === "Undos waiting for your word", `the English title of two photos: ${title}`);
  check((await all.innerText()).trim() === "Give back the old date anyway for all 2 photos of this change", `the English word for both says ${await all.innerText()}`);
  await switchLanguage(page, null, "zh-Hans");
  await bothWidths(page, "undo-word-two");

  // The word for a.jpg: it leaves the list, and the focus goes to c.jpg's word.
  const releaseAgain = await holdTimers(page, TOAST_MS);
  await dialog.getByTestId("undo-word-item").filter({ hasText: "a.jpg" }).getByTestId("undo-word-one").click();
  await toast(page, /^已撤销 1 条 · 其中 1 张按你的决定恢复/);
  await focusOn(page, "the word of the other photo", () =>
    document.activeElement?.getAttribute("data-testid") === "undo-word-one" &&
    document.activeElement.closest('[data-testid="undo-word-item"]')?.textContent?.includes("c.jpg"),
  );
  await until(`the camera's date on the word (a.jpg says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === CAMERA);
  await dialog.getByTestId("undo-word-one").click();
  await toast(page, "已撤销 1 条 · 其中 1 张按你的决定恢复");
  await releaseAgain();
  await dialog.waitFor({ state: "detached" });
  await until(`the camera's date on the word (c.jpg says ${dateIn(THIRD)})`, () => dateIn(THIRD) === "2023:07:03 12:00:00");
}

await runTest(main);
