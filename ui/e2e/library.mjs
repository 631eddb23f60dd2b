// Helpers of the browser tests: commands through the page,
// a scanned library, rows put straight into its database, toasts and
// screenshots in both appearances.

import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

/** A command through the page's own bridge; answers its reply as sent: { ok, result } or { ok, error }. */
export async function ipc(page, command, args = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const response = await fetch(`/ipc/${c}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(a),
      });
      return response.json();
    },
    [command, args],
  );
}

/** A command through the page's own bridge; throws on a refusal. */
export async function invoke(page, command, args = {}) {
  const r = await ipc(page, command, args);
  if (!r.ok) throw new Error(`${command}: ${JSON.stringify(r.error)}`);
  return r.result;
}

/** Adds `folder` as a root and scans it, waiting up to `timeoutMs` for scan://done. */
export async function indexFolder(page, folder, timeoutMs = 40000) {
  const error = await page.evaluate(async ([path, timeoutMs]) => {
    const events = new EventSource("/events");
    try {
      await new Promise((ok, no) => {
        events.addEventListener("open", ok, { once: true });
        setTimeout(() => no(new Error("the event stream did not open")), 10000);
      });
      const done = new Promise((ok, no) => {
        events.addEventListener("app", (e) => {
          if (JSON.parse(e.data).event === "scan://done") ok();
        });
        setTimeout(() => no(new Error(`no scan://done within ${timeoutMs / 1000} s`)), timeoutMs);
      });
      const post = (c, a) =>
        fetch(`/ipc/${c}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) });
      await post("roots_add", { path });
      await post("scan_start", { channel: { channelId: 1 } });
      await done;
      return null;
    } catch (e) {
      return String(e.message ?? e);
    } finally {
      events.close();
    }
  }, [folder, timeoutMs]);
  if (error) throw new Error(error);
}

/** The library database of a private home's data folder. */
export function libraryDb(env) {
  return join(env.XDG_DATA_HOME, "com.tavrin.app", "library.sqlite");
}

/** Runs SQL against the database while the application has it open. */
export function sql(db, text) {
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 10000", db], { input: text, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr || r.error}`);
  return r.stdout.trim();
}

/** Waits for a toast whose message is `text` (a string or a pattern); answers its locator. */
export async function toast(page, text, timeout = 10000) {
  const t = page.locator('[data-testid="toast"]', {
    has: page.locator(".toast-message", { hasText: typeof text === "string" ? new RegExp(`^${escape(text)}$`) : text }),
  });
  await t.first().waitFor({ timeout });
  return t.first();
}
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The page in the light and the dark appearance. `settleMs` lets the colours
 * finish easing; `before(scheme)` runs right before each shot.
 */
export async function screenshots(page, folder, name, clip, { settleMs = 250, before } = {}) {
  mkdirSync(folder, { recursive: true });
  const paths = [];
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, scheme === "dark");
    await page.waitForTimeout(settleMs);
    if (before) await before(scheme);
    const path = join(folder, `${name}-${scheme}.png`);
    await page.screenshot({ path, clip });
    paths.push(path);
  }
  await page.emulateMedia({ colorScheme: "light" });
  return paths;
}

/** Sets the page's language (a setting's value, or null for its default) and waits for `lang`. */
async function switchLanguage(page, setting, lang) {
  const r =
    setting === null
      ? await ipc(page, "settings_reset", { keys: ["appearance.language"] })
      : await ipc(page, "settings_patch", { patch: { "appearance.language": setting } });
  if (!r.ok) throw new Error(`setting the language to ${setting}: ${JSON.stringify(r.error)}`);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
}

/**
 * The same screen in English, light and dark, as `<name>-<scheme>-en.png`;
 * the language the page had comes back afterwards. `before(scheme)` runs
 * right before each shot.
 */
export async function englishScreenshots(page, folder, name, clip, { settleMs = 400, before } = {}) {
  const now = (await ipc(page, "settings_get")).result;
  const setting = now?.explicit?.includes("appearance.language") ? now.settings.appearance.language : null;
  const lang = await page.evaluate(() => document.documentElement.lang);
  await switchLanguage(page, "en", "en");
  try {
    mkdirSync(folder, { recursive: true });
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, scheme === "dark");
      await page.waitForTimeout(settleMs);
      if (before) await before(scheme);
      await page.screenshot({ path: join(folder, `${name}-${scheme}-en.png`), clip });
    }
    await page.emulateMedia({ colorScheme: "light" });
  } finally {
    await switchLanguage(page, setting, lang);
  }
}
