// Browser test of where a search belongs, against the real `tavrin --serve`
// (no picture-search model installed): a picture search typed in "all photos"
// stays there — a photo category reached from it shows the categories' own
// guide and an empty search field, and Back brings the search back as it was;
// a search sent from Home arrives with "all photos". A search stays named in
// the bar, whole, when a photo it found is chosen and the inspector leaves no
// room for the search field (an undo beside it), and is cleared from there.
// Ctrl+Z with nothing to undo changes nothing (a search cleared a while ago
// stays cleared) and says so, in Chinese and English. Screenshots light and
// dark.
//
//   node e2e/search.e2e.mjs <path to tavrin> [folder for the screenshots]

import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  TOAST_MS, check, checkTextFits, colourScheme, holdTimers, idle, launchBrowser, picture, privateHome, runTest, scanLibrary,
  screenshots, serve, stopServe, switchLanguage, testArgs, toast, waitInPage,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("search.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-search-e2e-");
const library = join(work, "library");

const tiles = (page) => page.locator('[data-testid="browser"] [data-testid="photo-tile"]');
const field = (page) => page.locator("#browser-search");

async function gridOf(page, count, what) {
  await waitInPage(
    page,
    what,
    (n) => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length === n,
    count,
  );
}

// A picture search belongs to "all photos": the category starts without it.
async function searchStaysWhereTyped(page) {
  await page.keyboard.press("Control+2");
  await gridOf(page, 4, "all photos");
  await field(page).fill("sunset at sea");
  await page.locator('[data-testid="toolbar"] .search-mode').click();
  await page.locator('[data-testid="search-notice"][data-kind="noModel"]').waitFor();

  await page.locator(".side-row", { hasText: "照片分类" }).click();
  await page.locator(".side-row", { hasText: "聚会" }).click();
  await page.locator('[data-testid="themes-model-guide"]').waitFor();
  await idle(page);
  check((await page.locator('[data-testid="search-notice"]').count()) === 0, "the category shows the search's notice");
  check((await field(page).inputValue()) === "", `the category's search field holds ${await field(page).inputValue()}`);
  check(
    (await page.locator('[data-testid="toolbar"] .search-mode').count()) === 0,
    "the category's search is still in picture mode",
  );
  await screenshots(page, shots, "search-category");

  // Back: the search as it was, in picture mode.
  await page.getByRole("button", { name: "后退" }).click();
  await page.locator('[data-testid="search-notice"][data-kind="noModel"]').waitFor();
  check((await field(page).inputValue()) === "sunset at sea", `back in all photos the field holds ${await field(page).inputValue()}`);
  check(
    (await page.locator('[data-testid="toolbar"] .search-mode').getAttribute("aria-pressed")) === "true",
    "back in all photos the search is no longer a picture search",
  );
  await screenshots(page, shots, "search-back");
  await page.locator('[data-testid="toolbar"] .search-mode').click();
  await field(page).fill("");
  await gridOf(page, 4, "the search to clear");

  // From Home, the search goes with the photos it looks in.
  await page.locator(".side-row", { hasText: "首页" }).click();
  await page.locator("#home-search").fill("IMG_0003");
  await page.locator("#home-search").press("Enter");
  await gridOf(page, 1, "Home's search in all photos");
  check((await field(page).inputValue()) === "IMG_0003", `Home's search arrived as ${await field(page).inputValue()}`);
}

// A photo the search found, chosen and given a place: the inspector opens and
// the bar, too narrow now for the search field and holding the place's undo,
// still says whole that a search narrows the view and where, and clears it.
async function searchNamedBesideTheInspector(page, lang) {
  const en = lang === "en";
  await page.keyboard.press("Control+2");
  await field(page).fill("");
  await gridOf(page, 4, "all photos");
  await field(page).fill("IMG_0002");
  await gridOf(page, 1, "the search to narrow the grid");
  await tiles(page).first().click();
  await page.locator('[data-testid="inspector"]').waitFor({ state: "visible" });
  // A change to undo: the bar holds its undo button too.
  await page.locator(`[data-testid="inspector-place"] button[aria-label="${en ? "Change place" : "修改地点"}"]`).click();
  await page.locator('[data-testid="place-field"]').fill(en ? "Harbour" : "海港");
  await page.locator('[data-testid="place-field"]').press("Enter");
  await page.locator('[data-testid="toolbar"] .undo-button').waitFor();
  await waitInPage(page, "the search field to leave the bar", () => !document.querySelector('[data-testid="toolbar"] #browser-search'));
  const chip = page.locator('[data-testid="toolbar"] [data-testid="search-chip"]');
  await chip.waitFor();
  await idle(page);
  const bar = await page.locator('[data-testid="toolbar"]').innerText();
  const named = await chip.getByRole("button", { name: en ? "Search: IMG_0002" : "搜索：IMG_0002" }).count();
  check(bar.includes("IMG_0002") && named === 1, `the bar beside the inspector reads ${JSON.stringify(bar)}`);
  await checkTextFits(page, `the bar of a search beside the inspector (${lang})`, { whole: '[data-testid="search-chip"], [data-testid="breadcrumbs"]' });
  for (const scheme of ["light", "dark"]) {
    await colourScheme(page, scheme);
    await picture(page, join(shots, `search-inspector-${scheme}${en ? "-en" : ""}.png`));
  }
  await colourScheme(page, "light");
  // The grouping the bar may have given up for it waits in the overflow menu,
  // below the search field; the chip opens the menu on that field.
  await chip.getByRole("button", { name: en ? "Search: IMG_0002" : "搜索：IMG_0002" }).click();
  await waitInPage(page, "the chip to open the search field", () => document.activeElement?.id === "browser-search");
  const inBar = await page.locator('[data-testid="toolbar"] .select-menu', { hasText: en ? "No grouping" : "不分组" }).count();
  const inMenu = await page.getByRole("group", { name: en ? "Group" : "分组" }).getByRole("menuitemradio", { name: en ? "No grouping" : "不分组" }).count();
  check(inBar + inMenu === 1, `the grouping is ${inBar ? "in the bar" : ""}${inMenu ? "in the menu" : ""}${inBar + inMenu ? "" : "nowhere"}`);
  check((await field(page).inputValue()) === "IMG_0002", `the menu's search field holds ${await field(page).inputValue()}`);
  await idle(page);
  for (const scheme of ["light", "dark"]) {
    await colourScheme(page, scheme);
    await picture(page, join(shots, `search-inspector-menu-${scheme}${en ? "-en" : ""}.png`));
  }
  await colourScheme(page, "light");
  await page.locator('[data-testid="toolbar"] [data-testid="breadcrumbs"]').click();
  await waitInPage(page, "the menu to close", () => !document.getElementById("browser-search"));
  // The place undone: nothing is left to undo.
  await page.locator('[data-testid="toolbar"] .undo-button').click();
  await page.locator('[data-testid="toolbar"] .undo-button').waitFor({ state: "detached" });
  await chip.getByRole("button", { name: en ? "Clear search" : "清除搜索" }).click();
  await gridOf(page, 4, "the search to clear");
  await chip.waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await page.locator('[data-testid="selection-chip"]').waitFor({ state: "detached" });
  await page.locator('[data-testid="inspector"]').waitFor({ state: "hidden" });
}

// Ctrl+Z with nothing to undo, the focus away from the search: the search
// cleared a moment ago stays cleared.
async function nothingToUndo(page, lang) {
  await field(page).fill("IMG_0002");
  await gridOf(page, 1, "the search to narrow the grid");
  await field(page).fill("");
  await gridOf(page, 4, "the search to clear");
  await page.locator('[data-testid="toolbar"] .breadcrumbs').click();
  check(await page.evaluate(() => document.activeElement?.id !== "browser-search"), "the search field kept the focus");
  // The toast stays until the screenshots have it.
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await page.keyboard.press("Control+z");
  await toast(page, lang === "en" ? "Nothing to undo" : "没有可撤销的操作");
  await idle(page);
  check((await field(page).inputValue()) === "", `Ctrl+Z put ${await field(page).inputValue()} back into the search`);
  check((await tiles(page).count()) === 4, `Ctrl+Z left ${await tiles(page).count()} photos in the grid`);
  for (const scheme of ["light", "dark"]) {
    await colourScheme(page, scheme);
    await picture(page, join(shots, `search-nothing-to-undo-${scheme}${lang === "en" ? "-en" : ""}.png`));
  }
  await releaseToasts();
  await colourScheme(page, "light");
}

async function main() {
  makePhotos(library, 4);
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [library]);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');

  await searchStaysWhereTyped(page);
  await searchNamedBesideTheInspector(page, "zh-Hans");
  await nothingToUndo(page, "zh-Hans");
  await switchLanguage(page, "en", "en");
  await searchNamedBesideTheInspector(page, "en");
  await nothingToUndo(page, "en");

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log(`a search stays where it was typed and Ctrl+Z undoes only actions; screenshots in ${shots}`);
}

await runTest(main);
