// Browser test of the diagnostics report dialog against the real
// `tavrin --serve` and a loopback stub of the diagnostics service: the dialog
// prepares the report, shows its first 200 lines, sends it with the trimmed
// note and e-mail, shows a refused send (429) with the back end's message,
// saves the same report into Downloads, and opens from the crash screen. The
// dialog is photographed light and dark.
//
//   node e2e/diagnostics.e2e.mjs <path to tavrin> [screenshot folder]

import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  atEnd, check, invoke, launchBrowser, privateHome, runTest, scanLibrary, screenshots, serve, testArgs,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("diagnostics.e2e.mjs");
const { work, env } = privateHome("tavrin-diagnostics-");

// The diagnostics service: answers the statuses queued, else 200; keeps every body.
const statuses = [];
const posts = [];
function startStub() {
  return new Promise((done) => {
    const s = createServer((req, res) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        posts.push({ url: req.url, body: Buffer.concat(chunks).toString("utf8") });
        res.writeHead(statuses.shift() ?? 200, { "Content-Type": "application/json" }).end("{}");
      });
    });
    s.listen(0, "127.0.0.1", () => done(s));
  });
}


const screenshot = (page, name) => screenshots(page, shots, name);

const dialog = (page) => page.locator('[data-testid="report-dialog"]');

// Opens the dialog and notes whether the preparing text was shown on the way.
async function openReport(page, opener) {
  await page.evaluate(() => {
    window.__sawPreparing = false;
    const seen = () => {
      if (document.querySelector('[data-testid="report-preparing"]')?.textContent === "正在整理日志…") window.__sawPreparing = true;
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await opener.click();
  await page.locator('[data-testid="report-dialog"][data-state="ready"]').waitFor();
  check(await page.evaluate(() => window.__sawPreparing), "no 正在整理日志… while the report was prepared");
  const preview = await page.locator('[data-testid="report-preview"]').textContent();
  const id = preview.match(/"reportId": "([^"]+)"/)?.[1];
  check(id, "no report id in the preview");
  return { preview, id };
}

async function main() {
  const stub = await startStub();
  atEnd(() => stub.close());
  env.TAVRIN_DIAGNOSTICS_API = `http://127.0.0.1:${stub.address().port}/d`;
  const photos = join(env.HOME, "Photos");
  makePhotos(photos, 3);

  const server = await serve(exe, env);
  const { page } = await launchBrowser(chromium, work, undefined, { viewport: { width: 1360, height: 860 }, colorScheme: "light", locale: "zh-CN" });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [photos]);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');

  // Enough recorded actions that the report runs past 200 lines.
  const commands = ["library_stats", "roots_list", "settings_get", "browse_page", "folders_tree", "timeline_summary"];
  const events = Array.from({ length: 64 }, (_, i) =>
    i % 2
      ? { kind: "action", payload: { command: commands[i % commands.length], ok: true, ms: i } }
      : { kind: "ipc_error", payload: { command: commands[i % commands.length], code: `io`, ms: i, message: `失败 ${i}` } },
  );
  await invoke(page, "diagnostics_record", { events });

  await page.keyboard.press("Control+Comma");
  await page.getByRole("dialog", { name: "设置" }).waitFor();
  await page.locator(".settings-nav-item", { hasText: "反馈与诊断" }).click();
  const openButton = page.getByRole("button", { name: "发送诊断报告…" });

  // Preview and send with the trimmed texts.
  let report = await openReport(page, openButton);
  check(report.preview.split("\n").length === 200, `the preview shows ${report.preview.split("\n").length} lines`);
  check((await dialog(page).textContent()).includes("只显示前 200 行，发送的仍是完整内容。"), "no preview note");
  await page.locator('[data-testid="report-note"]').fill("  网格卡住了  ");
  await page.locator('[data-testid="report-email"]').fill(" me@example.com ");
  await screenshot(page, "report-dialog");
  await page.getByRole("button", { name: "发送报告" }).click();
  await page.getByText("报告已发送").waitFor();
  check(posts.length === 1, `${posts.length} posts to the service`);
  const sent = JSON.parse(posts[0].body);
  check(sent.reportId === report.id, `sent ${sent.reportId}, previewed ${report.id}`);
  const body = posts[0].body;
  check(body.includes('"note":"网格卡住了"') && body.includes('"email":"me@example.com"'), "note or e-mail not trimmed in the sent report");
  await page.getByRole("button", { name: "关闭" }).last().click();
  await dialog(page).waitFor({ state: "detached" });
  // The settings page reads the history again.
  await page.getByText(report.id, { exact: false }).waitFor();

  // 429: the back end's message; then the same report saved to Downloads.
  statuses.push(429);
  report = await openReport(page, openButton);
  await page.getByRole("button", { name: "发送报告" }).click();
  const error = page.locator('[data-testid="report-error"]');
  await error.waitFor();
  const shown = await error.textContent();
  check(shown.startsWith("发送失败：") && shown.includes("短时间内发送了太多次"), `refusal shown as ${shown}`);
  await screenshot(page, "report-dialog-failed");
  await page.getByRole("button", { name: "保存到文件" }).click();
  const saved = page.locator('[data-testid="report-saved"]');
  await saved.waitFor();
  const file = join(env.HOME, "Downloads", `tavrin-report-${report.id}.json`);
  check((await saved.textContent()).includes(file), `saved line: ${await saved.textContent()}`);
  check(existsSync(file) && JSON.parse(readFileSync(file, "utf8")).reportId === report.id, "the saved file is not the previewed report");
  await page.getByRole("button", { name: "取消" }).click();
  await dialog(page).waitFor({ state: "detached" });
  await page.keyboard.press("Escape");

  // The crash screen: an answer the shell cannot draw takes the tree down; the
  // report still opens beside it.
  await page.route("**/ipc/roots_list", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result: [{ id: 1, path: 42, online: true, assetCount: 3 }] }) }),
  );
  await page.reload();
  // Opening the folders draws the broken root.
  await page.waitForSelector('[data-testid="home"]');
  await page.locator(".sidebar").getByText("文件夹", { exact: true }).first().click();
  await page.waitForSelector('[data-testid="crash-screen"]');
  await page.unroute("**/ipc/roots_list");
  report = await openReport(page, page.locator('[data-testid="crash-screen"]').getByRole("button", { name: "发送诊断报告" }));
  await page.getByRole("button", { name: "发送报告" }).click();
  await page.getByText("报告已发送").waitFor();
  check(JSON.parse(posts.at(-1).body).reportId === report.id, "the crash screen's report was not sent");

  console.log(`diagnostics dialog: preview, send, 429, save and the crash screen (${posts.length} posts)`);
}

await runTest(main);
