// Browser test of the page's look and languages against the real `tavrin
// --serve`: the first frame follows a dark system, the theme and language
// settings switch the page at once and without a reload, the page's one inline
// script is admitted by its hash, a failing settings load leaves a working page
// and a trace in the event log, and the root page is photographed light and
// dark, in Chinese and English.
//
//   node e2e/look.e2e.mjs <path to tavrin> [folder for the screenshots]

import { createHash } from "node:crypto";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  check, fail, idle, invoke, launchBrowser, picture, privateHome, runTest, serve, stopServe, testArgs, until, waitInPage,
} from "./harness.mjs";

const { exe, shots } = testArgs("look.e2e.mjs");
const { work, env } = privateHome("tavrin-look-");

// Runs in the page before its own scripts: notes the root element's class and
// language at the moment the component tree first renders into #root.
function watchFirstRender() {
  const observer = new MutationObserver(() => {
    const root = document.getElementById("root");
    if (root && root.firstChild && !window.__firstRender) {
      window.__firstRender = {
        dark: document.documentElement.classList.contains("dark"),
        lang: document.documentElement.lang,
      };
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

// Changes settings the way any part of the application would; the page learns
// of it through "settings://changed".
const patchSettings = (page, patch) => invoke(page, "settings_patch", { patch });

const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
const bodyColour = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

const waitForTheme = (page, dark, what) =>
  waitInPage(page, `${what}: the page turning ${dark ? "dark" : "light"}`, (d) => document.documentElement.classList.contains("dark") === d, dark);

const waitForLanguage = (page, lang) =>
  waitInPage(page, `the page's language to become ${lang}`, (l) => document.documentElement.lang === l, lang);

const waitForProduct = (page) =>
  waitInPage(
    page,
    "the product name and tagline",
    () =>
      document.querySelector('[data-testid="product"]')?.textContent === "Tavrin" &&
      (document.querySelector('[data-testid="tagline"]')?.textContent ?? "") !== "",
  );

// Runs in the page before its own scripts: notes whether the page was ever
// hidden or left (when the recorder would send anyway).
function watchHiding() {
  window.__hidden = false;
  addEventListener("pagehide", () => (window.__hidden = true));
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") window.__hidden = true;
  });
}

async function main() {
  const server = await serve(exe, env);
  const url = server.url;
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, {
    viewport: { width: 1280, height: 820 },
    colorScheme: "dark",
    locale: "zh-CN",
  });
  const watch = (p) =>
    p.on("console", (m) => {
      if (m.type() === "error") problems.push(`console: ${m.text()}`);
    });
  watch(page);
  await context.addInitScript(watchFirstRender);

  // The skeleton: one inline script, before the style sheet and the module, and
  // the policy admits exactly it.
  const response = await page.goto(url);
  check(response && response.status() === 200, `the page answered ${response?.status()}`);
  const html = await response.text();
  const inline = [...html.matchAll(/<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/script>/g)];
  check(inline.length === 1, `expected one inline script, found ${inline.length}`);
  const at = inline[0].index;
  const styleAt = html.indexOf('rel="stylesheet"');
  const moduleAt = html.indexOf('type="module"');
  check(styleAt > at && moduleAt > at, "the inline script does not come before the style sheet and the module");
  const hash = createHash("sha256").update(inline[0][1], "utf8").digest("base64");
  const policy = response.headers()["content-security-policy"] ?? "";
  const scriptSrc = policy.split(";").find((d) => d.trim().startsWith("script-src")) ?? "";
  check(scriptSrc.includes(`'sha256-${hash}'`), `script-src lacks the inline script's hash: "${scriptSrc}"`);

  // A dark system: dark from the first render on.
  await waitForProduct(page);
  const first = await page.evaluate(() => window.__firstRender);
  check(first?.dark === true, `the first render was not dark: ${JSON.stringify(first)}`);
  check((await bodyColour(page)) === "rgb(9, 10, 11)", `dark body is ${await bodyColour(page)}`);

  // The theme setting: "light" wins over the dark system at once; "dark" ignores
  // the system; "system" follows it both ways.
  await patchSettings(page, { "appearance.theme": "light" });
  await waitForTheme(page, false, "theme light");
  check((await bodyColour(page)) === "rgb(233, 234, 236)", `light body is ${await bodyColour(page)}`);
  await page.emulateMedia({ colorScheme: "light" });
  await patchSettings(page, { "appearance.theme": "dark" });
  await waitForTheme(page, true, "theme dark");
  await idle(page);
  check(await isDark(page), "theme dark followed the light system");
  await patchSettings(page, { "appearance.theme": "system" });
  await waitForTheme(page, false, "theme system with a light system");
  await page.emulateMedia({ colorScheme: "dark" });
  await waitForTheme(page, true, "theme system when the system turns dark");

  // The language setting switches the texts in place: no reload.
  await page.evaluate(() => (window.__sameDocument = true));
  const chinese = await page.locator('[data-testid="tagline"]').innerText();
  check(chinese.startsWith("本地照片整理"), `unexpected Chinese tagline: ${chinese}`);
  await patchSettings(page, { "appearance.language": "en" });
  await waitForLanguage(page, "en");
  await waitInPage(page, "the English tagline", () =>
    document.querySelector('[data-testid="tagline"]')?.textContent?.startsWith("Local photo organizer"),
  );
  check(await page.evaluate(() => window.__sameDocument === true), "the page reloaded to switch the language");
  check(
    (await page.evaluate(() => localStorage.getItem("tavrin.locale"))) === "en",
    "tavrin.locale was not stored as en",
  );

  // Screenshots of the root page.
  for (const theme of ["light", "dark"])
    for (const language of ["zh-Hans", "en"]) {
      await patchSettings(page, { "appearance.theme": theme, "appearance.language": language });
      await waitForTheme(page, theme === "dark", `screenshot ${theme}`);
      await waitForLanguage(page, language);
      await picture(page, join(shots, `root-${theme}-${language}.png`));
    }

  // A stored language that is not one of the two is ignored at start-up.
  await patchSettings(page, { "appearance.theme": "system", "appearance.language": "system" });
  await waitForLanguage(page, "zh-Hans");
  await page.evaluate(() => localStorage.setItem("tavrin.locale", "de"));
  await page.reload();
  await waitForProduct(page);
  const restarted = await page.evaluate(() => window.__firstRender);
  check(restarted?.lang === "zh-Hans", `the first render after a stored "de": ${JSON.stringify(restarted)}`);
  check(
    (await page.evaluate(() => localStorage.getItem("tavrin.locale"))) === "zh-Hans",
    "the stored language was not replaced by the resolved one",
  );

  // settings_get failing: the page works on its defaults and the event log hears of it.
  await context.addInitScript(watchHiding);
  const failing = await context.newPage();
  watch(failing);
  await failing.route("**/ipc/settings_get", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: false, error: { code: "database", message: "设置表损坏" } }),
    }),
  );
  // Each batch the recorder sends, with the time it left the page.
  const batches = [];
  failing.on("request", (r) => {
    if (new URL(r.url()).pathname === "/ipc/diagnostics_record")
      batches.push({ at: Date.now(), events: JSON.parse(r.postData()).events });
  });
  await failing.goto(url);
  await waitForProduct(failing);
  const sentAt = (test) => batches.find((b) => b.events.some(test));
  const isEnvironment = (e) => e.kind === "environment";
  const isSettingsError = (e) => e.kind === "ipc_error" && e.payload.command === "settings_get";
  // The recorder sends on its own timer, not only when the page is hidden or
  // closes: the page stays open and in view until both events have arrived.
  await until("the environment and the settings_get failure in diagnostics_record", () =>
    sentAt(isEnvironment) && sentAt(isSettingsError),
  ).catch(() => fail(`not both events sent: ${JSON.stringify(batches.flatMap((b) => b.events))}`));
  const recorded = batches.flatMap((b) => b.events);
  check(!(await failing.evaluate(() => window.__hidden)), "the page was hidden before its events were sent");
  const environment = () => recorded.find(isEnvironment);
  const settingsError = () => recorded.find(isSettingsError);
  const size = environment().payload.window;
  check(size.width === 1280 && size.height === 820, `environment window is ${JSON.stringify(size)}`);
  const error = settingsError().payload;
  check(error.code === "database" && error.message === "设置表损坏", `ipc_error payload ${JSON.stringify(error)}`);
  check(
    (await failing.locator('[data-testid="onboarding"]').count()) === 1,
    "without settings the page does not go on to the onboarding",
  );
  check(await isDark(failing), "without settings the page does not follow the dark system");

  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  await stopServe(server);
  console.log(`themes, languages and the start-up trace hold; screenshots in ${shots}`);
}

await runTest(main);
