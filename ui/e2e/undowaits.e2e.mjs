// Browser test of a date undo that waits, against the real `tavrin --serve`:
// a date set from the inspector, the photo made read-only, ⌘Z says (in the
// page's language) that the undo waits and why; after a reload, after the
// application is started again and after a Trash in between, the toolbar's
// undo and the photo's inspector still offer it, and once the photo can be
// written again the offered undo gives the camera's date back byte for byte.
// Screenshots light and dark, Chinese and English.
//
//   node e2e/undowaits.e2e.mjs <path to tavrin> [folder for the screenshots]

import { chmodSync, existsSync, mkdirSync, readFileSync } from "node:fs";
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
  await toast(page, "已撤销 0 条 · 1 张照片的撤销在等待：照片是只读的。能写入后再撤销一次。");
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
  await toast(page, "Undid 0 entries · The undo waits for 1 photo: the photo is read-only. Undo again once it can be written.");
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

  check(problems.length === 0, problems.join("\n"));
  await context.close();
  await stopServe(server);
}

await runTest(main);
