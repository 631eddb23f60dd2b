// Screenshot test of Home (its top and its places map) and the map view at
// 1280 × 820, light and dark, against the reference images in e2e/reference/.
// The comparison is tolerant: a pixel counts as changed only when a channel
// moves by more than CHANNEL_TOLERANCE and no pixel next to it in the
// reference is close, and an image passes while at most MAX_CHANGED_SHARE of
// its pixels changed. A mismatch prints where the changes are and leaves the
// new image and a diff beside the other screenshots. Everything that moves
// with the clock (today's date, the summary's time, "on this day") is pinned
// before the picture. Home is also taken in English, without a reference.
//
//   node e2e/screens.e2e.mjs <path to tavrin> [folder for the screenshots] [--update-references]
//
// --update-references (or TAVRIN_UPDATE_REFERENCES=1) writes the pictures
// taken as the new references instead of comparing.

import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { launchBrowser, privateHome, startServe, waitForExit } from "./harness.mjs";
import { englishScreenshots, indexFolder } from "./library.mjs";
import { PLACES_AND_NOWHERE, makePhoto } from "./photos.mjs";

const args = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const update = process.argv.includes("--update-references") || process.env.TAVRIN_UPDATE_REFERENCES === "1";
const exe = args[0];
if (!exe) {
  console.error("usage: node e2e/screens.e2e.mjs <tavrin> [screenshot folder] [--update-references]");
  process.exit(2);
}
const shots = resolve(args[1] ?? join(tmpdir(), "tavrin-screenshots"));
mkdirSync(shots, { recursive: true });
const references = join(dirname(fileURLToPath(import.meta.url)), "reference");
const VIEWPORT = { width: 1280, height: 820 };
const CHANNEL_TOLERANCE = 40;
const MAX_CHANGED_SHARE = 0.004;
// The summary's own time, and what Home shows as today.
const PINNED_AT = Date.UTC(2024, 2, 15, 10, 0) / 1000;
const PINNED_TODAY = "3月15日星期五";

const { work, env } = privateHome("tavrin-screens-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });
const PHOTOS = PLACES_AND_NOWHERE;

let served;
let context;
function fail(message) {
  throw new Error(`${message}\n--- tavrin output ---\n${served ? served.output().slice(-3000) : ""}`);
}

async function waitFor(page, fn, arg, timeout, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout, polling: 100 });
  } catch {
    fail(`timed out waiting for ${what}`);
  }
}

/** Waits until every image has loaded and the page stops changing for a moment. */
async function settle(page, watched) {
  await page.evaluate(() => document.fonts.ready);
  await waitFor(page, () => [...document.images].every((i) => i.complete), null, 20000, "images");
  let last = "";
  for (let i = 0; i < 40; i++) {
    const now = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      return el ? `${el.innerHTML.length}:${JSON.stringify(el.getBoundingClientRect())}` : "";
    }, watched);
    if (now === last) return;
    last = now;
    await page.waitForTimeout(400);
  }
  fail(`${watched} kept changing`);
}

/** Compares a picture with its reference in the page's own decoder. */
async function compare(page, name, picture) {
  const reference = join(references, `${name}.png`);
  if (update) {
    mkdirSync(references, { recursive: true });
    writeFileSync(reference, picture);
    console.log(`reference written: ${name}.png`);
    return null;
  }
  if (!existsSync(reference)) return `${name}: no reference; run with --update-references to make one`;
  const result = await page.evaluate(
    async ({ got, want, tolerance }) => {
      const decode = async (b64) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const g = canvas.getContext("2d");
        g.drawImage(bitmap, 0, 0);
        return { w: bitmap.width, h: bitmap.height, px: g.getImageData(0, 0, bitmap.width, bitmap.height).data };
      };
      const a = await decode(got);
      const b = await decode(want);
      if (a.w !== b.w || a.h !== b.h) return { size: `${a.w}×${a.h} against ${b.w}×${b.h}` };
      const { w, h } = a;
      const close = (i, j) =>
        Math.abs(a.px[i] - b.px[j]) <= tolerance &&
        Math.abs(a.px[i + 1] - b.px[j + 1]) <= tolerance &&
        Math.abs(a.px[i + 2] - b.px[j + 2]) <= tolerance;
      const CELL = 64;
      const cols = Math.ceil(w / CELL);
      const cells = new Map();
      const diff = new OffscreenCanvas(w, h);
      const dg = diff.getContext("2d");
      const out = dg.createImageData(w, h);
      let changed = 0;
      let box = null;
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
          const i = (y * w + x) * 4;
          // Faded reference underneath, changes in red on top.
          const grey = (b.px[i] + b.px[i + 1] + b.px[i + 2]) / 3;
          out.data[i] = out.data[i + 1] = out.data[i + 2] = 255 - (255 - grey) * 0.25;
          out.data[i + 3] = 255;
          if (close(i, i)) continue;
          // An edge that moved by one pixel is not a change.
          let near = false;
          for (let dy = -1; dy <= 1 && !near; dy++)
            for (let dx = -1; dx <= 1 && !near; dx++) {
              const nx = x + dx;
              const ny = y + dy;
              if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h) near = close(i, (ny * w + nx) * 4);
            }
          if (near) continue;
          changed++;
          out.data[i] = 230;
          out.data[i + 1] = out.data[i + 2] = 0;
          box = box
            ? { l: Math.min(box.l, x), t: Math.min(box.t, y), r: Math.max(box.r, x), b: Math.max(box.b, y) }
            : { l: x, t: y, r: x, b: y };
          const cell = Math.floor(y / CELL) * cols + Math.floor(x / CELL);
          cells.set(cell, (cells.get(cell) ?? 0) + 1);
        }
      dg.putImageData(out, 0, 0);
      const blob = await diff.convertToBlob({ type: "image/png" });
      const diffBytes = new Uint8Array(await blob.arrayBuffer());
      let binary = "";
      for (let k = 0; k < diffBytes.length; k += 0x8000) binary += String.fromCharCode(...diffBytes.subarray(k, k + 0x8000));
      const worst = [...cells.entries()]
        .sort((p, q) => q[1] - p[1])
        .slice(0, 6)
        .map(([cell, n]) => `${n} px at x ${(cell % cols) * CELL}–${(cell % cols) * CELL + CELL}, y ${Math.floor(cell / cols) * CELL}–${Math.floor(cell / cols) * CELL + CELL}`);
      return { changed, total: w * h, box, worst, diff: btoa(binary) };
    },
    { got: picture.toString("base64"), want: readFileSync(reference).toString("base64"), tolerance: CHANNEL_TOLERANCE },
  );
  if (result.size) return `${name}: the picture is ${result.size}`;
  const share = result.changed / result.total;
  console.log(`${name}: ${result.changed} of ${result.total} pixels changed (${(share * 100).toFixed(3)} %)`);
  if (share <= MAX_CHANGED_SHARE) return null;
  const got = join(shots, `${name}-actual.png`);
  const diff = join(shots, `${name}-diff.png`);
  writeFileSync(got, picture);
  writeFileSync(diff, Buffer.from(result.diff, "base64"));
  const { l, t, r, b } = result.box;
  return [
    `${name}: ${(share * 100).toFixed(2)} % of the pixels changed (at most ${MAX_CHANGED_SHARE * 100} % may)`,
    `  changes within x ${l}–${r}, y ${t}–${b}`,
    ...result.worst.map((s) => `  ${s}`),
    `  new picture ${got}`,
    `  changes in red ${diff}`,
  ].join("\n");
}

async function setScheme(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await waitFor(page, (dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark", 5000, `${scheme} appearance`);
  await page.waitForTimeout(300);
}

/** Takes the light and the dark picture of what is on screen and compares both. */
async function photograph(page, name, watched, pin, pinArg) {
  const problems = [];
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
    await settle(page, watched);
    if (pin) await page.evaluate(pin, pinArg);
    await page.mouse.move(VIEWPORT.width - 2, VIEWPORT.height - 2);
    const picture = await page.screenshot({ animations: "disabled", caret: "hide" });
    writeFileSync(join(shots, `screen-${name}-${scheme}.png`), picture);
    const problem = await compare(page, `${name}-${scheme}`, picture);
    if (problem) problems.push(problem);
  }
  await setScheme(page, "light");
  return problems;
}

async function main() {
  // Fixed contents and times, so the pictures hold nothing of this run.
  PHOTOS.forEach((p, i) => {
    makePhoto(join(library, p.name), { ...p, seed: i * 7 });
    const t = Date.UTC(2023, 8, 1 + i) / 1000;
    utimesSync(join(library, p.name), t, t);
  });
  served = startServe(exe, env);
  const url = await served.url.catch((e) => fail(e.message));
  const browser = await launchBrowser(chromium, work, undefined, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
    timezoneId: "UTC",
  });
  context = browser.context;
  const page = browser.page;
  const errors = [];
  page.on("pageerror", (e) => errors.push(`page error: ${e.message}`));
  // No outside host answers: the maps draw their offline layers.
  await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
  // The real summary, with its time pinned and no "on this day" (which hangs on today's date).
  await context.route("**/ipc/home_summary", async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    if (body.ok && body.result) {
      body.result.generatedAt = PINNED_AT;
      if (body.result.onThisDay) body.result.onThisDay.years = [];
    }
    await route.fulfill({ response, json: body });
  });

  await page.goto(url);
  await indexFolder(page, library);
  // The places are named after the scan; the picture waits for them.
  await page.reload();
  for (let i = 0; i < 60; i++) {
    await page.waitForSelector('[data-testid="home-total"]', { timeout: 20000 });
    if ((await page.locator('[data-testid="home-places"]').count()) > 0) break;
    await page.waitForTimeout(500);
    if (i % 10 === 9) await page.reload();
  }
  if ((await page.locator('[data-testid="home-places"]').count()) === 0) fail("Home never showed its places");
  await waitFor(page, () => document.querySelector('[data-testid="home-map"] .map-attribution')?.textContent?.includes("Natural Earth"), null, 15000, "Home's map offline");

  // Home in English, for its layout only: no reference; before the
  // Chinese pictures pin today's date over the page's own text.
  await englishScreenshots(page, shots, "screen-home", undefined, {
    before: () => page.mouse.move(VIEWPORT.width - 2, VIEWPORT.height - 2),
  });
  const problems = [];
  problems.push(
    ...(await photograph(page, "home", '[data-testid="home"]', (today) => {
      const el = document.querySelector(".home-today");
      if (el) el.textContent = today;
    }, PINNED_TODAY)),
  );

  // Home's places map, further down.
  await page.locator('[data-testid="home-places"]').scrollIntoViewIfNeeded();
  problems.push(...(await photograph(page, "home-places", '[data-testid="home"]')));

  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]', { timeout: 20000 });
  await page.locator('[data-testid="view-switch"] button[aria-label="地图"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])', { timeout: 20000 });
  await waitFor(page, () => document.querySelector('[data-testid="map-status"]')?.textContent === "3 张有位置", null, 15000, "located count");
  await waitFor(page, () => !!document.querySelector('[data-testid="map-offline"]'), null, 15000, "offline fallback");
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-photo-marker-icon').length === 3, null, 15000, "three markers");
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-country-path').length > 100, null, 15000, "country outlines");
  problems.push(...(await photograph(page, "map", '[data-testid="map-view"]')));

  if (errors.length) fail(errors.join("\n"));
  if (problems.length) fail(`the screens differ from their references:\n${problems.join("\n")}`);
}

let code = 0;
try {
  await main();
  console.log(update ? "screens: references written" : "screens e2e: ok");
} catch (e) {
  console.error(e.message ?? e);
  code = 1;
} finally {
  await context?.close().catch(() => {});
  if (served) {
    served.child.kill("SIGTERM");
    await waitForExit(served.child, 30000);
  }
}
process.exit(code);
