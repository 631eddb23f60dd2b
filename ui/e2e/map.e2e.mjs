// Browser test of Home and the map view against the real `tavrin --serve`, with
// every outside host blocked so the maps run on their offline layers: Home's
// rail, sections and error card; the map's located count, the offline fallback
// without the long wait (both beside the map's buttons, in both languages), its zoom limit, provinces and non-overlapping city
// labels; the fitted view keeps every marker clear of the places panel, also
// when the places come after the fit; a
// cluster's popover, its way into the grid and the refit rules; the
// style shared by every map; Home's tooltips drawn above neighbouring markers;
// a search finds a place by its name in either language, whichever the page
// speaks. Screenshots of Home, the map view and the place search, light and
// dark.
//
//   node e2e/map.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, colourScheme, fail, holdTimers, homeWithPlaces, idle, invoke, launchBrowser, picture, privateHome, routeNow, runTest,
  scanLibrary, serve, settled, stopServe, switchLanguage, testArgs, until, waitInPage,
} from "./harness.mjs";
import { PLACES_AND_NOWHERE, makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("map.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };
// The map gives up on its online tiles after this long without one; a map
// whose tiles fail goes offline well before.
const ONLINE_TIMEOUT_MS = 10000;

const { work, env } = privateHome("tavrin-map-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });
const PHOTOS = PLACES_AND_NOWHERE;

// (The wait's own bound is the harness's: a timeout given here only says what is expected.)
const waitFor = (page, fn, arg, _timeout, what) => waitInPage(page, what, fn, arg);

const text = (page, sel) => page.locator(sel).first().innerText();

// The appearance set as the theme setting, with the system alike.
async function setScheme(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await invoke(page, "settings_patch", { patch: { "appearance.theme": scheme } });
  await colourScheme(page, scheme);
}

const mapZoom = (page) => page.evaluate(() => Number(document.querySelector('[data-testid="map-canvas"]')?.dataset.zoom ?? "NaN"));

// Presses a map button and waits until the map has finished moving.
async function press(page, button) {
  await button.click();
  await settled(page);
  await idle(page);
}

// Home's places map stays inside its card: a dialog opened over it (Settings)
// is drawn above the map's panes, markers and buttons, and takes their clicks.
// `suffix` names the pictures (English ones end in "-en").
async function mapUnderTheDialogs(page, suffix = "") {
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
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
    await picture(page, join(shots, `home-places-${scheme}${suffix}.png`));
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    const covered = await page.evaluate(
      (pts) => pts.map(([x, y]) => !!document.elementFromPoint(x, y)?.closest(".modal-layer")),
      points,
    );
    check(covered.every(Boolean), `the map shows through the settings dialog at ${JSON.stringify(points.filter((_, i) => !covered[i]))}`);
    // A page of the dialog that lies over the map takes a click.
    await dialog.locator(".settings-nav-item").nth(5).click();
    await page.waitForSelector('[data-testid="settings-page-shortcuts"]');
    // The picture waits for the dialog's colours to ease in.
    await picture(page, join(shots, `home-places-settings-${scheme}${suffix}.png`));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  await setScheme(page, "light");
}

// The English page names the places by their own names, not the Chinese ones
// the library stores, and counts one photo in the singular.
async function placesInEnglish(page) {
  await switchLanguage(page, "en", "en");
  const labels = () =>
    page.$$eval('[data-testid="home-map"] .leaflet-marker-icon', (els) => els.map((e) => e.getAttribute("aria-label")).sort());
  const want = JSON.stringify(["Beijing · 1 photo", "Paris · 1 photo", "Sydney · 1 photo"]);
  await waitFor(
    page,
    (w) => JSON.stringify([...document.querySelectorAll('[data-testid="home-map"] .leaflet-marker-icon')].map((e) => e.getAttribute("aria-label")).sort()) === w,
    want,
    10000,
    "English place names on Home's map",
  ).catch(async () => fail(`Home's map names its places ${JSON.stringify(await labels())}`));
  await page.locator(".side-row", { hasText: "By place" }).click();
  await page.waitForSelector('[data-testid="panel-places"]');
  const rows = await page.$$eval('[data-testid="panel-places"] .side-label', (els) => els.map((e) => e.textContent).sort());
  check(JSON.stringify(rows) === JSON.stringify(["Beijing", "Paris", "Sydney", "Unknown place"]), `the sidebar's places in English: ${JSON.stringify(rows)}`);
  await mapUnderTheDialogs(page, "-en");
  await page.getByRole("button", { name: "Back", exact: true }).click();
  await page.waitForSelector('[data-testid="panel-places"]', { state: "detached" });
  await switchLanguage(page, null, "zh-Hans");
}

// The library stores a city under its Chinese name and the English page shows
// its own name: a search finds the photo by either name on either page (the
// photo's file and folder names hold neither).
async function placeSearch(page) {
  const field = page.locator("#browser-search");
  const found = async (text, want, lang) => {
    await field.fill(text);
    await waitInPage(
      page,
      `the search for ${text} on the ${lang} page`,
      (w) => {
        const tiles = [...document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]')];
        return JSON.stringify(tiles.map((t) => (t.getAttribute("title") ?? "").split("\n")[0]).sort()) === w;
      },
      JSON.stringify(want),
    ).catch(async () =>
      fail(
        `the search for ${text} on the ${lang} page finds ${JSON.stringify(
          await page.$$eval('[data-testid="browser"] [data-testid="photo-tile"]', (els) => els.map((e) => e.getAttribute("title"))),
        )}`,
      ),
    );
  };
  await page.keyboard.press("Control+2");
  await page.locator('[data-testid="browser"] [data-testid="photo-tile"]').first().waitFor();
  const tokyo = ["IMG_7001.jpg"];
  for (const text of ["Tokyo", "TOKYO", "tok", "东京"]) await found(text, tokyo, "Chinese");
  await found("Paris", ["paris.jpg"], "Chinese");
  await found("Tokyo", tokyo, "Chinese");
  await idle(page);
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
    await picture(page, join(shots, `search-place-${scheme}.png`));
  }
  await setScheme(page, "light");
  await switchLanguage(page, "en", "en");
  for (const text of ["Tokyo", "东京"]) await found(text, tokyo, "English");
  await idle(page);
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
    await picture(page, join(shots, `search-place-${scheme}-en.png`));
  }
  await setScheme(page, "light");
  await field.fill("");
  await switchLanguage(page, null, "zh-Hans");
}

// Home's map with a place just north-west of another: the tooltip of the
// lower marker, opened by focus as from the keyboard, lies over its
// neighbour's marker and is drawn above it (and above every other marker).
// Photographed light and dark, in the page's language (`suffix` "-en" or "").
async function tooltipsAboveMarkers(page, suffix) {
  const map = page.locator('[data-testid="home-map"]');
  // What the last change set off (the places named in a new language) is
  // drawn first: drawing the markers afresh closes their tooltips.
  await idle(page);
  await map.scrollIntoViewIfNeeded();
  // The offline world under the markers (the tiles are off here).
  await waitInPage(page, "the countries on Home's map", () => document.querySelector('[data-testid="home-map"] .map-country-path') !== null);
  const markers = map.locator(".leaflet-marker-icon");
  // One tooltip open, the one of marker `i` (a closed one fades out first).
  const open = async (i) => {
    await markers.nth(i).focus();
    await waitInPage(page, "one open tooltip", () => document.querySelectorAll('[data-testid="home-map"] .leaflet-tooltip').length === 1);
    await settled(page);
  };
  let covered = 0;
  for (let i = 0; i < (await markers.count()); i++) {
    // Where the open tooltip lies over another marker, what shows there is the
    // tooltip. (Home may draw its markers afresh when the library's news comes
    // in, late on a loaded machine, closing the tooltip: it is opened again.)
    const points = await until("an open tooltip to measure", async () => {
      await open(i);
      return page.evaluate((at) => {
        const all = [...document.querySelectorAll('[data-testid="home-map"] .leaflet-marker-icon')];
        const tooltip = document.querySelector('[data-testid="home-map"] .leaflet-tooltip');
        if (!tooltip) return null;
        const t = tooltip.getBoundingClientRect();
        // A tooltip lets the pointer through; for the test of what lies on top
        // it takes the pointer like what is drawn around it.
        tooltip.style.pointerEvents = "auto";
        const found = [];
        for (const [j, m] of all.entries()) {
          if (j === at) continue;
          const r = m.getBoundingClientRect();
          const left = Math.max(r.left, t.left) + 2;
          const right = Math.min(r.right, t.right) - 2;
          const top = Math.max(r.top, t.top) + 2;
          const bottom = Math.min(r.bottom, t.bottom) - 2;
          if (left >= right || top >= bottom) continue;
          const x = (left + right) / 2;
          const y = (top + bottom) / 2;
          const hit = document.elementFromPoint(x, y);
          found.push({ marker: m.getAttribute("aria-label"), x, y, tooltip: !!hit?.closest(".leaflet-tooltip") });
        }
        tooltip.style.pointerEvents = "";
        return found;
      }, i);
    });
    for (const p of points) check(p.tooltip, `the marker "${p.marker}" covers an open tooltip at ${Math.round(p.x)}, ${Math.round(p.y)}`);
    covered += points.length;
    if (points.length > 0) {
      const box = await map.boundingBox();
      for (const scheme of ["light", "dark"]) {
        // (A new look draws the markers afresh, their tooltips closed.)
        await setScheme(page, scheme);
        await until("a picture with the tooltip open", async () => {
          await open(i);
          await picture(page, join(shots, `home-map-tooltip-${scheme}${suffix}.png`), box);
          return page.evaluate(() => !!document.querySelector('[data-testid="home-map"] .leaflet-tooltip'));
        });
      }
      await setScheme(page, "light");
    }
    await page.evaluate(() => document.activeElement?.blur());
    await waitInPage(page, "the tooltip to close", () => !document.querySelector('[data-testid="home-map"] .leaflet-tooltip'));
  }
  check(covered > 0, "no tooltip of Home's map reaches a neighbouring marker: the places lie too far apart to show it");
}

// The map view offline: the count and the offline notice sit beside the style,
// zoom and retry buttons, never over them; every button shows its whole label
// and takes a click at its middle. Photographed light and dark (`suffix` "-en"
// for the English page).
async function chipsBesideTheButtons(page, suffix) {
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
    const clash = await page.evaluate(() => {
      const view = document.querySelector('[data-testid="map-view"]');
      const box = (e) => e.getBoundingClientRect();
      const meet = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
      const chips = [...view.querySelectorAll('[data-testid="map-status"], [data-testid="map-offline"]')];
      const buttons = [...view.querySelectorAll(".map-tools .map-btn")];
      const problems = [];
      if (chips.length !== 2 || buttons.length < 7) problems.push(`${chips.length} chips and ${buttons.length} buttons`);
      for (const b of buttons) {
        const r = box(b);
        for (const c of chips) if (meet(r, box(c))) problems.push(`"${c.textContent}" covers "${b.textContent}"`);
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        if (!b.contains(hit)) problems.push(`the middle of "${b.textContent}" is ${hit?.className}`);
        if (b.scrollWidth > b.clientWidth + 1) problems.push(`"${b.textContent}" is cut`);
      }
      for (const c of chips) if (c.scrollWidth > c.clientWidth + 1) problems.push(`"${c.textContent}" is cut`);
      return problems;
    });
    check(clash.length === 0, `the map's chips and buttons (${scheme}${suffix}): ${clash.join("; ")}`);
    await picture(page, join(shots, `map-offline-${scheme}${suffix}.png`));
  }
  await setScheme(page, "light");
}

// The view fitted to the photos keeps every marker clear of the places panel
// over the map's left edge (Paris, the westernmost, lies at that edge): right
// of it, however long its list grows down the map.
async function markersBesideThePlaces(page, name = "map-fit") {
  await settled(page);
  await idle(page);
  const under = await page.evaluate(() => {
    const panel = document.querySelector('[data-testid="map-view"] [data-testid="map-places"]')?.getBoundingClientRect();
    if (!panel) return ["no places panel"];
    return [...document.querySelectorAll('[data-testid="map-view"] .map-photo-marker-icon')]
      .filter((m) => m.getBoundingClientRect().left < panel.right)
      .map((m) => m.getAttribute("aria-label"));
  });
  check(under.length === 0, `the places panel covers ${JSON.stringify(under)}`);
  for (const scheme of ["light", "dark"]) {
    await setScheme(page, scheme);
    await picture(page, join(shots, `${name}-${scheme}.png`));
  }
  await setScheme(page, "light");
}

// The places come after the map has fitted its photos (their list is read
// apart, and held back here until the markers are drawn): the view, untouched
// since, is fitted again beside the panel.
async function placesAfterTheFit(page) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  // (A request of the page left by the reload is answered by nobody.)
  const hold = async (route) => {
    await held;
    await route.continue().catch(() => {});
  };
  await routeNow(page, "**/ipc/assets_groups", hold);
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])');
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-photo-marker-icon').length === 3, null, 10000, "three markers");
  await settled(page);
  check((await page.locator('[data-testid="map-places"]').count()) === 0, "the places came before the fit");
  release();
  await page.unroute("**/ipc/assets_groups", hold);
  await page.locator('[data-testid="map-places"]').waitFor();
  await markersBesideThePlaces(page, "map-fit-late");
}

async function main() {
  for (const [i, p] of PHOTOS.entries()) makePhoto(join(library, p.name), { ...p, seed: i * 7 });
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
  // No outside host answers: tiles fail at once, as on a machine offline.
  const blocked = [];
  await context.route(/^https?:\/\/(?!127\.)/, (route) => {
    blocked.push(route.request().url());
    return route.abort("internetdisconnected");
  });

  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [library]);
  // Home shows the library, and its places once the back end has named them.
  await homeWithPlaces(page);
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
  // The places map is the shared one, offline, with the three named places.
  await waitFor(page, () => document.querySelector('[data-testid="home-map"] .map-attribution')?.textContent?.includes("Natural Earth"), null, 15000, "Home map offline");
  await waitFor(page, () => document.querySelectorAll('[data-testid="home-map"] .leaflet-marker-icon').length === 3, null, 10000, "Home's three places");
  await picture(page, join(shots, "home-light.png"));
  await setScheme(page, "dark");
  await picture(page, join(shots, "home-dark.png"));
  await setScheme(page, "light");
  await mapUnderTheDialogs(page);
  await placesInEnglish(page);

  // --- the map view --------------------------------------------------------------------
  const tileErrorsBefore = blocked.length;
  await invoke(page, "settings_patch", { patch: { "browse.view": "map" } });
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  // The long wait is held for as long as the map is looked at: reaching the
  // chip is then the failing tiles' doing, however slow the machine.
  const releaseOnlineWait = await holdTimers(page, ONLINE_TIMEOUT_MS);
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])');
  await waitFor(page, () => document.querySelector('[data-testid="map-status"]')?.textContent === "3 张有位置", null, 15000, "located count");
  await waitFor(page, () => !!document.querySelector('[data-testid="map-view"] [data-testid="map-offline"]'), null, 2 * ONLINE_TIMEOUT_MS, "offline fallback");
  await releaseOnlineWait();
  check(blocked.length > tileErrorsBefore, "no tile was asked for");
  check((await text(page, '[data-testid="map-offline"]')) === "在线底图不可用，已切换离线边界", "offline chip");
  check((await text(page, '[data-testid="map-view"] [data-testid="map-attribution"]')) === "离线边界：Natural Earth · Leaflet", "attribution");
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-country-path').length > 100, null, 15000, "country outlines");
  await chipsBesideTheButtons(page, "");
  await switchLanguage(page, "en", "en");
  await waitFor(page, () => document.querySelector('[data-testid="map-status"]')?.textContent === "3 with location", null, 15000, "the English count");
  await chipsBesideTheButtons(page, "-en");
  await switchLanguage(page, null, "zh-Hans");
  const markers = page.locator('[data-testid="map-view"] .map-photo-marker-icon');
  await waitFor(page, () => document.querySelectorAll('[data-testid="map-view"] .map-photo-marker-icon').length === 3, null, 10000, "three markers");
  await markersBesideThePlaces(page);
  await placesAfterTheFit(page);

  // Offline, zoom stops at 8; provinces from zoom 4; at zoom 3 at most 60 labels, none overlapping.
  const zoomButton = page.locator('[data-testid="map-view"] .map-tools button', { hasText: "放大" });
  const resetButton = page.locator('[data-testid="map-view"] .map-tools button', { hasText: "重置" });
  await press(page, resetButton);
  await press(page, zoomButton);
  check((await mapZoom(page)) === 3, `zoomed in to ${await mapZoom(page)}, not 3`);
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
  await press(page, zoomButton);
  await waitFor(page, () => !!document.querySelector('[data-testid="map-canvas"][data-provinces]'), null, 20000, "provinces at zoom 4");
  for (let i = 0; i < 8; i++) await press(page, zoomButton);
  const zoomInDisabled = await page.evaluate(() => {
    const el = document.querySelector('[data-testid="map-canvas"]');
    return el?.querySelectorAll(".leaflet-tile").length ?? 0;
  });
  check(zoomInDisabled === 0, "tiles drawn while offline");
  const zoomNow = await mapZoom(page);
  check(zoomNow === 8, `offline zoom stops at 8 (at ${zoomNow})`);
  await press(page, resetButton);

  // A cluster opens its popover; a second click closes it; the grid shows its photos.
  await markers.first().click();
  await page.waitForSelector('[data-testid="map-bubble"] .map-bubble-caret');
  await waitFor(page, () => !!document.querySelector('[data-testid="map-bubble"] img'), null, 10000, "preview in the popover");
  await markers.first().click();
  await waitFor(page, () => !document.querySelector('[data-testid="map-bubble"]'), null, 5000, "popover closed");
  await markers.first().click();
  await page.waitForSelector('[data-testid="map-bubble"]');
  await picture(page, join(shots, "map-light.png"));
  await setScheme(page, "dark");
  await picture(page, join(shots, "map-dark.png"));
  await setScheme(page, "light");
  const openGrid = page.locator('[data-testid="map-bubble"] footer button');
  await waitFor(page, () => !document.querySelector('[data-testid="map-bubble"] footer button')?.disabled, null, 5000, "grid button enabled");
  await openGrid.click();
  await page.waitForSelector('[data-testid="photo-tile"]');
  check((await page.locator('[data-testid="photo-tile"]').count()) === 1, "the grid shows the cluster's photo");
  // The grid's view choice is written after a short pause; let it land first.
  await until("the grid view to be stored", async () => (await invoke(page, "settings_get")).settings.browse.view === "grid");

  // A style chosen on one map is written for every map.
  await invoke(page, "settings_patch", { patch: { "browse.view": "map" } });
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await page.locator('[data-testid="home-total"]').click();
  await page.waitForSelector('[data-testid="map-view"]:not([hidden])');
  await page.locator('[data-testid="map-view"] .map-tools button', { hasText: "地形" }).click();
  check((await page.evaluate(() => localStorage.getItem("tavrin.map-style"))) === "terrain", "style remembered");
  check(
    (await page.locator('[data-testid="map-view"] .map-tools button[aria-pressed="true"]').innerText()).includes("地形"),
    "the map switched style",
  );
  // Panning afterwards never refits: the view stays where it was moved.
  await waitFor(page, () => !!document.querySelector('[data-testid="map-offline"]'), null, 8000, "offline again");
  const center = () => page.evaluate(() => document.querySelector('[data-testid="map-canvas"]')?.dataset.center);
  const before = await center();
  await page.mouse.move(640, 500);
  await page.mouse.down();
  await page.mouse.move(500, 450, { steps: 5 });
  await page.mouse.up();
  await waitInPage(page, "the drag to move the map", (b) => document.querySelector('[data-testid="map-canvas"]')?.dataset.center !== b, before);
  await settled(page);
  const after = await center();
  // From here on the map must not move: the page notes any movement of its pane.
  await page.evaluate(() => {
    window.__moved = 0;
    const pane = document.querySelector('[data-testid="map-view"] .leaflet-map-pane');
    new MutationObserver(() => window.__moved++).observe(pane, { attributes: true, attributeFilter: ["style"] });
  });
  // The page has reported the new view, asked for what it needs and had its
  // answers: a refit would have started.
  await idle(page, { timers: true });
  await settled(page);
  await idle(page, { timers: true });
  check((await page.evaluate(() => window.__moved)) === 0, "the map moved again after the pan");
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

  // --- Home's map: a tooltip above its neighbours ------------------------------------------
  const north = join(work, "north");
  mkdirSync(north, { recursive: true });
  makePhoto(join(north, "ulaanbaatar.jpg"), { taken: "2023:09:05 14:00:00", lat: 47.8864, lon: 106.9057, seed: 40 });
  await scanLibrary(page, [north]);
  await homeWithPlaces(page);
  await waitFor(page, () => document.querySelectorAll('[data-testid="home-map"] .leaflet-marker-icon').length === 4, null, 10000, "Home's four places");
  await tooltipsAboveMarkers(page, "");
  await switchLanguage(page, "en", "en");
  await tooltipsAboveMarkers(page, "-en");
  await switchLanguage(page, null, "zh-Hans");

  // --- a place searched by its name in either language -----------------------------------
  // (A file and folder name of their own, so that only the place can match.)
  const east = join(work, "east");
  mkdirSync(east, { recursive: true });
  makePhoto(join(east, "IMG_7001.jpg"), { taken: "2023:10:06 15:00:00", lat: 35.6895, lon: 139.6917, seed: 41 });
  await invoke(page, "settings_patch", { patch: { "browse.view": "grid" } });
  await scanLibrary(page, [east]);
  await invoke(page, "places_refresh");
  await until("Tokyo named", async () => Object.hasOwn((await invoke(page, "places_english_names")) ?? {}, "东京"));
  await homeWithPlaces(page);
  await placeSearch(page);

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
  await page.waitForSelector('[data-testid="home-error"]');
  const card = await text(page, '[data-testid="home-error"]');
  check(card.includes("首页读取失败") && card.includes("首页摘要没能跑完：测试") && card.includes("重试"), `error card: ${card}`);

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log("map e2e: ok");
}

await runTest(main);
