// Browser test against the real `tavrin --serve`: a rewritten photo shows its
// new picture at once, in the grid, the inspector and the viewer. The photos
// are dated by nothing but their file time, which a rotation written into the
// file keeps; and a date written, a rotation, then the date undone gives the
// file back its first time with other bytes. Neither may bring back a picture
// the page showed before. Screenshots of the grid and the inspector after each.
//
//   node e2e/pictures.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  TOAST_MS, check, holdTimers, indexFolder, launchBrowser, privateHome, runTest, screenshots, serve, stopServe,
  testArgs, turnRightIntoFile, until, waitInPage, writeDateInInspector,
} from "./harness.mjs";
import { ffmpeg } from "./photos.mjs";

const { exe, shots } = testArgs("pictures.e2e.mjs");

const { work, env } = privateHome("tavrin-pictures-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });

// The viewer's header hides after this long without a move of the pointer.
const CHROME_HIDE_MS = 2400;
const TURNED = "kept.jpg";
const UNDONE = "undone.jpg";

const tile = (page, filename) =>
  page.locator('[data-testid="photo-tile"]', { has: page.locator(".tile-caption", { hasText: filename }) });

/**
 * Waits until the image `selector` (inside the tile of `filename` when given)
 * has loaded a picture of `size` ("W×H"); answers its address.
 */
async function shown(page, what, selector, size, filename = null) {
  const handle = await waitInPage(
    page,
    `${what} to show a ${size} picture`,
    ([sel, want, name]) => {
      const scope = name
        ? [...document.querySelectorAll('[data-testid="photo-tile"]')].find(
            (t) => t.querySelector(".tile-caption")?.textContent === name,
          )
        : document;
      const img = scope?.querySelector(sel);
      return img && img.complete && `${img.naturalWidth}×${img.naturalHeight}` === want && img.getAttribute("src");
    },
    [selector, size, filename],
  );
  return handle.jsonValue();
}

const tileImage = (page, filename, size) => shown(page, `the tile of ${filename}`, "img", size, filename);
const inspectorImage = (page, size) => shown(page, "the inspector", ".insp-preview img", size);
const viewerImage = (page, size) => shown(page, "the viewer", '[data-testid="viewer-image"]', size);

async function dimensions(page, text) {
  await waitInPage(
    page,
    `the inspector to read ${text}`,
    (want) => document.querySelector('[data-testid="inspector-dimensions"] .insp-value')?.textContent.startsWith(want),
    text,
  );
}

/** Selects the photo and checks what the grid and the inspector show of it. */
async function showsLandscape(page, filename) {
  await tile(page, filename).click();
  await dimensions(page, "400 × 200");
  return { tile: await tileImage(page, filename, "256×128"), inspector: await inspectorImage(page, "400×200") };
}

/** After a rewrite: the new picture, under an address the page has not used for the photo. */
async function showsPortrait(page, filename, before) {
  await dimensions(page, "200 × 400");
  const now = { tile: await tileImage(page, filename, "128×256"), inspector: await inspectorImage(page, "200×400") };
  check(now.tile !== before.tile && now.inspector !== before.inspector, `${filename} kept its addresses ${before.tile}`);
}

/** A quarter turn written into the selected photo from the viewer's editor; the viewer shows it. */
async function rotateInViewer(page) {
  await page.keyboard.press("Space");
  const before = await viewerImage(page, "400×200");
  await turnRightIntoFile(page);
  const after = await viewerImage(page, "200×400");
  check(after !== before, `the viewer kept the address ${before}`);
  await page.keyboard.press("Escape");
  await page.getByTestId("viewer").waitFor({ state: "detached" });
}

const fileTime = (name) => statSync(join(library, name)).mtimeMs;

async function main() {
  // Two photos without a date of their own, last changed long ago.
  const base = Date.UTC(2023, 2, 1) / 1000;
  [TURNED, UNDONE].forEach((name, i) => {
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=400x200", "-vf", `select=eq(n\\,${i * 7})`, "-frames:v", "1", join(library, name)]);
    utimesSync(join(library, name), base - i * 3600, base - i * 3600);
  });
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, {
    viewport: { width: 1280, height: 820 },
    locale: "zh-CN",
  });
  await page.goto(server.url);
  await indexFolder(page, library);
  await page.evaluate(() => localStorage.setItem("tavrin.inspector", JSON.stringify({ width: 300, open: true })));
  await page.reload();
  // The viewer's header (its "编辑") stays however long a step takes.
  await holdTimers(page, CHROME_HIDE_MS);
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');

  // A rotation written into a photo dated by its file time: the file keeps its time.
  const first = fileTime(TURNED);
  const landscape = await showsLandscape(page, TURNED);
  await rotateInViewer(page);
  check(fileTime(TURNED) === first, `the rotation moved the file time of ${TURNED}`);
  await showsPortrait(page, TURNED, landscape);
  await screenshots(page, shots, "pictures-rotated");

  // A date written, the photo turned, the date undone: the file has its first
  // time again, and other bytes.
  const undoneAt = fileTime(UNDONE);
  const before = await showsLandscape(page, UNDONE);
  const releaseToasts = await holdTimers(page, TOAST_MS);
  const dated = await writeDateInInspector(page, "2020-01-02T03:04");
  await until(`the date to be written into ${UNDONE}`, () => fileTime(UNDONE) !== undoneAt);
  await tile(page, UNDONE).click();
  await rotateInViewer(page);
  await dated.locator(".toast-action").click();
  await until(`the undo to give ${UNDONE} its first time back`, () => fileTime(UNDONE) === undoneAt);
  await releaseToasts();
  await tile(page, UNDONE).click();
  await showsPortrait(page, UNDONE, before);
  await screenshots(page, shots, "pictures-undone");

  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await context.close();
  await stopServe(server);
  console.log(`pictures passed; screenshots in ${shots}`);
}

await runTest(main);
