// Browser test of text that fits, at 1280 × 820 in Chinese and English,
// against the real `tavrin --serve`: the toolbar's search shows its whole
// placeholder and, with the inspector open, stays reachable in the overflow
// menu and by Ctrl+F; a category's breadcrumb, the settings' menu entries (one
// line each), the workbench's sources (long folder names, the subfolder chip
// only where there are subfolders) and the free board show their texts; a bar
// crowded by a selection, the captions menu, a picture search or an undo keeps
// the search's hint and where one is whole, and the search field itself
// whenever it fits (a selection, the list after a search); the undo reads in
// each language's own punctuation; Home's timeline, a preview with a
// filter, a run's result and the workbench's history show their texts whole,
// each on one line; on every one of these screens no text is cut without a
// tooltip. Each screen is photographed light and dark in both languages.
//
//   node e2e/fit.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, checkTextFits, colourScheme, holdAnswers, idle, launchBrowser, picture, privateHome, routeNow, runTest, scanLibrary, serve,
  settled, stopServe, switchLanguage, testArgs, waitForText, waitInPage,
} from "./harness.mjs";
import { addExif, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("fit.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-fit-e2e-");
// Two roots: one with long-named subfolders, one that has none.
const pictures = join(work, "Pictures");
const holiday = join(pictures, "Summer holiday in the mountains");
const phone = join(work, "Phone backup from the old camera");

const TEXTS = {
  "zh-Hans": { categories: "照片分类", celebrations: "聚会", suffix: "" },
  en: { categories: "Photo categories", celebrations: "Celebrations", suffix: "-en" },
};

// The screen light and dark, as `<name>-<scheme>.png` (English ones end in "-en").
async function shot(page, name, lang) {
  for (const scheme of ["light", "dark"]) {
    await colourScheme(page, scheme);
    await picture(page, join(shots, `${name}-${scheme}${TEXTS[lang].suffix}.png`));
  }
  await colourScheme(page, "light");
}

// The elements matching `selector` whose text takes more than one line.
const wrapped = (page, selector) =>
  page.$$eval(selector, (els) =>
    els
      .filter((el) => {
        const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        const tops = new Set();
        for (let n = texts.nextNode(); n; n = texts.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
        }
        return tops.size > 1;
      })
      .map((el) => el.textContent),
  );

const tiles = (page) => page.locator('[data-testid="browser"] [data-testid="photo-tile"]');

// All photos with the inspector closed: the search field shows its whole hint.
async function toolbar(page, lang) {
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="browser"] [data-testid="photo-tile"]');
  await idle(page);
  await checkTextFits(page, `all photos (${lang})`, { whole: "#browser-search" });
  fieldWidth[lang] = await page.$eval('[data-testid="toolbar"] > .toolbar-search', (el) => el.getBoundingClientRect().width);
  await shot(page, "fit-toolbar", lang);
}

// The search field's width with its whole hint, per language (measured on the plain bar).
const fieldWidth = {};

// The bar's state: whether the search field is in it, and how much of it stands empty.
const barState = (page) =>
  page.$eval('[data-testid="toolbar"]', (bar) => ({
    inBar: !!bar.querySelector(":scope > .toolbar-search #browser-search"),
    empty: Math.round(bar.querySelector(".toolbar-spacer").getBoundingClientRect().width),
  }));

// The search field stays in the bar whenever it fits: in the overflow menu
// only while the bar's empty room (less the gap it would take) could not hold
// it with its whole hint. `always` for the screens where it must fit.
async function checkSearchKept(page, what, lang, always = false) {
  const { inBar, empty } = await barState(page);
  check(
    inBar || (!always && empty - 6 < fieldWidth[lang]),
    `${what}: the search field is in the overflow menu with ${empty} px of the toolbar empty (it needs ${Math.round(fieldWidth[lang])})`,
  );
}

// With the inspector open the bar is too narrow for the field: it is in the
// overflow menu, and Ctrl+F opens the menu on it.
async function searchWithTheInspector(page, lang) {
  await page.keyboard.press("Control+i");
  await waitInPage(page, "the toolbar to narrow", () => Number(document.querySelector('[data-testid="toolbar"]')?.dataset.width) < 740);
  check((await page.locator('[data-testid="toolbar"] #browser-search').count()) === 0, "a search field in a bar too narrow for it");
  await page.keyboard.press("Control+f");
  await waitInPage(page, "Ctrl+F to reach the search field", () => document.activeElement?.id === "browser-search");
  await idle(page);
  await checkTextFits(page, `the search in the overflow menu (${lang})`, { whole: "#browser-search" });
  await shot(page, "fit-search-menu", lang);
  await page.locator("#browser-search").focus();
  await page.keyboard.type("DSC_0002");
  await waitInPage(
    page,
    "the search to narrow the grid",
    () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length === 1,
  );
  await page.locator("#browser-search").fill("");
  await page.keyboard.press("Escape");
  await waitInPage(page, "the menu to close", () => !document.getElementById("browser-search"));
  await page.keyboard.press("Control+i");
  await waitInPage(page, "the toolbar to widen", () => Number(document.querySelector('[data-testid="toolbar"]')?.dataset.width) >= 740);
}

// A category: the breadcrumb reads the categories' name and the category's.
async function category(page, lang) {
  const t = TEXTS[lang];
  await page.locator(".side-row", { hasText: t.categories }).click();
  await page.locator(".side-row", { hasText: t.celebrations }).click();
  await waitInPage(
    page,
    "the category's breadcrumb",
    (want) => document.querySelector('[data-testid="breadcrumbs"]')?.textContent?.includes(want),
    t.celebrations,
  );
  await idle(page);
  const crumbs = await page.locator('[data-testid="breadcrumbs"]').innerText();
  check(crumbs.replace(/\s+/g, "") === `${t.categories}›${t.celebrations}`.replace(/\s+/g, ""), `the breadcrumb reads ${crumbs}`);
  // (Here, in English, the search field gives way first; its tooltip holds its hint.)
  await checkTextFits(page, `a category (${lang})`, { whole: '[data-testid="breadcrumbs"]' });
  await shot(page, "fit-category", lang);
  await page.locator('[data-testid="panel-themes"] .panel-header button').first().click();
  await page.locator('[data-testid="panel-themes"]').waitFor({ state: "detached" });
}

// The bar crowded by what it holds: a selection, the list's captions menu, a
// picture search's longer hint. The search's hint shows whole (or the field
// waits in the overflow menu) and so does where one is.
const BAR_WHOLE = '#browser-search, [data-testid="breadcrumbs"]';
async function crowdedToolbar(page, lang) {
  const en = lang === "en";
  await tiles(page).first().click();
  await page.locator('[data-testid="selection-chip"]').waitFor();
  // Choosing a photo opens the inspector; the bar is at its widest without it.
  await page.locator('[data-testid="inspector"]').waitFor({ state: "visible" });
  await page.keyboard.press("Control+i");
  await page.locator('[data-testid="inspector"]').waitFor({ state: "hidden" });
  await waitInPage(page, "the toolbar at its width", () => Number(document.querySelector('[data-testid="toolbar"]')?.dataset.width) >= 900);
  await idle(page);
  await checkTextFits(page, `the bar with a selection (${lang})`, { whole: BAR_WHOLE });
  await checkSearchKept(page, `the bar with a selection (${lang})`, lang, true);
  await shot(page, "fit-toolbar-selection", lang);
  await page.locator('[data-testid="toolbar"]').getByRole("button", { name: en ? "List" : "列表" }).click();
  await page.locator('[data-testid="toolbar"]').getByRole("button", { name: en ? "Display" : "显示" }).waitFor();
  await idle(page);
  await checkTextFits(page, `the list's bar with a selection (${lang})`, { whole: BAR_WHOLE });
  await checkSearchKept(page, `the list's bar with a selection (${lang})`, lang);
  await shot(page, "fit-toolbar-list", lang);
  await page.keyboard.press("Escape");
  await page.locator('[data-testid="selection-chip"]').waitFor({ state: "detached" });
  await searchInTheList(page, lang);
  await page.locator('[data-testid="toolbar"]').getByRole("button", { name: en ? "Grid" : "网格" }).click();
  await tiles(page).first().waitFor();
  // A picture search, its field empty: the longer hint.
  await page.locator("#browser-search").fill("x");
  await page.locator('[data-testid="toolbar"] .search-mode').click();
  await page.locator("#browser-search").fill("");
  await waitInPage(page, "the picture search's hint", () => document.getElementById("browser-search")?.placeholder?.length > 0 &&
    document.querySelector('[data-testid="toolbar"] .search-mode[aria-pressed="true"]'));
  await idle(page);
  await checkTextFits(page, `the bar of a picture search (${lang})`, { whole: BAR_WHOLE });
  await checkSearchKept(page, `the bar of a picture search (${lang})`, lang);
  await shot(page, "fit-toolbar-visual", lang);
  await page.locator('[data-testid="toolbar"] .search-mode').click();
  await tiles(page).first().waitFor();
}

// The list after a search, its text still in the field: a row chosen (the
// inspector opens, the bar narrows) and let go again with Escape (the
// inspector closes); the field is back in the bar with its text whole.
async function searchInTheList(page, lang) {
  const rows = page.locator('[data-testid="list-row"]');
  await page.locator("#browser-search").fill("DSC");
  await waitInPage(page, "the search to narrow the list", () => document.querySelectorAll('[data-testid="list-row"]').length === 3);
  await rows.first().click();
  await page.locator('[data-testid="inspector"]').waitFor({ state: "visible" });
  await page.keyboard.press("Escape");
  await page.locator('[data-testid="inspector"]').waitFor({ state: "hidden" });
  await page.locator('[data-testid="selection-chip"]').waitFor({ state: "detached" });
  await waitInPage(page, "the toolbar at its width", () => Number(document.querySelector('[data-testid="toolbar"]')?.dataset.width) >= 900);
  await idle(page);
  await checkSearchKept(page, `the list after a search (${lang})`, lang, true);
  check((await page.locator("#browser-search").inputValue()) === "DSC", "the search's text is gone");
  await checkTextFits(page, `the list after a search (${lang})`, { whole: '[data-testid="breadcrumbs"]' });
  await shot(page, "fit-toolbar-list-search", lang);
  await page.locator("#browser-search").fill("");
  await waitInPage(page, "all the photos", () => document.querySelectorAll('[data-testid="list-row"]').length > 3);
}

// A photo renamed: the bar offers its undo, and still says where one is; Ctrl+Z undoes it.
async function undoInTheBar(page, lang) {
  // The search cleared before has taken effect (it would clear the selection).
  await idle(page);
  await waitInPage(page, "all the photos", () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length > 1);
  await tiles(page).first().click();
  await page.locator('[data-testid="inspector"]').waitFor({ state: "visible" });
  await page.keyboard.press("Control+i");
  await page.locator('[data-testid="inspector"]').waitFor({ state: "hidden" });
  await page.keyboard.press("F2");
  await page.locator('[data-testid="rename-file-input"]').fill("A photo with a rather long new name");
  await page.waitForFunction(() => !document.querySelector('[data-testid="rename-file-action"]')?.disabled);
  await page.locator('[data-testid="rename-file-action"]').click();
  await page.locator('[data-testid="rename-file-dialog"]').waitFor({ state: "detached" });
  const undo = page.locator('[data-testid="toolbar"] .undo-button');
  await undo.waitFor();
  await idle(page);
  await checkTextFits(page, `the bar with an undo (${lang})`, { whole: BAR_WHOLE });
  // Each language's own punctuation around the action's name and the key.
  const [label, title] = [await undo.getAttribute("aria-label"), await undo.getAttribute("title")];
  const want = lang === "en" ? ["Undo: ", " (Ctrl+Z)"] : ["撤销：", "（Ctrl+Z）"];
  check(label.startsWith(want[0]) && title === `${label}${want[1]}`, `the undo button reads "${label}", its tooltip "${title}"`);
  if (lang === "en") check(!/[：（），、]/.test(`${label}${title}`), `full-width punctuation in English: "${title}"`);
  await shot(page, "fit-toolbar-undo", lang);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+z");
  await undo.waitFor({ state: "detached" });
}

// The bar's state as the user meets it: whether it holds its content within
// its width (the content's whole width against the bar's), and each control
// in it, whether it lies inside the bar and whether a click at its centre
// reaches it.
const barReach = (page) =>
  page.$eval('[data-testid="toolbar"]', (bar) => {
    const box = bar.getBoundingClientRect();
    const controls = [...bar.querySelectorAll("button, input, select, [role=button]")]
      .filter((el) => el.getClientRects().length > 0 && el.getBoundingClientRect().width > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return {
          name: el.getAttribute("aria-label") || el.textContent.trim() || el.id,
          inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5,
          reached: !!hit && (hit === el || el.contains(hit)),
        };
      });
    return { width: bar.clientWidth, content: bar.scrollWidth, controls };
  });

// A folder's photos searched, one of them moved to the Trash, another chosen
// (the inspector opens) and a date undo that waits (a stand-in answer): at
// 1024 and 1280 wide every control of the bar lies inside it and is reached by
// a click, or waits in its overflow menu; the search named and where one is
// read whole, and the inspector closes from the menu. The Trash is undone from
// the bar, its toast saying how far the undo is while it runs.
async function toolbarInReach(page, lang) {
  const en = lang === "en";
  const bar = page.locator('[data-testid="toolbar"]');
  const waiting = [{ batchId: "m1", createdAt: 1, count: 1, waiting: [{ assetId: 1, reason: "read_only" }], superseded: 0 }];
  const standIn = (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result: waiting }) });
  await routeNow(page, "**/ipc/metadata_undo_waiting", standIn);
  await page.keyboard.press("Control+2");
  await page.locator("#browser-search").fill("DSC");
  await waitInPage(page, "the search's photos", () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length === 3);
  await tiles(page).first().click();
  await page.keyboard.press("Control+Backspace");
  await page.locator('[data-testid="trash-confirm"]').click();
  await waitInPage(page, "the Trash", () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length === 2);
  await page.locator('[data-testid="undo-waiting"]').waitFor();
  await tiles(page).first().click();
  await page.locator('[data-testid="inspector"]').waitFor({ state: "visible" });
  const more = bar.getByRole("button", { name: en ? "More actions" : "更多操作" });
  for (const width of [1024, 1280]) {
    await page.setViewportSize({ width, height: VIEWPORT.height });
    await waitInPage(page, `the bar at ${width}`, (w) => {
      const b = document.querySelector('[data-testid="toolbar"]');
      return b && Math.abs(Number(b.dataset.width) - b.getBoundingClientRect().width) < 1 && window.innerWidth === w;
    }, width);
    await idle(page);
    const state = await barReach(page);
    const what = `the bar at ${width} (${lang})`;
    check(state.content <= state.width, `${what}: its content is ${state.content} px wide in ${state.width} px`);
    const out = state.controls.filter((c) => !c.inside || !c.reached).map((c) => c.name);
    check(out.length === 0, `${what}: controls out of reach: ${JSON.stringify(out)}`);
    await checkTextFits(page, what, { whole: '[data-testid="breadcrumbs"], [data-testid="search-chip"] .search-chip-text' });
    await shot(page, `fit-toolbar-reach-${width}`, lang);
    // What the bar gave up waits in its menu: the undos, the view, the sort,
    // the search and the inspector's own switch.
    await more.click();
    const menu = page.locator(".toolbar-more-menu");
    await menu.waitFor();
    const inBar = (sel) => bar.locator(sel).count();
    const inMenu = (sel) => menu.locator(sel).count();
    for (const [name, sel] of [
      ["the undo", '[data-testid="undo-button"], [data-action="undo"]'],
      ["the waiting undo", '[data-testid="undo-waiting"], [data-action="undo-waiting"]'],
      ["the view switch", '[data-testid="view-switch"]'],
      ["the sort", '[data-testid="direction"]'],
      ["the search", '#browser-search, [data-testid="search-chip"]'],
    ])
      check((await inBar(sel)) + (await inMenu(sel)) >= 1, `${what}: ${name} is neither in the bar nor in its menu`);
    check((await inMenu('[data-action="inspector"]')) === 1, `${what}: the menu does not hold the inspector's switch`);
    if (width === 1024) await shot(page, "fit-toolbar-reach-menu", lang);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
  }
  // The inspector closes by its switch in the menu.
  await more.click();
  await page.locator('.toolbar-more-menu [data-action="inspector"]').click();
  await page.locator('[data-testid="inspector"]').waitFor({ state: "hidden" });
  // The Trash undone from the bar: while its answer is held, the toast says how far the undo got.
  const held = await holdAnswers(page, "**/ipc/trash_undo");
  const undo = bar.locator('[data-testid="undo-button"]');
  const label = (await undo.getAttribute("aria-label")).replace(en ? /^Undo: / : /^撤销：/, "");
  await undo.click();
  const progress = page.locator('[data-testid="toast-progress"]');
  await progress.waitFor();
  await waitForText(page, '[data-testid="toast-progress"] .toast-progress-count', "1 / 1");
  check(
    (await progress.locator(".toast-progress-text").innerText()) === (en ? `Undoing: ${label}` : `正在撤销：${label}`),
    `the undo's toast reads ${await progress.innerText()}`,
  );
  await shot(page, "fit-undo-progress", lang);
  held.release();
  await progress.waitFor({ state: "detached" });
  await held.stop();
  await page.unroute("**/ipc/metadata_undo_waiting", standIn);
  await waitInPage(page, "the photo back", () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length === 3);
  await page.keyboard.press("Escape");
  await page.locator("#browser-search").fill("");
  await waitInPage(page, "all the photos", () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length > 3);
}

// Home's timeline: a year's total on one line.
async function homeTimeline(page, lang) {
  await page.keyboard.press("Control+1");
  await page.locator('[data-testid="home-timeline"]').waitFor();
  await idle(page);
  const twoLines = await wrapped(page, ".home-tl-total");
  check(twoLines.length === 0, `the timeline's totals on two lines: ${JSON.stringify(twoLines)}`);
  await checkTextFits(page, `Home (${lang})`, { whole: '[data-testid="home-timeline"]' });
  await shot(page, "fit-home", lang);
}

// The settings: each menu entry on one line.
async function settingsMenu(page, lang) {
  await page.keyboard.press("Control+Comma");
  await page.waitForSelector(".settings-nav");
  await idle(page);
  const twoLines = await wrapped(page, ".settings-nav-item");
  check(twoLines.length === 0, `settings entries on two lines: ${JSON.stringify(twoLines)}`);
  await checkTextFits(page, `the settings (${lang})`, { scope: '[role="dialog"]', whole: ".settings-nav" });
  await shot(page, "fit-settings", lang);
  await page.keyboard.press("Escape");
  await page.locator('[role="dialog"]').waitFor({ state: "detached" });
}

// The workbench: both roots as sources. The one without subfolders offers no
// choice about them; the other offers it on a line of its own; names, the
// panel's title and the preview's search read in full.
async function workbench(page, lang) {
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  const node = (path) => page.locator(`[data-testid="source-node"][data-path="${path}"]`);
  await node(phone).locator('[data-testid="source-check"]').check();
  await node(pictures).locator('[data-testid="source-check"]').check();
  const chips = page.locator('[data-testid="source-children"]');
  await chips.first().waitFor();
  await idle(page);
  check((await chips.count()) === 1, `the subfolder choice shows ${await chips.count()} times, for two roots of which one has subfolders`);
  const chipBox = await chips.boundingBox();
  const rowBox = await node(pictures).boundingBox();
  check(chipBox.y >= rowBox.y + rowBox.height - 1, "the subfolder choice shares the folder's row");
  const whole = '[data-testid="workbench-sources"] .wb-panel-head, [data-testid="source-children"], [data-testid="preview-panel"] .wb-search';
  await page.locator('[data-testid="preview-item"]').first().waitFor();
  await idle(page);
  await checkTextFits(page, `the workbench by date (${lang})`, { whole: `${whole}, .wb-item-name` });
  await shot(page, "fit-workbench", lang);
  // A copy (its cross-volume chip) narrowed by a filter: the header's title and chips whole.
  const operation = (name) => page.locator('[data-testid="recipe-panel"] .segment', { hasText: name });
  await operation(lang === "en" ? "Copy" : "复制").click();
  await page.locator('[data-testid="filter-copying"]').waitFor();
  await page.locator('[data-testid="filter-undated"]').click();
  await waitInPage(page, "the filtered preview", () => !document.querySelector('[data-testid="preview-updating"]'));
  await idle(page);
  await checkTextFits(page, `the preview with a filter (${lang})`, { whole: ".wb-preview-head" });
  const oneLine = await wrapped(page, '.wb-preview-head .wb-panel-title, .wb-preview-head .wb-chip');
  check(oneLine.length === 0, `the preview's header on two lines: ${JSON.stringify(oneLine)}`);
  await shot(page, "fit-preview-filter", lang);
  await page.locator('[data-testid="filter-all"]').click();
  await operation(lang === "en" ? "Move" : "移动").click();
  await page.locator('[data-testid="filter-copying"]').waitFor({ state: "detached" });
  await page.locator('[data-testid="preview-panel"] .wb-seg button').nth(1).click();
  await page.locator('[data-testid="preview-flat"] [data-testid="preview-item"]').first().waitFor();
  await idle(page);
  await checkTextFits(page, `the workbench's flat preview (${lang})`, { whole });
  await page.locator('[data-testid="mode-rename"]').click();
  await page.locator('[data-testid="preview-rename"] [data-testid="preview-item"]').first().waitFor();
  await idle(page);
  await checkTextFits(page, `the workbench's renaming (${lang})`, { whole });
  // The free board on the folder with subfolders: the long-named one among
  // the destinations.
  await page.locator('[data-testid="mode-free"]').click();
  await node(pictures).locator(".wb-tree-name").click();
  await page.locator('[data-testid="free-board"] [data-testid="photo-tile"]').first().waitFor();
  await page.locator(`[data-drop-path="${holiday}"]`).waitFor();
  await idle(page);
  await checkTextFits(page, `the free board (${lang})`, { whole: `${whole}, .free-head-label, .free-tile-name` });
  await shot(page, "fit-freeboard", lang);
  await page.getByRole("button", { name: lang === "en" ? "Back to library" : "返回图库" }).click();
  await page.locator('[data-testid="workbench"]').waitFor({ state: "detached" });
}

// A run of the workbench and its history: the result's buttons on one row,
// the history's dates, counts and sizes each on one line. The run is undone.
async function workbenchRun(page, lang) {
  const en = lang === "en";
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  await page.locator(`[data-testid="source-node"][data-path="${phone}"] [data-testid="source-check"]`).check();
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="preview-updating"]') && !document.querySelector('[data-testid="commit-execute"]')?.disabled,
  );
  await page.locator('[data-testid="commit-execute"]').click();
  await page.locator('[data-testid="commit-confirm"]').click();
  await page.locator('[data-testid="workbench-result"]').waitFor();
  await idle(page);
  const rows = await page.$$eval(".wb-result-actions .btn", (buttons) => [...new Set(buttons.map((b) => Math.round(b.getBoundingClientRect().top)))]);
  check(rows.length === 1, `the result's buttons stand on ${rows.length} rows`);
  await checkTextFits(page, `the result (${lang})`, { whole: ".wb-result-actions" });
  await shot(page, "fit-result", lang);
  await page.locator('[data-testid="history-toggle"]').click();
  await page.locator('[data-testid="history-row"]').first().waitFor();
  await idle(page);
  const twoLines = await wrapped(page, ".wb-history-group-head > *, .wb-history-line > *, .wb-history-sub");
  check(twoLines.length === 0, `the history on two lines: ${JSON.stringify(twoLines)}`);
  await checkTextFits(page, `the history (${lang})`, { scope: '[data-testid="workbench-history"]' });
  await shot(page, "fit-history", lang);
  // The folders the run made, as its result counts them and as its undo does.
  const made = Number(
    await page.locator(".wb-figure", { hasText: en ? "New folders" : "新建文件夹" }).locator("b").innerText(),
  );
  check(made > 0, `the result counts ${made} new folders`);
  // The undo runs while its answer is held: the card says so, and how far it got.
  const held = await holdAnswers(page, "**/ipc/plan_undo");
  await page.locator('[data-testid="result-undo"]').click();
  await waitForText(page, '[data-testid="result-title"]', en ? "Undoing this run" : "正在撤销这次整理");
  await waitForText(page, '[data-testid="result-undo-progress"] span', en ? "Undoing 4 / 4" : "正在撤销 4 / 4");
  for (const width of [1280, 1024]) {
    await page.setViewportSize({ width, height: VIEWPORT.height });
    await settled(page);
    for (const scope of [".wb-result-head", '[data-testid="result-undo-progress"]'])
      await checkTextFits(page, `the result of an undo that runs at ${width} (${lang})`, { scope, whole: scope });
    await shot(page, `fit-result-undoing-${width}`, lang);
  }
  await page.setViewportSize(VIEWPORT);
  held.release();
  await waitForText(page, '[data-testid="result-title"]', en ? "Undone" : "已撤销");
  await held.stop();
  const summary = await page.locator('[data-testid="result-summary"]').innerText();
  const removed = en ? `The ${made} ${made === 1 ? "folder" : "folders"} this run made` : `这次整理新建的 ${made} 个文件夹已删除`;
  check(summary.includes(removed), `the undo says "${summary}", the run made ${made} folders`);
  await page.getByRole("button", { name: en ? "Back to library" : "返回图库" }).click();
  await page.locator('[data-testid="workbench"]').waitFor({ state: "detached" });
}

async function main() {
  makePhotos(join(pictures, "Phone backup 2023"), 3, { size: "640x480" });
  makePhotos(join(holiday, "Day one"), 3, { size: "640x480", prefix: "DSC" });
  makePhotos(phone, 4, { size: "640x480" });
  // A year of more than a hundred photos for Home's timeline ("312 photos").
  const dated = join(pictures, "Dated");
  makePhotos(dated, 120, { size: "64x48", prefix: "DAY" });
  readdirSync(dated).forEach((name, i) => addExif(join(dated, name), { taken: `2021:${String(1 + (i % 12)).padStart(2, "0")}:10 12:00:00` }));
  mkdirSync(shots, { recursive: true });
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [pictures, phone]);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');

  for (const lang of ["zh-Hans", "en"]) {
    await switchLanguage(page, lang, lang);
    await toolbar(page, lang);
    await crowdedToolbar(page, lang);
    await searchWithTheInspector(page, lang);
    await undoInTheBar(page, lang);
    await toolbarInReach(page, lang);
    await category(page, lang);
    await settingsMenu(page, lang);
    await workbench(page, lang);
    await workbenchRun(page, lang);
    await homeTimeline(page, lang);
  }

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log(`text fits at 1280 × 820 in both languages; screenshots in ${shots}`);
}

await runTest(main);
