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
// anyway" gives the camera's date back into the file shown.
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
  await toast(
    page,
    "已撤销 0 条 · a.jpg 在修改日期之后被别的程序重新保存过，程序无法自己确认它还是原来那张照片：看过之后，可以仍然恢复原来的日期",
  );
  await release();
  check(readFileSync(PHOTO).equals(frame), "the undo wrote into a file nothing proves the photo");

  // The inspector: the photo as it is now beside the small picture of it as written.
  await openAllPhotos(page);
  await select(page, "a.jpg");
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
  check(readFileSync(PHOTO).equals(frame), "looking at the photos wrote into one");

  // The word, from the inspector: the camera's date goes back into the frame.
  const releaseAgain = await holdTimers(page, TOAST_MS);
  await page.getByTestId("undo-word-one").click();
  await toast(page, "已撤销 1 条 · 其中 1 张按你的决定恢复");
  await releaseAgain();
  await until(`the camera's date on the word (the file says ${dateIn(PHOTO)})`, () => dateIn(PHOTO) === CAMERA);
  check(!readFileSync(PHOTO).equals(camera), "the frame was replaced by the photo's old bytes");
  await page.getByTestId("inspector-undo-waiting").waitFor({ state: "detached" });
  check((await page.getByTestId("undo-button").count()) === 0 || (await undo.getAttribute("aria-label")) !== "撤销：等待撤销的日期修改 · 1 张",
    "the undo is still offered once given back");
}

await runTest(main);
