// Browser test of the photo editor against the real `tavrin --serve`: opened
// from the viewer's "编辑", a quarter turn written into a 400×200 JPEG makes it
// 200×400 on disk and the viewer shows the new file; a handle dragged past the
// opposite edge stops 0.03 short; a new crop started at the right edge stays
// inside and is written; two selected photos are written together; Escape
// closes only the editor; and a browser killed right after "确认写回" leaves
// the file whole, before or after, with a new page showing what is on disk.
// Screenshots of the editor with a crop, light and dark.
//
//   node e2e/editor.e2e.mjs <path to tavrin> [folder for the screenshots]

import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, check, connectionsClosed, indexFolder, invoke, killableBrowser, launchBrowser, privateHome, runTest,
  screenshots, serve, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";
import { makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("editor.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const PHOTOS = [
  ["wide.jpg", "400x200"],
  ["big.jpg", "1200x900"],
  ["a.jpg", "400x200"],
  ["b.jpg", "400x200"],
  ["kill.jpg", "400x200"],
];

const { work, env } = privateHome("tavrin-editor-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });

/** The stored size of a photo on disk, "W×H", after checking it decodes whole. */
function sizeOnDisk(name) {
  const path = join(library, name);
  const decode = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-i", path, "-f", "null", "-"], { encoding: "utf8" });
  check(decode.status === 0 && decode.stderr.trim() === "", `${name} does not decode whole: ${decode.stderr}`);
  const r = spawnSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", path],
    { encoding: "utf8" },
  );
  return r.stdout.trim().replace(",", "×");
}

const tile = (page, filename) =>
  page.locator('[data-testid="photo-tile"]', { has: page.locator(".tile-caption", { hasText: filename }) });
const editor = (page) => page.getByTestId("photo-editor");

async function openGrid(page, url) {
  await page.goto(url);
  await page.waitForSelector('[data-testid="home-total"]');
  await page.getByTestId("home-total").click();
  await page.waitForSelector('[data-testid="photo-tile"] img');
}

async function viewerImage(page) {
  await waitInPage(page, "the viewer's image", () => {
    const img = document.querySelector('[data-testid="viewer-image"]');
    return img && img.complete && img.naturalWidth > 0;
  });
  return page.$eval('[data-testid="viewer-image"]', (img) => ({ src: img.getAttribute("src"), size: `${img.naturalWidth}×${img.naturalHeight}` }));
}

/** "编辑" in the viewer's header, shown again first (it hides when the pointer rests). */
async function editButton(page) {
  await page.mouse.move(600, 300);
  await page.mouse.move(620, 320);
  await page.getByTestId("viewer-edit-button").click();
  await page.getByTestId("editor-canvas").waitFor();
}

async function openEditor(page, filename) {
  await tile(page, filename).click();
  await page.keyboard.press("Space");
  await viewerImage(page);
  await editButton(page);
}

async function writeBack(page) {
  await page.getByRole("button", { name: "写入原文件" }).click();
  await page.getByTestId("editor-confirm").waitFor();
  await page.getByRole("button", { name: "确认写回" }).click();
}

/** A drag over the crop layer between two points given as fractions of the image. */
async function drag(page, from, to) {
  const box = await page.getByTestId("editor-crop-layer").boundingBox();
  const at = ([x, y]) => [box.x + x * box.width, box.y + y * box.height];
  await page.mouse.move(...at(from));
  await page.mouse.down();
  await page.mouse.move(...at(to), { steps: 6 });
  await page.mouse.up();
}
const crop = (page) => page.getByTestId("editor-crop").getAttribute("data-crop");
const near = (text, want) => text.split(",").every((v, i) => Math.abs(Number(v) - want[i]) < 0.004);

async function rotateTest(page) {
  await openEditor(page, "wide.jpg");
  const before = await viewerImage(page);
  check(before.size === "400×200", `viewer before ${before.size}`);
  await page.getByRole("button", { name: "向右旋转" }).click();
  check((await page.getByTestId("editor-state").innerText()) === "未保存", "not marked unsaved");
  const canvas = await page.$eval('[data-testid="editor-canvas"]', (c) => `${c.width}×${c.height}`);
  check(canvas === "200×400", `turned canvas ${canvas}`);
  await writeBack(page);
  await editor(page).waitFor({ state: "detached" });
  check(sizeOnDisk("wide.jpg") === "200×400", `on disk ${sizeOnDisk("wide.jpg")}`);
  // The viewer shows the new file.
  await page.waitForFunction(
    (old) => {
      const img = document.querySelector('[data-testid="viewer-image"]');
      return img && img.getAttribute("src") !== old && img.complete && img.naturalWidth === 200 && img.naturalHeight === 400;
    },
    before.src,
  );
  await page.keyboard.press("Escape");
  await page.getByTestId("viewer").waitFor({ state: "detached" });
}

async function cropTests(page) {
  await openEditor(page, "big.jpg");
  await drag(page, [0.2, 0.2], [0.6, 0.6]);
  check(near(await crop(page), [0.2, 0.2, 0.4, 0.4]), `new crop ${await crop(page)}`);
  // The right line dragged past the left one stops 0.03 short of it.
  await drag(page, [0.6, 0.4], [0.02, 0.45]);
  const [x, , w] = (await crop(page)).split(",");
  check(Number(w) === 0.03 && near(x, [0.2]), `handle past the opposite edge: ${await crop(page)}`);
  // A click outside clears the crop; a crop drawn for the picture.
  await drag(page, [0.9, 0.9], [0.9, 0.9]);
  check((await crop(page)) === "", "a click did not clear the crop");
  await drag(page, [0.12, 0.1], [0.72, 0.82]);
  await page.mouse.move(5, 300);
  await screenshots(page, shots, "editor-crop");

  // Escape closes the editor and leaves the viewer open.
  await page.keyboard.press("Escape");
  await editor(page).waitFor({ state: "detached" });
  check((await page.getByTestId("viewer").count()) === 1, "Escape closed the viewer too");
  check(sizeOnDisk("big.jpg") === "1200×900", "closing wrote the file");

  // A new crop started at the right edge is kept inside, and written.
  await editButton(page);
  await drag(page, [0.995, 0.3], [1, 0.7]);
  const edge = await crop(page);
  check(near(edge, [0.97, 0.3, 0.03, 0.4]), `edge crop ${edge}`);
  await writeBack(page);
  await editor(page).waitFor({ state: "detached" });
  const size = sizeOnDisk("big.jpg").split("×").map(Number);
  check(Math.abs(size[0] - 36) <= 2 && Math.abs(size[1] - 360) <= 3, `edge crop on disk ${size}`);
  await page.keyboard.press("Escape");
  await page.getByTestId("viewer").waitFor({ state: "detached" });
}

async function batchTest(page) {
  await tile(page, "a.jpg").click();
  await tile(page, "b.jpg").click({ modifiers: ["Control"] });
  await page.keyboard.press("Space");
  await viewerImage(page);
  await editButton(page);
  const all = page.getByRole("checkbox", { name: "同时应用到 2 张" });
  await all.check();
  await page.getByRole("button", { name: "向右旋转" }).click();
  await writeBack(page);
  await editor(page).waitFor({ state: "detached" });
  check(sizeOnDisk("a.jpg") === "200×400" && sizeOnDisk("b.jpg") === "200×400", "both photos not written");
  await page.keyboard.press("Escape");
}

// The browser is killed the moment "确认写回" is pressed; the file is the old
// one or the new one, never a torn one, and a new page shows what is on disk.
async function killTest(url) {
  const browser = await killableBrowser(chromium, { viewport: VIEWPORT, locale: "zh-CN" });
  const page = browser.page;
  await openGrid(page, url);
  await openEditor(page, "kill.jpg");
  await page.getByRole("button", { name: "向右旋转" }).click();
  await page.getByRole("button", { name: "写入原文件" }).click();
  await page.getByRole("button", { name: "确认写回" }).click();
  await browser.kill();
  // Whatever reached the application is written before the file is looked at.
  await connectionsClosed(url);
  const again = await launchBrowser(chromium, join(work, "again"), CHROMIUM_ARGS, { viewport: VIEWPORT, locale: "zh-CN" });
  await again.page.goto(url);
  await until("the application to be done with file work", async () => (await invoke(again.page, "plan_busy")) === false);
  const size = sizeOnDisk("kill.jpg");
  check(size === "400×200" || size === "200×400", `kill.jpg after the kill: ${size}`);
  const stray = readdirSync(library).filter((n) => !PHOTOS.some(([p]) => p === n));
  check(stray.length === 0, `files left beside the photos: ${stray}`);

  await openGrid(again.page, url);
  await tile(again.page, "kill.jpg").click();
  await again.page.keyboard.press("Space");
  const shown = await viewerImage(again.page);
  const now = sizeOnDisk("kill.jpg");
  check(shown.size === now, `a new page shows ${shown.size}, the disk holds ${now}`);
  await again.context.close();
  return size;
}

async function main() {
  const base = Date.UTC(2024, 4, 1) / 1000;
  PHOTOS.forEach(([name, size], i) => {
    makePhoto(join(library, name), { size, taken: `2024:05:0${i + 1} 10:00:00`, seed: i * 5 });
    utimesSync(join(library, name), base - i * 3600, base - i * 3600);
  });
  const server = await serve(exe, env);
  const url = server.url;
  const { context, page, problems } = await launchBrowser(chromium, work, CHROMIUM_ARGS, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });

  await page.goto(url);
  await indexFolder(page, library);
  await openGrid(page, url);
  await rotateTest(page);
  await cropTests(page);
  await batchTest(page);
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await context.close();

  const killed = await killTest(url);

  await stopServe(server);
  console.log(`editor passed (the killed write left ${killed}); screenshots in ${shots}`);
}

await runTest(main);
