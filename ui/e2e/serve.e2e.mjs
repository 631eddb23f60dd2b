// Browser test: starts `tavrin --serve` with private folders, opens the printed
// address in Debian's Chromium (headless, never a downloaded browser) and
// checks that the page made its first command round trips and reached the
// onboarding of an empty library.
//
//   node e2e/serve.e2e.mjs <path to tavrin>

import { chromium } from "playwright-core";

import { check, fail, invoke, launchBrowser, privateHome, runTest, serve, stopServe, testArgs } from "./harness.mjs";

const { exe } = testArgs("serve.e2e.mjs");
const { work, env } = privateHome("tavrin-e2e-");

async function main() {
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work);
  // The browser asks for /favicon.ico by itself; the page has none yet.
  const ignored = (u) => new URL(u).pathname === "/favicon.ico";
  page.on("console", (m) => {
    if (m.type() === "error" && !ignored(m.location().url || server.url))
      problems.push(`console: ${m.text()} (${m.location().url})`);
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !ignored(r.url())) problems.push(`${r.status()} for ${r.url()}`);
  });

  const response = await page.goto(server.url);
  check(response && response.status() === 200, `the page answered ${response?.status()}`);
  const policy = response.headers()["content-security-policy"] ?? "";
  check(policy.startsWith("default-src 'self'"), `unexpected security policy: "${policy}"`);

  // An empty library: the page loads its sources and statistics and asks
  // where the photos are.
  await page.waitForSelector('[data-testid="onboarding"]');
  const title = await page.locator(".onboarding-title").innerText();
  // In the browser's language: Chinese, or English otherwise.
  if (!["照片放在哪？", "Where are your photos?"].includes(title)) fail(`unexpected onboarding title: ${title}`);
  const info = await invoke(page, "app_info");
  check(info.productName === "Tavrin", `unexpected app_info: ${JSON.stringify(info)}`);

  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await context.close();
  await stopServe(server);
  console.log("the page reached the onboarding and app_info answered");
}

await runTest(main);
