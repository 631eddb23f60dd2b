// Browser test of the settings overlay and the rebindable keys against the
// real `tavrin --serve`: Ctrl+, opens the overlay with nine categories in four
// groups; every page is photographed light and dark; the theme and the
// language apply at once; the tile slider snaps; a recorded shortcut is stored
// as an override and Tab is refused; reset-all is offered only when something
// is set and clears it; Ctrl+1 acts as ⌘1.
//
//   node e2e/settings.e2e.mjs <path to tavrin> [folder for the screenshots]

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { launchBrowser, privateHome, waitForExit } from "./harness.mjs";

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node e2e/settings.e2e.mjs <tavrin> [screenshot folder]");
  process.exit(2);
}
const shots = resolve(process.argv[3] ?? join(tmpdir(), "tavrin-screenshots"));
const { work, env } = privateHome("tavrin-settings-");
env.HOME = join(work, "home");
mkdirSync(env.HOME, { recursive: true });
let server = null;
let context = null;
let output = "";

function check(condition, message) {
  if (!condition) throw new Error(`${message}\n--- tavrin output ---\n${output.slice(-3000)}`);
}

function serve() {
  const child = spawn(exe, ["--serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  const url = new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error("no address printed in time")), 30000);
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
      const m = output.match(/Tavrin serving at (http:\/\/127\.\d+\.\d+\.\d+:\d+\/\?token=[^\s]+)/);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.stderr.on("data", (c) => (output += c.toString()));
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tavrin ended early (${code ?? signal})`));
    });
  });
  return { child, url };
}

async function invoke(page, command, args = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const r = await fetch(`/ipc/${c}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) });
      return r.json();
    },
    [command, args],
  );
}

async function screenshot(page, name) {
  mkdirSync(shots, { recursive: true });
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, scheme === "dark");
    // Colours ease over 150 ms: wait them out.
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(shots, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

const settingsNow = async (page) => (await invoke(page, "settings_get")).result;

async function main() {
  const photos = join(env.HOME, "Photos");
  mkdirSync(photos, { recursive: true });
  const r = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "6", join(photos, "IMG_%04d.jpg")]);
  check(r.status === 0, "ffmpeg failed");

  server = serve();
  const url = await server.url;
  const b = await launchBrowser(chromium, work, undefined, { viewport: { width: 1360, height: 860 }, colorScheme: "light", locale: "zh-CN" });
  context = b.context;
  const page = b.page;
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"]', { timeout: 20000 });
  check((await invoke(page, "roots_add", { path: photos })).ok, "roots_add");
  check((await invoke(page, "scan_start", { channel: { channelId: 7 } })).ok, "scan_start");
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && (await invoke(page, "scan_status")).result.running) await page.waitForTimeout(200);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]', { timeout: 20000 });

  // Ctrl+, opens the overlay.
  await page.keyboard.press("Control+Comma");
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.waitFor({ timeout: 5000 });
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
  }

  // General: the theme applies at once, the language without a reload.
  await page.locator(".settings-nav-item", { hasText: "通用" }).click();
  await page.locator(".segment", { hasText: "深色" }).click();
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"), null, { timeout: 5000 });
  check(!(await resetAll.isDisabled()), "reset-all disabled after a change");
  await page.evaluate(() => (window.__sameDocument = true));
  await page.locator(".segment", { hasText: "English" }).click();
  await page.getByRole("dialog", { name: "Settings" }).waitFor({ timeout: 5000 });
  check(await page.evaluate(() => window.__sameDocument === true), "the language change reloaded the page");
  await page.locator(".segment", { hasText: "简体中文" }).click();
  await dialog.waitFor({ timeout: 5000 });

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
  await page.waitForTimeout(400);
  const tile = (await settingsNow(page)).settings.browse.tileSize;
  check(tile === 104, `tile size stored ${tile}`);

  // Shortcuts: K for 标为「留」, Shift+Tab refused.
  await page.locator(".settings-nav-item", { hasText: "快捷键" }).click();
  const keep = page.locator('[data-testid="shortcut-cull.keep"]');
  await keep.getByRole("button", { name: "修改" }).click();
  await page.keyboard.press("Shift+Tab");
  check((await page.getByRole("alert").innerText()) === "Tab 与 Esc 不能作为快捷键。", "Shift+Tab not refused");
  await page.keyboard.press("k");
  await keep.getByText("已修改").waitFor({ timeout: 5000 });
  const stored = (await settingsNow(page)).settings.shortcuts;
  check(JSON.stringify(stored) === JSON.stringify({ "cull.keep": "k" }), `shortcuts ${JSON.stringify(stored)}`);
  check(await dialog.isVisible(), "the dialog closed during capture");

  // Reset all clears everything.
  await resetAll.click();
  await page.getByRole("dialog", { name: "全部恢复默认" }).getByRole("button", { name: "全部恢复默认" }).click();
  await page.waitForFunction(() => !document.documentElement.classList.contains("dark"), null, { timeout: 5000 });
  const after = await settingsNow(page);
  check(after.explicit.length === 0, `explicit after reset ${JSON.stringify(after.explicit)}`);
  check(await resetAll.isDisabled(), "reset-all enabled after reset");

  // Ctrl+2 and Ctrl+1 act as ⌘2 and ⌘1.
  await dialog.getByRole("button", { name: "完成" }).click();
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="browser"]', { timeout: 5000 });
  await page.keyboard.press("Control+1");
  await page.waitForSelector('[data-testid="home"]', { timeout: 5000 });

  check(problems.length === 0, `page errors: ${problems.join("\n")}`);
  console.log(`settings overlay and shortcuts hold; screenshots in ${shots}`);
}

try {
  await main();
} catch (e) {
  console.error(e.message ?? e);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  if (server && server.child.exitCode === null) {
    server.child.kill("SIGTERM");
    await waitForExit(server.child, 30000);
  }
  rmSync(work, { recursive: true, force: true });
}
