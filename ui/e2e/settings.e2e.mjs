// Browser test of the settings overlay and the rebindable keys against the
// real `tavrin --serve`: Ctrl+, opens the overlay with nine categories in four
// groups; every page is photographed light and dark (the sources page with a
// card that is not there, offline with its hint, and a folder made anew at its
// place, changed with the way forward, in both languages); the theme and the
// language apply at once; the tile slider snaps; a recorded shortcut is stored
// as an override, Tab is refused and a refused key is told beside its row, in
// sight in a window of 820 px; reset-all is offered only when something
// is set and clears it; Ctrl+1 acts as ⌘1.
//
//   node e2e/settings.e2e.mjs <path to tavrin> [folder for the screenshots]

import { cpSync, renameSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, checkTextFits, colourScheme, englishScreenshots, frames, invoke, launchBrowser, privateHome, recordCommands, runTest, scanEnded,
  scanLibrary, screenshots, serve, switchLanguage, testArgs, until, waitInPage,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("settings.e2e.mjs");
const { work, env } = privateHome("tavrin-settings-");

const screenshot = (page, name) => screenshots(page, shots, name);

const settingsNow = (page) => invoke(page, "settings_get");

// The modified badge is a small pill beside the action's name, not a bar across
// the row, and an enabled reset stands out from the disabled ones.
async function shortcutRowLooks(page, row) {
  const badge = await row.locator('[data-testid="shortcut-modified"]').boundingBox();
  const label = await row.locator(".settings-row-label").boundingBox();
  const text = await row.locator(".settings-row-text").boundingBox();
  check(badge.width < 80 && badge.width < text.width / 2, `the badge is ${badge.width} px wide in a ${text.width} px column`);
  check(Math.abs(badge.y + badge.height / 2 - (label.y + label.height / 2)) < 4, "the badge is not on the label's line");
  const look = (button) =>
    button.evaluate((el) => {
      const s = getComputedStyle(el);
      return { border: s.borderTopWidth, background: s.backgroundColor, opacity: s.opacity };
    });
  const reset = row.locator('[data-testid="shortcut-reset"]');
  // Enabled once the save has ended; its colours then ease in.
  await waitInPage(
    page,
    "the enabled reset to look enabled",
    (el) => {
      const s = getComputedStyle(el);
      return !el.disabled && s.opacity === "1" && s.backgroundColor !== "rgba(0, 0, 0, 0)";
    },
    await reset.elementHandle(),
  );
  const on = await look(reset);
  const off = await look(page.locator('[data-testid="shortcut-cull.reject"] [data-testid="shortcut-reset"]'));
  check(
    on.border !== off.border && on.background !== off.background,
    `an enabled reset looks like a disabled one: ${JSON.stringify(on)} / ${JSON.stringify(off)}`,
  );
  // The pictures follow the system's look again.
  await invoke(page, "settings_reset", { keys: ["appearance.theme"] });
  await colourScheme(page, "light");
  await screenshot(page, "settings-shortcut-modified");
  await englishScreenshots(page, shots, "settings-shortcut-modified");
}

// A key refused while "Mark as Keep" is being changed is told beside that
// row, in sight, in a window of 820 px: not at the end of the page, far below.
// Photographed light and dark in the page's language, as `name`.
async function refusalBesideTheRow(page, name) {
  const keep = page.locator('[data-testid="shortcut-cull.keep"]');
  await keep.locator("button").first().click();
  await keep.locator(".key-capturing").waitFor();
  await page.keyboard.press("x");
  const alert = page.getByRole("alert");
  await alert.waitFor();
  await frames(page);
  const where = await alert.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const row = el.closest(".settings-page")?.querySelector('[data-testid="shortcut-cull.keep"]')?.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + Math.min(20, r.width / 2), r.top + r.height / 2);
    return { top: r.top, bottom: r.bottom, rowTop: row?.top, rowBottom: row?.bottom, seen: hit === el || el.contains(hit), height: innerHeight };
  });
  check(
    where.seen && where.bottom <= where.height,
    `the refusal is out of sight (${Math.round(where.top)} px down in a ${where.height} px window)`,
  );
  check(
    where.rowTop !== undefined && where.top >= where.rowTop && where.top <= where.rowBottom + 4,
    `the refusal is not beside the row being changed: ${JSON.stringify(where)}`,
  );
  await checkTextFits(page, "the shortcuts page", { scope: ".settings-page" });
  await screenshot(page, name);
  await page.keyboard.press("Escape");
  await alert.waitFor({ state: "detached" });
}

async function main() {
  const photos = join(env.HOME, "Photos");
  makePhotos(photos, 6);
  const card = join(env.HOME, "EOS_DIGITAL");
  makePhotos(card, 1, { prefix: "CARD" });
  const restored = join(env.HOME, "Restored");
  makePhotos(restored, 2, { prefix: "RST" });

  const { url } = await serve(exe, env);
  const { page, problems } = await launchBrowser(chromium, work, undefined, { viewport: { width: 1360, height: 860 }, colorScheme: "light", locale: "zh-CN" });
  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [photos, card, restored]);
  // The card taken out: its folder is offline.
  renameSync(card, `${card}-away`);
  const sent = recordCommands(page);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');
  // A folder made anew at its place (as a restore from a backup does), once the
  // page's own scan at its start is over: changed until the next scan.
  await until("the page's scan at its start", async () => sent.some((s) => s.command === "scan_start"));
  await scanEnded(page);
  cpSync(restored, `${restored}.copy`, { recursive: true, preserveTimestamps: true });
  rmSync(restored, { recursive: true });
  renameSync(`${restored}.copy`, restored);

  // Ctrl+, opens the overlay.
  await page.keyboard.press("Control+Comma");
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.waitFor();
  const groups = await page.$$eval(".settings-nav-group", (els) => els.map((e) => e.getAttribute("aria-label")));
  check(JSON.stringify(groups) === JSON.stringify(["应用", "图库", "系统", "关于"]), `groups ${JSON.stringify(groups)}`);
  check((await page.locator(".settings-nav-item").count()) === 9, "nine categories");
  const resetAll = dialog.getByRole("button", { name: "全部恢复默认" });
  check(await resetAll.isDisabled(), "reset-all enabled with nothing set");

  // Every page, light and dark.
  const pages = ["通用", "浏览", "预览与播放", "图库与扫描", "整理与命名", "快捷键", "更新", "反馈与诊断", "统计与关于"];
  const ids = ["general", "browsing", "playback", "sources", "organize", "shortcuts", "updates", "diagnostics", "about"];
  for (let i = 0; i < pages.length; i++) {
    await page.locator(".settings-nav-item", { hasText: pages[i] }).click();
    await page.waitForSelector(`[data-testid="settings-page-${ids[i]}"]`);
    await screenshot(page, `settings-${ids[i]}`);
    if (ids[i] === "general") await englishScreenshots(page, shots, "settings-general");
    if (ids[i] === "sources") {
      const offline = page.locator('[data-testid="settings-root"]', { hasText: "EOS_DIGITAL" });
      check((await offline.innerText()).includes("重新扫描会显示它里面的文件"), `the offline card reads ${await offline.innerText()}`);
      const changed = page.locator('[data-testid="settings-root"]', { hasText: "Restored" });
      check((await changed.getAttribute("data-state")) === "changed", `the folder made anew is ${await changed.getAttribute("data-state")}`);
      const says = await changed.innerText();
      check(says.includes("已变化") && says.includes("重新扫描后按现在的文件夹写入"), `the folder made anew reads ${says}`);
      await englishScreenshots(page, shots, "settings-sources");
    }
  }

  // About: the database path is written under the home folder as "~".
  await page.locator(".settings-nav-item", { hasText: "统计与关于" }).click();
  const db = page.locator('[data-testid="about-database"]');
  await db.waitFor();
  check((await db.innerText()).startsWith("~/.local/share/com.tavrin.app/"), `the database path reads ${await db.innerText()}`);
  check((await db.getAttribute("title")) === join(env.HOME, ".local", "share", "com.tavrin.app", "library.sqlite"), "the full path is not the tooltip");

  // General: the theme applies at once, the language without a reload.
  await page.locator(".settings-nav-item", { hasText: "通用" }).click();
  await page.locator(".segment", { hasText: "深色" }).click();
  await waitInPage(page, "the dark theme", () => document.documentElement.classList.contains("dark"));
  check(!(await resetAll.isDisabled()), "reset-all disabled after a change");
  await page.evaluate(() => (window.__sameDocument = true));
  await page.locator(".segment", { hasText: "English" }).click();
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  check(await page.evaluate(() => window.__sameDocument === true), "the language change reloaded the page");
  await page.locator(".segment", { hasText: "简体中文" }).click();
  await dialog.waitFor();

  // Browsing: the slider released at 101 stores 104.
  await page.locator(".settings-nav-item", { hasText: "浏览" }).click();
  const slider = page.getByRole("slider", { name: "网格尺寸" });
  await slider.evaluate((el) => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    el.step = "any";
    set.call(el, "101");
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
  });
  // Whatever value the release stores lands the same way: wait for it, then look.
  const tile = await until("the tile size to be stored", async () => {
    const now = await settingsNow(page);
    return now.explicit.includes("browse.tile_size") && now.settings.browse.tileSize;
  });
  check(tile === 104, `tile size stored ${tile}`);

  // Shortcuts: K for 标为「留」, Shift+Tab refused.
  await page.locator(".settings-nav-item", { hasText: "快捷键" }).click();
  const keep = page.locator('[data-testid="shortcut-cull.keep"]');
  await keep.getByRole("button", { name: "修改" }).click();
  await page.keyboard.press("Shift+Tab");
  check((await page.getByRole("alert").innerText()) === "Tab 与 Esc 不能作为快捷键。", "Shift+Tab not refused");
  // A taken combination is refused; the refusal goes once a binding is saved.
  await page.keyboard.press("m");
  check(
    (await page.getByRole("alert").innerText()) === "「M」已用于「标为「待定」」，请换一个组合。",
    `a taken key: ${await page.getByRole("alert").innerText()}`,
  );
  await page.keyboard.press("k");
  await keep.getByText("已修改").waitFor();
  const stored = (await settingsNow(page)).settings.shortcuts;
  check(JSON.stringify(stored) === JSON.stringify({ "cull.keep": "k" }), `shortcuts ${JSON.stringify(stored)}`);
  check(await dialog.isVisible(), "the dialog closed during capture");
  check((await page.locator('[data-testid="shortcut-message"]').count()) === 0, "the refusal stayed after a saved binding");
  await shortcutRowLooks(page, keep);

  // Reset to default also clears a refusal.
  const maybe = page.locator('[data-testid="shortcut-cull.maybe"]');
  await maybe.getByRole("button", { name: "修改" }).click();
  await page.keyboard.press("x");
  await page.locator('[data-testid="shortcut-message"]').waitFor();
  await keep.locator('[data-testid="shortcut-reset"]').click();
  await keep.getByText("已修改").waitFor({ state: "detached" });
  check((await page.locator('[data-testid="shortcut-message"]').count()) === 0, "the refusal stayed after a reset");
  check(JSON.stringify((await settingsNow(page)).settings.shortcuts ?? {}) === "{}", "the reset left an override");

  // A refused key is told where it was pressed, in both languages.
  await page.setViewportSize({ width: 1280, height: 820 });
  await refusalBesideTheRow(page, "settings-shortcut-refused");
  await switchLanguage(page, "en", "en");
  await refusalBesideTheRow(page, "settings-shortcut-refused-en");
  await switchLanguage(page, "zh-Hans", "zh-Hans");
  await page.setViewportSize({ width: 1360, height: 860 });

  // Reset all clears everything.
  await resetAll.click();
  await page.getByRole("dialog", { name: "全部恢复默认" }).getByRole("button", { name: "全部恢复默认" }).click();
  await waitInPage(page, "the light theme after the reset", () => !document.documentElement.classList.contains("dark"));
  const after = await settingsNow(page);
  check(after.explicit.length === 0, `explicit after reset ${JSON.stringify(after.explicit)}`);
  check(await resetAll.isDisabled(), "reset-all enabled after reset");

  // Ctrl+2 and Ctrl+1 act as ⌘2 and ⌘1.
  await dialog.getByRole("button", { name: "完成" }).click();
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="browser"]');
  await page.keyboard.press("Control+1");
  await page.waitForSelector('[data-testid="home"]');

  check(problems.length === 0, `page errors: ${problems.join("\n")}`);
  console.log(`settings overlay and shortcuts hold; screenshots in ${shots}`);
}

await runTest(main);
