// Browser test: starts `tavrin --serve` with private folders, opens the printed
// address in Debian's Chromium (headless, never a downloaded browser) and
// checks that the page made its first command round trips and reached the
// onboarding of an empty library.
//
//   node e2e/serve.e2e.mjs <path to tavrin>

import { chromium } from "playwright-core";

import { launchBrowser, privateHome, runTest, startServe, testArgs, waitForExit } from "./harness.mjs";

const { exe } = testArgs("serve.e2e.mjs", { screenshots: false });

const { work, env } = privateHome("tavrin-e2e-");

let app;
let context;
let served;

function fail(message) {
  throw new Error(`${message}\n--- tavrin output ---\n${served ? served.output() : ""}`);
}

async function main() {
  served = startServe(exe, env);
  app = served.child;
  let url;
  try {
    url = await served.url;
  } catch (e) {
    fail(e.message);
  }

  const browser = await launchBrowser(chromium, work);
  context = browser.context;
  const page = browser.page;
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  // The browser asks for /favicon.ico by itself; the page has none yet.
  const ignored = (u) => new URL(u).pathname === "/favicon.ico";
  page.on("console", (m) => {
    if (m.type() === "error" && !ignored(m.location().url || url))
      problems.push(`console: ${m.text()} (${m.location().url})`);
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !ignored(r.url())) problems.push(`${r.status()} for ${r.url()}`);
  });

  const response = await page.goto(url);
  if (!response || response.status() !== 200) fail(`the page answered ${response?.status()}`);
  const policy = response.headers()["content-security-policy"] ?? "";
  if (!policy.startsWith("default-src 'self'")) fail(`unexpected security policy: "${policy}"`);

  // An empty library: the page loads its sources and statistics and asks
  // where the photos are.
  await page.waitForSelector('[data-testid="onboarding"]', { timeout: 20000 });
  const title = await page.locator(".onboarding-title").innerText();
  // In the browser's language: Chinese, or English otherwise.
  if (!["照片放在哪？", "Where are your photos?"].includes(title)) fail(`unexpected onboarding title: ${title}`);
  const info = await page.evaluate(async () => {
    const r = await fetch("/ipc/app_info", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    return r.json();
  });
  if (info.ok !== true || info.result.productName !== "Tavrin") fail(`unexpected app_info: ${JSON.stringify(info)}`);

  if (problems.length) fail(`the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  context = undefined;
  app.kill("SIGTERM");
  const end = await waitForExit(app, 30000);
  if (end.code !== 0) fail(`tavrin did not end cleanly (${end.code ?? end.signal})`);
  console.log("the page reached the onboarding and app_info answered");
}

await runTest(main, () => ({ context, child: app, work }));
