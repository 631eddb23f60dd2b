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
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import {
  colourScheme, englishScreenshots, fail, fetchRouted, homeWithPlaces, idle, indexFolder, launchBrowser, privateHome, runTest, serve,
  settled, stopServe, testArgs, waitInPage,
} from "./harness.mjs";
import { PLACES_AND_NOWHERE, makePhoto } from "./photos.mjs";

const { exe, shots, flags } = testArgs("screens.e2e.mjs");
const update = flags.has("--update-references") || process.env.TAVRIN_UPDATE_REFERENCES === "1";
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

// (The wait's own bound is the harness's: a timeout given here only says what is expected.)
const waitFor = (page, fn, arg, _timeout, what) => waitInPage(page, what, fn, arg);

/** Waits until every command has come back and the page stands still. */
async function settle(page) {
  await idle(page);
  await settled(page);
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

const setScheme = colourScheme;

/** Takes the light and the dark picture of what is on screen and compares both. */
async function photograph(page, name, pin, pinArg) {
  const problems = [];
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
    await settle(page);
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
  const server = await serve(exe, env);
  const { context, page, problems: errors } = await launchBrowser(chromium, work, undefined, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
    timezoneId: "UTC",
  });
  // No outside host answers: the maps draw their offline layers.
  await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
  // The real summary, with its time pinned and no "on this day" (which hangs on today's date).
  await context.route("**/ipc/home_summary", async (route) => {
    const response = await fetchRouted(route);
    const body = await response.json();
    if (body.ok && body.result) {
      body.result.generatedAt = PINNED_AT;
      if (body.result.onThisDay) body.result.onThisDay.years = [];
    }
    await route.fulfill({ response, json: body });
  });

  await page.goto(server.url);
  await indexFolder(page, library);
  // The places are named after the scan; the picture waits for them.
  await homeWithPlaces(page);
  await waitFor(page, () => document.querySelector('[data-testid="home-map"] .map-attribution')?.textContent?.includes("Natural Earth"), null, 15000, "Home's map offline");

  // Home in English, for its layout only: no reference; before the
  // Chinese pictures pin today's date over the page's own text.
  await englishScreenshots(page, shots, "screen-home", undefined, {
    before: () => page.mouse.move(VIEWPORT.width - 2, VIEWPORT.height - 2),
  });
  const problems = [];
  problems.push(
    ...(await photograph(page, "home", (today) => {
      const el = document.querySelector(".home-today");
      if (el) el.textContent = today;
    }, PINNED_TODAY)),
  );

  // Home's places map, further down.
  await page.locator('[data-testid="home-places"]').scrollIntoViewIfNeeded();
  problems.push(...(await photograph(page, "home-places")));

  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  await page.locator('[data-testid="view-switch"] button[aria-label="地图"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])');
  await waitFor(page, () => document.querySelector('[data-testid="map-status"]')?.textContent === "3 张有位置", null, 15000, "located count");
  await waitFor(page, () => !!document.querySelector('[data-testid="map-offline"]'), null, 15000, "offline fallback");
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-photo-marker-icon').length === 3, null, 15000, "three markers");
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-country-path').length > 100, null, 15000, "country outlines");
  problems.push(...(await photograph(page, "map")));

  if (errors.length) fail(errors.join("\n"));
  if (problems.length) fail(`the screens differ from their references:\n${problems.join("\n")}`);
  await context.close();
  await stopServe(server);
  console.log(update ? "screens: references written" : "screens e2e: ok");
}

await runTest(main);
