// Browser test of the workbench's freeform board against the real
// `tavrin --serve`: three selected photos go to the subfolder "keep" by the
// number key 1 and Enter, the bar's undo brings them back and takes the move's
// toast and ⌘Z along, a pinned folder that went away is shown offline and
// refuses a dragged photo, and a drag onto "keep" moves one, undone from its
// toast; a folder made from the column becomes the first target.
// Screenshots of the board with its destination column,
// light and dark.
//
//   node e2e/freeboard.e2e.mjs <path to tavrin> [folder for the screenshots]

import { existsSync, mkdirSync, readdirSync, rmdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  TOAST_MS, check, englishScreenshots, frames, holdTimers, idle, invoke, launchBrowser, privateHome, recordCommands, runTest,
  scanLibrary, screenshots, serve, stopServe, testArgs, toast, until,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("freeboard.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-freeboard-e2e-");
const library = join(work, "library");
const trip = join(library, "trip");
const keep = join(trip, "keep");
const gone = join(work, "usb-stick");

function makeLibrary() {
  mkdirSync(keep, { recursive: true });
  mkdirSync(gone, { recursive: true });
  makePhotos(trip, 4, { size: "640x480", quality: 5 });
}

const jpegs = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith(".jpg")).sort() : []);

const waitFor = (what, test) => until(what, test);

const screenshot = (page, name) => screenshots(page, shots, name);

const barTitle = (page) => page.locator('[data-testid="free-bar-title"]').innerText();

async function main() {
  makeLibrary();
  const server = await serve(exe, env, { args: [`--dialog-answer=${trip}`] });
  const { context, page, problems } = await launchBrowser(chromium, work, undefined, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  // A toast with an undo stays until something takes it away: whether one is
  // still there to see then never hangs on its 10 s running out first.
  await context.addInitScript(() => {
    const later = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 10000 ? 2 ** 31 - 1 : ms, ...rest);
  });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"], [data-testid="home"]');

  // The library, and a pinned destination whose disk is then "unplugged".
  await scanLibrary(page, [library]);
  await invoke(page, "destinations_pin", { path: gone });
  rmdirSync(gone);

  await page.reload();
  await page.waitForSelector('[data-testid="home"], [data-testid="photo-grid"]');
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  // The freeform quick start picks the folder (the scripted dialog answers "trip").
  await page.locator(".wb-quick-card", { hasText: "拖到卡片，松手即移动" }).click();
  await page.waitForSelector('[data-testid="free-board"] [data-testid="photo-tile"]');
  const tiles = page.locator('[data-testid="free-board"] [data-testid="photo-tile"]');
  await waitFor("four photos", async () => (await tiles.count()) === 4);

  // The destination column: "keep" in this folder with slot 1, the unplugged pin offline.
  const keepTile = page.locator(`[data-drop-path="${keep}"]`);
  const goneTile = page.locator(`[data-drop-path="${gone}"]`);
  await keepTile.waitFor();
  await goneTile.waitFor();
  check((await keepTile.locator(".free-tile-slot").innerText()) === "1", "keep carries slot 1");
  const groups = await page.locator(".free-group-head > span:first-child").allInnerTexts();
  check(JSON.stringify(groups) === JSON.stringify(["此文件夹内", "固定目标"]), `groups ${JSON.stringify(groups)}`);
  check((await goneTile.innerText()).includes("离线"), `offline tile says ${await goneTile.innerText()}`);

  // Three photos, number key 1, Enter.
  await tiles.nth(0).click();
  await tiles.nth(1).click({ modifiers: ["Control"] });
  await tiles.nth(2).click({ modifiers: ["Control"] });
  await waitFor("three selected", async () => (await barTitle(page)).startsWith("已选 3 张"));
  await keepTile.hover();
  await page.waitForSelector(".free-tile.is-hovered .free-tile-move");
  await screenshot(page, "freeboard");
  await page.mouse.move(400, 400);

  await page.keyboard.press("1");
  await waitFor("the pending bar", async () => (await barTitle(page)) === "移动 3 张到「keep」");
  const confirm = page.getByRole("button", { name: "Enter 确认移动" });
  await waitFor("the previewed drop", async () => await confirm.isEnabled());
  await screenshot(page, "freeboard-pending");
  await page.keyboard.press("Enter");
  await waitFor("three photos in keep/", async () => jpegs(keep).length === 3 && jpegs(trip).length === 1, 30000);
  check(JSON.stringify(jpegs(trip)) === JSON.stringify(["IMG_0004.jpg"]), `trip keeps ${jpegs(trip)}`);

  // The session's moves open the queue panel.
  const summary = page.getByRole("button", { name: "本次已移动 3 张" });
  await summary.waitFor();
  await summary.click();
  await page.locator('[data-testid="free-queue"] .free-queue-row[data-status="done"]').waitFor();
  await screenshot(page, "freeboard-queue");
  await page.getByRole("button", { name: "收起队列" }).click();

  // The move's toast offers its undo; undone from the bar, the move leaves
  // every place that offered it: the toast and the shell's ⌘Z.
  const moveToast = await toast(page, "移动照片 · 3");
  const undo = page.getByRole("button", { name: "撤销最近一次" });
  await waitFor("the undo button", async () => await undo.isEnabled());
  await undo.click();
  await waitFor("the photos back in trip/", async () => jpegs(keep).length === 0 && jpegs(trip).length === 4, 30000);
  await waitFor("undo used up", async () => !(await undo.isEnabled()));
  await waitFor("the move's toast to go with its undo", async () => (await moveToast.count()) === 0);
  await screenshot(page, "freeboard-undone");
  await englishScreenshots(page, shots, "freeboard-undone");

  // A dragged photo over the offline tile is refused; over "keep" it moves.
  const plansBefore = (await invoke(page, "plans_recent", { limit: 60 })).length;
  // The undo leaves nothing selected: the bar says what to do.
  await waitFor("nothing selected after the undo", async () => (await barTitle(page)) === "空白处拖动可框选，点选后用数字键投递；拖到目标卡松手即移动，空格看大图。");
  const drag = async (tile, target) => {
    const from = await tile.boundingBox();
    const to = await target.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2 + 10, { steps: 3 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await frames(page);
  };
  // A press that moves 4 px and lets go is a click: it selects, nothing is dragged.
  const last = await tiles.nth(3).boundingBox();
  await page.mouse.move(last.x + last.width / 2, last.y + last.height / 2);
  await page.mouse.down();
  await page.mouse.move(last.x + last.width / 2 + 4, last.y + last.height / 2);
  await page.mouse.up();
  await waitFor("one photo selected", async () => (await barTitle(page)).startsWith("已选 1 张"));

  await drag(tiles.nth(3), goneTile);
  await waitFor("the bar over the offline tile", async () => (await barTitle(page)) === "拖到右栏目标卡，松手即移动");
  await page.mouse.up();
  await idle(page);
  check((await invoke(page, "plans_recent", { limit: 60 })).length === plansBefore, "a drop on an offline folder made a plan");
  check(jpegs(trip).length === 4, "a drop on an offline folder moved a file");

  await drag(tiles.nth(3), keepTile);
  await waitFor("the drop line", async () => (await barTitle(page)) === "松开以移动 1 张 → keep");
  await page.mouse.up();
  await waitFor("one photo in keep/", async () => jpegs(keep).length === 1 && jpegs(trip).length === 3, 30000);
  // Undone from its toast, the move is no longer the bar's to undo. (The
  // undo's own toast stays until it has been read.)
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await (await toast(page, "移动照片 · 1")).getByRole("button", { name: "撤销" }).click();
  await toast(page, "已撤销 1 条");
  await releaseToasts();
  await waitFor("the photo back in trip/", async () => jpegs(keep).length === 0 && jpegs(trip).length === 4, 30000);
  await waitFor("the bar's undo used up", async () => !(await undo.isEnabled()));

  // A new folder from the column lands in the source's folder and becomes the
  // first target; Escape in its name field closes only the form.
  await page.locator(".free-newfolder-open").click();
  const nameField = page.locator(".free-newfolder input");
  await nameField.fill("picked");
  await nameField.press("Escape");
  await waitFor("the form closed", async () => (await nameField.count()) === 0);
  check(await page.locator('[data-testid="workbench"]').isVisible(), "Escape in the form closed the workbench");
  await page.locator(".free-newfolder-open").click();
  await nameField.fill("picked");
  await nameField.press("Enter");
  const picked = join(trip, "picked");
  await page.locator(`[data-drop-path="${picked}"]`).waitFor();
  check(existsSync(picked), "the new folder is not on disk");
  check((await page.locator(".free-tile-slot").first().innerText()) === "1", "the new folder is not first");
  check((await page.locator(".free-tile-name").first().innerText()) === "picked", "the new folder is not first");

  // Back in the library nothing of the undone moves is left to undo: no undo
  // button, and ⌘Z asks for nothing.
  await page.getByRole("button", { name: "返回图库" }).click();
  await page.locator('[data-testid="workbench"]').waitFor({ state: "detached" });
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="browser"] [data-testid="photo-tile"]');
  check((await page.locator(".undo-button").count()) === 0, "the toolbar still offers an undone move");
  const sent = recordCommands(page);
  await page.keyboard.press("Control+z");
  await idle(page);
  check(!sent.some((c) => c.command === "plan_undo"), "⌘Z undid an undone move again");
  const said = await page.locator('[data-testid="toast"] .toast-message').allInnerTexts();
  check(!said.some((t) => t.startsWith("已撤销 0")), `an undo found nothing to undo: ${JSON.stringify(said)}`);

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log("freeboard: number-key drop, undo, offline refusal and drag checked");
}

await runTest(main);
