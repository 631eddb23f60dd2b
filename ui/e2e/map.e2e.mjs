// Browser test of Home and the map view against the real `tavrin --serve`, with
// every outside host blocked so the maps run on their offline layers: Home's
// rail, sections and error card; the map's located count, the offline fallback
// without the long wait, its zoom limit, provinces and non-overlapping city
// labels; a cluster's popover, its way into the grid and the refit rules; the
// style shared by every map. Screenshots of Home and the map view, light and dark.
//
//   node e2e/map.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, privateHome, startServe, waitForExit } from "./harness.mjs";
import { PLACES_AND_NOWHERE, makePhoto } from "./photos.mjs";

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node e2e/map.e2e.mjs <tavrin> [screenshot folder]");
  process.exit(2);
}
const shots = resolve(process.argv[3] ?? join(tmpdir(), "tavrin-screenshots"));
mkdirSync(shots, { recursive: true });
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-map-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });
const PHOTOS = PLACES_AND_NOWHERE;

let served;
let context;
function fail(message) {
  throw new Error(`${message}\n--- tavrin output ---\n${served ? served.output().slice(-4000) : ""}`);
}
function check(condition, message) {
  if (!condition) fail(message);
}

async function invoke(page, command, args) {
  return page.evaluate(
    async ({ command, args }) => {
      const r = await fetch(`/ipc/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
        credentials: "same-origin",
      });
      return r.json();
    },
    { command, args },
  );
}

async function waitFor(page, fn, arg, timeout = 15000, what = "condition") {
  try {
    await page.waitForFunction(fn, arg, { timeout, polling: 100 });
  } catch {
    fail(`timed out waiting for ${what}`);
  }
}

const text = (page, sel) => page.locator(sel).first().innerText();

async function setScheme(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await invoke(page, "settings_patch", { patch: { "appearance.theme": scheme } });
  await page.waitForTimeout(400);
}

// The look this test drives through the theme setting (light or dark).
async function setLook(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await invoke(page, "settings_patch", { patch: { "appearance.theme": scheme } });
  await waitFor(page, (d) => document.documentElement.classList.contains("dark") === d, scheme === "dark", 5000, `the ${scheme} look`);
}

// Home's places map stays inside its card: a dialog opened over it (Settings)
// is drawn above the map's panes, markers and buttons, and takes their clicks.
// `suffix` names the pictures (English ones end in "-en").
async function mapUnderTheDialogs(page, suffix = "") {
  for (const scheme of ["light", "dark"]) {
    await setLook(page, scheme);
    const map = page.locator('[data-testid="home-map"]');
    await map.scrollIntoViewIfNeeded();
    const box = await map.boundingBox();
    const zoom = await map.locator(".map-zoom-buttons").boundingBox();
    const marker = await map.locator(".leaflet-marker-icon").first().boundingBox();
    check(box && zoom && marker, "Home's map has no zoom buttons or markers to cover");
    const points = [
      [box.x + box.width / 2, box.y + box.height / 2],
      [zoom.x + zoom.width / 2, zoom.y + zoom.height / 2],
      [marker.x + marker.width / 2, marker.y + marker.height / 2],
    ].filter(([, y]) => y > 0 && y < VIEWPORT.height);
    check(points.length > 0, "Home's map is out of view");
    await page.screenshot({ path: join(shots, `home-places-${scheme}${suffix}.png`) });
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog");
    await dialog.waitFor({ timeout: 5000 });
    const covered = await page.evaluate(
      (pts) => pts.map(([x, y]) => !!document.elementFromPoint(x, y)?.closest(".modal-layer")),
      points,
    );
    check(covered.every(Boolean), `the map shows through the settings dialog at ${JSON.stringify(points.filter((_, i) => !covered[i]))}`);
    // A page of the dialog that lies over the map takes a click.
    await dialog.locator(".settings-nav-item").nth(5).click();
    await page.waitForSelector('[data-testid="settings-page-shortcuts"]', { timeout: 5000 });
    // The dialog's colours ease in.
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(shots, `home-places-settings-${scheme}${suffix}.png`) });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  await setLook(page, "light");
}

// The English page names the places by their own names, not the Chinese ones
// the library stores, and counts one photo in the singular.
async function placesInEnglish(page) {
  await invoke(page, "settings_patch", { patch: { "appearance.language": "en" } });
  await waitFor(page, () => document.documentElement.lang === "en", null, 5000, "the English page");
  const labels = () =>
    page.$$eval('[data-testid="home-map"] .leaflet-marker-icon', (els) => els.map((e) => e.getAttribute("aria-label")).sort());
  const want = JSON.stringify(["Beijing · 1 photo", "Paris · 1 photo", "Sydney · 1 photo"]);
  await waitFor(
    page,
    (w) => JSON.stringify([...document.querySelectorAll('[data-testid="home-map"] .leaflet-marker-icon')].map((e) => e.getAttribute("aria-label")).sort()) === w,
    want,
    10000,
    "English place names on Home's map",
  ).catch(async (e) => fail(`${e.message}: ${JSON.stringify(await labels())}`));
  await page.locator(".side-row", { hasText: "By place" }).click();
  await page.waitForSelector('[data-testid="panel-places"]');
  const rows = await page.$$eval('[data-testid="panel-places"] .side-label', (els) => els.map((e) => e.textContent).sort());
  check(JSON.stringify(rows) === JSON.stringify(["Beijing", "Paris", "Sydney", "Unknown place"]), `the sidebar's places in English: ${JSON.stringify(rows)}`);
  await mapUnderTheDialogs(page, "-en");
  await page.getByRole("button", { name: "Back", exact: true }).click();
  await page.waitForSelector('[data-testid="panel-places"]', { state: "detached" });
  await invoke(page, "settings_reset", { keys: ["appearance.language"] });
  await waitFor(page, () => document.documentElement.lang === "zh-Hans", null, 5000, "the Chinese page again");
}

async function main() {
  for (const [i, p] of PHOTOS.entries()) makePhoto(join(library, p.name), { ...p, seed: i * 7 });
  served = startServe(exe, env);
  let url;
  try {
    url = await served.url;
  } catch (e) {
    fail(e.message);
  }
  const browser = await launchBrowser(chromium, work, undefined, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
  context = browser.context;
  const page = browser.page;
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  // No outside host answers: tiles fail at once, as on a machine offline.
  const blocked = [];
  await context.route(/^https?:\/\/(?!127\.)/, (route) => {
    blocked.push(route.request().url());
    return route.abort("internetdisconnected");
  });

  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"]', { timeout: 20000 });
  const added = await invoke(page, "roots_add", { path: library });
  check(added.ok, `roots_add failed: ${JSON.stringify(added)}`);
  await page.reload();
  // The launch scan indexes the folder; Home shows the library.
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 60000 });
  await waitFor(page, () => document.querySelector('[data-testid="home-total"] strong')?.textContent === "4", null, 30000, "Home's total");

  // --- Home ------------------------------------------------------------------------
  await page.locator('[data-testid="home-rail"]').waitFor();
  check((await text(page, '[data-testid="home-span"]')).startsWith("2021–2023"), "span on the rail");
  check((await text(page, '[data-testid="home-favorites"]')).startsWith("0"), "favourites on the rail");
  const bytes = await text(page, '[data-testid="home-bytes"]');
  check(/\d/.test(bytes) && bytes.includes("占用"), `size on the rail: ${bytes}`);
  for (const section of ["home-timeline", "home-composition"])
    check((await page.locator(`[data-testid="${section}"]`).count()) === 1, `Home shows ${section}`);
  check(
    (await page.locator('[data-testid="home-recent"], [data-testid="home-recent-hero"]').count()) >= 1,
    "Home shows the newest photos",
  );
  const timelineYears = await page.locator(".home-tl-year").allInnerTexts();
  check(timelineYears.join(",") === "2023,2022,2021", `timeline years: ${timelineYears}`);
  // Places come once the back end has named them (after the scan, in the
  // background; Home refreshes when it hears so); the places map is the shared one.
  await waitFor(page, () => !!document.querySelector('[data-testid="home-places"]'), null, 30000, "Home's places");
  await waitFor(page, () => document.querySelector('[data-testid="home-map"] .map-attribution')?.textContent?.includes("Natural Earth"), null, 15000, "Home map offline");
  await waitFor(page, () => document.querySelectorAll('[data-testid="home-map"] .leaflet-marker-icon').length === 3, null, 10000, "Home's three places");
  await page.waitForTimeout(600);
  await page.screenshot({ path: join(shots, "home-light.png") });
  await setScheme(page, "dark");
  await page.screenshot({ path: join(shots, "home-dark.png") });
  await setScheme(page, "light");
  await mapUnderTheDialogs(page);
  await placesInEnglish(page);

  // --- the map view --------------------------------------------------------------------
  const tileErrorsBefore = blocked.length;
  await invoke(page, "settings_patch", { patch: { "browse.view": "map" } });
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 20000 });
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])', { timeout: 20000 });
  const startedAt = Date.now();
  await waitFor(page, () => document.querySelector('[data-testid="map-status"]')?.textContent === "3 张有位置", null, 15000, "located count");
  await waitFor(page, () => !!document.querySelector('[data-testid="map-offline"]'), null, 8000, "offline fallback");
  check(Date.now() - startedAt < 9000, "the map went offline only after the long wait");
  check(blocked.length > tileErrorsBefore, "no tile was asked for");
  check((await text(page, '[data-testid="map-offline"]')) === "在线底图不可用，已切换离线边界", "offline chip");
  check((await text(page, '[data-testid="map-view"] [data-testid="map-attribution"]')) === "离线边界：Natural Earth · Leaflet", "attribution");
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-country-path').length > 100, null, 15000, "country outlines");
  const markers = page.locator('[data-testid="map-view"] .map-photo-marker-icon');
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-photo-marker-icon').length === 3, null, 10000, "three markers");

  // Offline, zoom stops at 8; provinces from zoom 4; at zoom 3 at most 60 labels, none overlapping.
  const zoomButton = page.locator('[data-testid="map-view"] .map-tools button', { hasText: "放大" });
  const resetButton = page.locator('[data-testid="map-view"] .map-tools button', { hasText: "重置" });
  await resetButton.click();
  await page.waitForTimeout(500);
  await zoomButton.click();
  await page.waitForTimeout(900);
  const labels3 = await page.$$eval('[data-testid="map-view"] .map-place-label', (els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return { l: r.left, r: r.right, t: r.top, b: r.bottom };
    }),
  );
  check(labels3.length > 0 && labels3.length <= 60, `labels at zoom 3: ${labels3.length}`);
  for (let i = 0; i < labels3.length; i++)
    for (let j = i + 1; j < labels3.length; j++) {
      const a = labels3[i];
      const b = labels3[j];
      check(!(a.l < b.r && a.r > b.l && a.t < b.b && a.b > b.t), "two city labels overlap");
    }
  check((await page.locator('[data-testid="map-canvas"][data-provinces]').count()) === 0, "provinces below zoom 4");
  await zoomButton.click();
  await waitFor(page, () => !!document.querySelector('[data-testid="map-canvas"][data-provinces]'), null, 20000, "provinces at zoom 4");
  for (let i = 0; i < 8; i++) {
    await zoomButton.click();
    await page.waitForTimeout(300);
  }
  const zoomInDisabled = await page.evaluate(() => {
    const el = document.querySelector('[data-testid="map-canvas"]');
    return el?.querySelectorAll(".leaflet-tile").length ?? 0;
  });
  check(zoomInDisabled === 0, "tiles drawn while offline");
  const zoomNow = await page.evaluate(() => Number(document.querySelector('[data-testid="map-canvas"]')?.dataset.zoom ?? "NaN"));
  check(zoomNow === 8, `offline zoom stops at 8 (at ${zoomNow})`);
  await resetButton.click();
  await page.waitForTimeout(800);

  // A cluster opens its popover; a second click closes it; the grid shows its photos.
  await markers.first().click();
  await page.waitForSelector('[data-testid="map-bubble"] .map-bubble-caret', { timeout: 10000 });
  await waitFor(page, () => !!document.querySelector('[data-testid="map-bubble"] img'), null, 10000, "preview in the popover");
  await markers.first().click();
  await waitFor(page, () => !document.querySelector('[data-testid="map-bubble"]'), null, 5000, "popover closed");
  await markers.first().click();
  await page.waitForSelector('[data-testid="map-bubble"]');
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(shots, "map-light.png") });
  await setScheme(page, "dark");
  await page.screenshot({ path: join(shots, "map-dark.png") });
  await setScheme(page, "light");
  const openGrid = page.locator('[data-testid="map-bubble"] footer button');
  await waitFor(page, () => !document.querySelector('[data-testid="map-bubble"] footer button')?.disabled, null, 5000, "grid button enabled");
  await openGrid.click();
  await page.waitForSelector('[data-testid="photo-tile"]', { timeout: 10000 });
  check((await page.locator('[data-testid="photo-tile"]').count()) === 1, "the grid shows the cluster's photo");
  // The grid's view choice is written after a short pause; let it land first.
  await page.waitForTimeout(1500);

  // A style chosen on one map is written for every map.
  await invoke(page, "settings_patch", { patch: { "browse.view": "map" } });
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]', { timeout: 20000 });
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])', { timeout: 20000 });
  await page.locator('[data-testid="map-view"] .map-tools button', { hasText: "地形" }).click();
  check((await page.evaluate(() => localStorage.getItem("tavrin.map-style"))) === "terrain", "style remembered");
  check(
    (await page.locator('[data-testid="map-view"] .map-tools button[aria-pressed="true"]').innerText()).includes("地形"),
    "the map switched style",
  );
  // Panning afterwards never refits: the view stays where it was moved.
  await waitFor(page, () => !!document.querySelector('[data-testid="map-offline"]'), null, 8000, "offline again");
  const before = await page.evaluate(() => document.querySelector('[data-testid="map-canvas"]')?.dataset.center);
  await page.mouse.move(640, 500);
  await page.mouse.down();
  await page.mouse.move(500, 450, { steps: 5 });
  await page.mouse.up();
  await page.waitForTimeout(1200);
  const after = await page.evaluate(() => document.querySelector('[data-testid="map-canvas"]')?.dataset.center);
  check(before !== after, "the drag did not move the map");
  await page.waitForTimeout(800);
  const later = await page.evaluate(() => document.querySelector('[data-testid="map-canvas"]')?.dataset.center);
  check(after === later, "the map refitted after a pan");
  // A new location refits to its photos.
  await page.locator('[data-testid="map-places"] button', { hasText: "悉尼" }).click();
  await waitFor(
    page,
    () => Number(document.querySelector('[data-testid="map-canvas"]')?.dataset.center?.split(",")[0]) < -20,
    null,
    10000,
    "refit on the new location",
  );

  // --- Home's error card ------------------------------------------------------------------
  await page.route("**/ipc/home_summary", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: false, error: { code: "internal", message: "首页摘要没能跑完：测试" } }),
    }),
  );
  await invoke(page, "settings_patch", { patch: { "browse.view": "grid" } });
  await page.reload();
  await page.waitForSelector('[data-testid="home-error"]', { timeout: 20000 });
  const card = await text(page, '[data-testid="home-error"]');
  check(card.includes("首页读取失败") && card.includes("首页摘要没能跑完：测试") && card.includes("重试"), `error card: ${card}`);

  check(problems.length === 0, problems.join("\n"));
}

let code = 0;
try {
  await main();
  console.log("map e2e: ok");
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
