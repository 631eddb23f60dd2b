// Browser test of the settings' updates page and the update notes against the
// update test build of `tavrin --serve` and a loopback stub of the update
// service: a failing service (500) and a closed port, a release without a
// signed package, a package the stub refuses (and the same failure after a
// reload), a download that goes on while no page is open and whose end a new
// page shows, and a download that completes in the page. The page with the
// panel and the notes dialog are photographed light and dark.
//
//   node e2e/updates.e2e.mjs <update test build of tavrin> <tavrin_update_package> [screenshot folder]

import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  atEnd, check, invoke, launchBrowser, privateHome, runTest, scanLibrary, screenshots, serve, testArgs, until,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { programs, shots } = testArgs("updates.e2e.mjs", { programs: ["update test build of tavrin", "tavrin_update_package"] });
const [exe, packageTool] = programs;
const { work, env } = privateHome("tavrin-updates-");
let context = null;
let stub = null;

// ---------------------------------------------------------------------------
// The update service: answers set per path, a body sent in slow chunks when
// asked, and held after its first chunk until `held` (a promise) settles.

const answers = new Map();
const requests = [];
let stubPort = 0;

function startStub(port = 0) {
  return new Promise((resolveStub) => {
    const s = createServer((req, res) => {
      const path = req.url.split("?")[0];
      requests.push(req.url);
      const a = answers.get(path);
      if (!a) {
        res.writeHead(404, { "Content-Type": "text/plain" }).end("not here");
        return;
      }
      const body = Buffer.isBuffer(a.body) ? a.body : Buffer.from(a.body ?? "");
      res.writeHead(a.status ?? 200, {
        "Content-Type": a.type ?? "application/json",
        "Content-Length": body.length,
      });
      if (!a.chunk) {
        res.end(body);
        return;
      }
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        if (at >= body.length) return void res.end();
        res.write(body.subarray(at, at + a.chunk));
        at += a.chunk;
        if (a.held && at === a.chunk) a.held.then(next);
        else setTimeout(next, a.pauseMs ?? 0);
      };
      next();
    });
    s.listen(port, "127.0.0.1", () => {
      stubPort = s.address().port;
      resolveStub(s);
    });
  });
}

function stopStub() {
  return new Promise((done) => {
    stub.closeAllConnections();
    stub.close(() => done());
  });
}

const stubUrl = (path) => `http://127.0.0.1:${stubPort}${path}`;

function publish(version, update) {
  const manifest = {
    version,
    publishedAt: "2026-12-01",
    size: 123456,
    notes: [
      { title: "新功能", items: ["重复照片对比更快", "<img src=x onerror=\"document.title='pwned'\">地图离线可用"] },
      { title: "修复", items: ["修好了时区显示"] },
    ],
    update,
  };
  answers.set("/api/app/v1/latest", { body: JSON.stringify(manifest) });
}

// ---------------------------------------------------------------------------


const screenshot = (page, name) => screenshots(page, shots, name);

async function openUpdatesPage(page) {
  await page.waitForSelector('[data-testid="home"]');
  await page.keyboard.press("Control+Comma");
  await page.getByRole("dialog", { name: "设置" }).waitFor();
  await page.locator(".settings-nav-item", { hasText: "更新" }).click();
  await page.waitForSelector('[data-testid="update-card"]');
}

const card = (page) => page.locator('[data-testid="update-card"]');
const panel = (page) => page.locator('[data-testid="update-panel"]');
// (Bounded by the harness's wait, which a loaded machine stays well within.)
const waitText = (page, text, timeout = undefined) => card(page).getByText(text, { exact: false }).first().waitFor({ timeout });

async function checkNow(page) {
  await card(page).getByRole("button", { name: "检查更新" }).click();
  await card(page).getByRole("button", { name: "检查更新" }).waitFor();
}

async function panelButtons(page) {
  return panel(page).locator("button").allTextContents();
}

// A served application with a private home and a library of three photos;
// answers its address and a page that shows Home.
async function startApp(appEnv) {
  const photos = join(appEnv.HOME, "Photos");
  makePhotos(photos, 3);
  const { url } = await serve(exe, appEnv);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [photos]);
  await page.reload();
  return { url, page };
}

async function main() {
  const packages = join(work, "packages");
  const made = spawnSync(packageTool, [packages, String(512 * 1024), "0.2.0", "0.2.1"], { encoding: "utf8" });
  check(made.status === 0, `the package tool failed: ${made.stderr}`);
  const publicKey = made.stdout.trim();
  const archive = (v) => readFileSync(join(packages, `${v}.tar.gz`));
  const signature = (v) => readFileSync(join(packages, `${v}.minisig`), "utf8");

  stub = await startStub();
  atEnd(() => stub && stopStub());
  env.TAVRIN_UPDATE_API = stubUrl("/api/app/v1");
  env.TAVRIN_TEST_UPDATE_PUBLIC_KEY = publicKey;
  const b = await launchBrowser(chromium, work, undefined, { viewport: { width: 1360, height: 860 }, colorScheme: "light", locale: "zh-CN" });
  context = b.context;
  const problems = b.problems;
  await b.page.close();

  const first = await startApp(env);
  let page = first.page;
  await openUpdatesPage(page);
  await waitText(page, "v0.1.4");
  check((await card(page).textContent()).includes("还没有检查过"), "a check before any was made");

  // Automatic checks off: the button still checks.
  const toggle = page.getByRole("switch", { name: "启动时自动检查更新" });
  check((await toggle.getAttribute("aria-checked")) === "true", "automatic checks are not on at first");
  await toggle.click();
  await page.waitForFunction(async () => {
    const r2 = await fetch("/ipc/settings_get", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    return (await r2.json()).result?.settings?.updates?.autoCheck === false;
  });

  // 500: the server text and no panel.
  answers.set("/api/app/v1/latest", { status: 500, body: "down" });
  await checkNow(page);
  await waitText(page, "更新服务暂时不可用，请稍后再试。");
  check((await panel(page).count()) === 0, "a panel beside the server error");
  check(requests.some((q) => q.startsWith("/api/app/v1/latest?")), "the check did not reach the stub");

  // A closed port: the network text.
  await stopStub();
  await checkNow(page);
  await waitText(page, "连不上更新服务，请检查网络后重试。");
  check((await panel(page).count()) === 0, "a panel beside the network error");
  stub = await startStub(stubPort);

  // A release without a signed package: the website and the notes only.
  publish("0.2.0", { url: stubUrl("/pkg-refused"), size: 654321 });
  await checkNow(page);
  await panel(page).waitFor();
  const head = await panel(page).locator(".update-panel-head").textContent();
  check(head.includes("v0.2.0 已发布") && head.includes("2026年12月1日") && head.includes("639.0 KB"), `release line: ${head}`);
  let shown = await panelButtons(page);
  check(JSON.stringify(shown) === JSON.stringify(["更新说明", "前往下载"]), `unsigned release offers ${JSON.stringify(shown)}`);
  check((await panel(page).textContent()).includes("current 链接指向它"), "no manual installation hint");

  // The notes, as text.
  await panel(page).getByRole("button", { name: "更新说明" }).click();
  const notes = page.getByRole("dialog", { name: "v0.2.0 已发布" });
  await notes.waitFor();
  const items = await notes.locator("li").allTextContents();
  check(items.length === 3 && items[1].startsWith("<img src=x"), `notes items ${JSON.stringify(items)}`);
  check((await notes.locator("h3").allTextContents()).join("|") === "新功能|修复", "note section titles");
  check((await notes.locator("img").count()) === 0, "a note became markup");
  check(JSON.stringify(await notes.locator(".modal-footer button").allTextContents()) === JSON.stringify(["稍后", "前往下载"]), "notes buttons of an unsigned release");
  await screenshot(page, "update-notes");
  await notes.getByRole("button", { name: "稍后" }).click();
  await notes.waitFor({ state: "detached" });
  check((await page.title()) !== "pwned", "a note ran script");

  // A signed package that the stub refuses: the download text and a retry,
  // also after a reload.
  publish("0.2.0", { url: stubUrl("/pkg-refused"), size: 654321, signature: signature("0.2.0") });
  await checkNow(page);
  await panel(page).getByRole("button", { name: "下载并安装" }).waitFor();
  shown = await panelButtons(page);
  check(JSON.stringify(shown) === JSON.stringify(["下载并安装", "更新说明", "手动下载"]), `signed release offers ${JSON.stringify(shown)}`);
  await screenshot(page, "update-panel");
  await panel(page).getByRole("button", { name: "下载并安装" }).click();
  await waitText(page, "下载失败，请检查网络后重试。当前版本不受影响。");
  await panel(page).getByRole("button", { name: "重试" }).waitFor();
  await page.reload();
  await openUpdatesPage(page);
  await waitText(page, "下载失败，请检查网络后重试。当前版本不受影响。");
  await panel(page).getByRole("button", { name: "重试" }).waitFor();

  // A download that completes in the page.
  answers.set("/pkg2", { body: archive("0.2.0"), type: "application/gzip", chunk: 64 * 1024, pauseMs: 20 });
  publish("0.2.0", { url: stubUrl("/pkg2"), size: archive("0.2.0").length, signature: signature("0.2.0") });
  await checkNow(page);
  await panel(page).getByRole("button", { name: "重试" }).click();
  await waitText(page, "更新已下载，重启后安装。", 60000);
  await panel(page).getByRole("button", { name: "重启并安装" }).waitFor();
  check((await panel(page).textContent()).includes("点击后 Tavrin 会退出"), "no install note when ready");
  await screenshot(page, "update-ready");

  // Another home: a slow download; the page is closed while it runs, and a new
  // page shows its end.
  const second = privateHome("tavrin-updates-kill-");
  second.env.TAVRIN_UPDATE_API = env.TAVRIN_UPDATE_API;
  second.env.TAVRIN_TEST_UPDATE_PUBLIC_KEY = publicKey;
  const started = await startApp(second.env);
  page = started.page;
  const secondUrl = started.url;
  await openUpdatesPage(page);
  await waitText(page, "v0.1.4");
  // The download is held after its first chunk until the page has gone, so
  // that it runs whenever the page is looked at and when it is closed.
  let letGo;
  const held = new Promise((resolve) => (letGo = resolve));
  atEnd(letGo);
  answers.set("/pkg", { body: archive("0.2.1"), type: "application/gzip", chunk: 16 * 1024, pauseMs: 60, held });
  publish("0.2.1", { url: stubUrl("/pkg"), size: archive("0.2.1").length, signature: signature("0.2.1") });
  // A check the page asked for while its start-up check still ran may answer
  // from before the new version was published: it is asked again until it offers it.
  await until("a check that offers 0.2.1", async () => {
    await checkNow(page);
    return (await panelButtons(page)).includes("下载并安装");
  });
  await panel(page).getByRole("button", { name: "下载并安装" }).click();
  await panel(page).getByText("正在下载", { exact: false }).waitFor();
  check((await panelButtons(page)).includes("取消下载"), "no cancel while downloading");
  await page.close();
  letGo();
  page = await context.newPage();
  await page.goto(secondUrl);
  await until("the download to finish without its page", async () => (await invoke(page, "update_local_state"))?.phase === "ready", {
    timeout: 60000,
    every: 250,
  });
  await openUpdatesPage(page);
  await waitText(page, "更新已下载，重启后安装。");
  check(JSON.stringify(await panelButtons(page)) === JSON.stringify(["重启并安装"]), "ready offers more than the restart");

  check(problems.length === 0, `page errors: ${problems.join("; ")}`);
  console.log("updates page: errors, unsigned release, notes, refused and completed downloads, a download without its page");
}

await runTest(main);
