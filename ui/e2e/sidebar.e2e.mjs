// Browser test of the sidebar, the toolbar and the bars under it against the
// real `tavrin --serve`. The people, face and category lists come from
// stand-in answers (20 persons), everything else from a scanned library with
// a sub-folder, a video and a second root whose disk has gone away.
//
// Checked: the sidebar's stored width and its 72 px rail (button, drag, stored
// state), the avatar strip, the folder tree with breadcrumbs, history and the
// offline hint, and a photo trashed before its disk went away counted and
// listed nowhere; the empty list of damaged files saying there are none; the
// Trash of a photo and a video found by a search counting them apart; the
// sort written once after 250 ms and kept over a reload, a settings snapshot
// during a local change ignored, the controls by view and by toolbar width; the Videos chips; review mode with its counts and clearing;
// the keys for search, select all, the inspector and Escape; a command that is
// not built shows its message. Screenshots light and dark of the sidebar, the
// rail and the toolbar on both sides of each width step.
//
//   node e2e/sidebar.e2e.mjs <path to tavrin> [folder for the screenshots]

import { renameSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  TOAST_MS, check, holdTimers, idle, invoke, ipc, launchBrowser, privateHome, recordCommands, runTest, scanLibrary,
  screenshots, serve, settled, testArgs, until, waitInPage,
} from "./harness.mjs";
import { makeClip, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("sidebar.e2e.mjs");
const { work, env } = privateHome("tavrin-sidebar-");

const screenshot = (page, name, clip) => screenshots(page, shots, name, clip);

// Stand-in answers for the people and category lists.
async function standIns(page) {
  const persons = Array.from({ length: 20 }, (_, i) => ({
    id: i + 1,
    name: i % 3 === 0 ? "" : `人物${i + 1}`,
    faceCount: 30 - i,
    photoCount: 30 - i,
    coverFaceId: null,
    hasThumbnail: false,
  }));
  const answer = (result) => (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result }) });
  await page.route("**/ipc/persons_page", answer({ persons, nextCursor: null }));
  await page.route(
    "**/ipc/faces_stats",
    answer({ totalAssets: 12, processedAssets: 12, unprocessedAssets: 0, totalFaces: 40, unassignedFaces: 3, totalPersons: 20 }),
  );
  await page.route("**/ipc/person_rename", answer({ journalId: 5, name: "阿安", previousName: null }));
  await page.route("**/ipc/theme_counts", answer([{ theme: "food", count: 2, threshold: 0.2, covers: [] }]));
}

const handleValue = (page) => page.getByRole("separator", { name: "调整侧栏宽度" }).getAttribute("aria-valuenow");

// The rail's "needs attention" button adds no counts up: one photo may be in
// several of its lists (these photos have neither a date nor a place), and the
// sum would count it twice. Each list in its flyout keeps its own count.
async function railAttention(page) {
  const button = page.locator('[data-rail="cleanup"]');
  check((await button.getAttribute("aria-label")) === "待整理", `the rail's button reads ${await button.getAttribute("aria-label")}`);
  await button.hover();
  const flyout = page.getByRole("menu", { name: "待整理" });
  await flyout.waitFor();
  check((await flyout.locator(".rail-flyout-head .side-count").count()) === 0, "the flyout's title adds its lists up");
  const lists = await flyout.getByRole("menuitem").allInnerTexts();
  const counts = Object.fromEntries(lists.map((t) => [t.replace(/[\d,\s]+$/, ""), Number(t.match(/([\d,]+)\s*$/)?.[1].replace(/,/g, ""))]));
  check(counts["时间未知"] > 0 && counts["地点未知"] === counts["时间未知"], `the flyout's lists count ${JSON.stringify(counts)}`);
  await screenshot(page, "rail-attention", { x: 0, y: 0, width: 360, height: 860 });
  await page.mouse.move(700, 400);
  await flyout.waitFor({ state: "detached" });
}

// The photo moved to the Trash before its disk went away stays out of every
// list and count (the other photo there is listed, its disk cannot tell), and
// every count of the sidebar says as many photos as the list it opens shows.
async function offlineCounts(page, tree, disk) {
  const inDisk = await invoke(page, "assets_browse", {
    request: { scope: { kind: "subtree", path: disk, includeChildren: true }, sort: "name", direction: "asc", limit: 100 },
  });
  const names = inDisk.rows.map((r) => r.filename);
  check(JSON.stringify(names) === JSON.stringify(["OLD_0002.jpg"]), `the offline folder lists ${JSON.stringify(names)}`);
  const stats = await invoke(page, "library_stats");
  check(stats.missing === 0, `the library counts ${stats.missing} photos missing`);
  const tiles = page.locator('[data-testid="browser"] [data-testid="photo-tile"]');
  const countOf = async (row) => Number((await row.locator(".side-count").innerText().catch(() => "0")).replace(/\D+/g, "") || 0);
  const listed = async (what) => {
    await idle(page);
    await waitInPage(page, `the list of ${what}`, () => !!document.querySelector('[data-testid="browser"] [data-testid="photo-tile"], [data-testid="browser"] [data-testid="grid-empty"]'));
    await idle(page);
    return tiles.count();
  };
  await page.getByRole("button", { name: "返回" }).click();
  for (const label of ["所有项目", "时间未知", "地点未知"]) {
    const row = page.locator(".sidebar button.side-row", { has: page.locator(".side-label", { hasText: new RegExp(`^${label}$`) }) });
    const count = await countOf(row);
    await row.click();
    const shown = await listed(label);
    check(count === shown, `the sidebar counts ${count} photos in ${label}, whose list shows ${shown}`);
  }
  // The list of damaged files, empty: it says there are none, and gives no folder advice.
  await page.locator(".sidebar button.side-row", { hasText: "文件不完整或损坏" }).click();
  const empty = page.locator('[data-testid="browser"] [data-testid="grid-empty"]');
  await empty.waitFor();
  check((await empty.innerText()).trim() === "没有不完整或损坏的文件", `the empty list of damaged files says ${await empty.innerText()}`);
  await screenshot(page, "errors-empty", { x: 234, y: 0, width: 1126, height: 860 });
  await page.getByRole("button", { name: "文件夹" }).first().click();
  await tree.getByRole("button", { name: /^Photos/ }).first().click();
}

// A photo and a video found by a search, chosen by a click and a Ctrl+click,
// and Ctrl+Backspace: the Trash counts them apart.
async function trashOfASearch(page, tree) {
  const tile = (name) => page.locator('[data-testid="browser"] [data-testid="photo-tile"]', { hasText: name });
  await page.keyboard.press("Control+2");
  await page.locator("#browser-search").fill("_0001");
  await waitInPage(page, "the search's results", () => document.querySelectorAll('[data-testid="browser"] [data-testid="photo-tile"]').length === 3);
  await idle(page);
  await tile("IMG_0001").click();
  await tile("CLIP_0001").click({ modifiers: ["Control"] });
  await page.getByTestId("selection-chip").getByText("已选 2 项").waitFor();
  await page.keyboard.press("Control+Backspace");
  const count = page.getByTestId("trash-count");
  await count.waitFor();
  check((await count.innerText()) === "1 张照片、1 个视频", `the Trash of a search's photo and video reads ${await count.innerText()}`);
  await page.keyboard.press("Escape");
  await count.waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await page.locator("#browser-search").fill("");
  await page.getByTestId("selection-chip").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "文件夹" }).first().click();
  await tree.getByRole("button", { name: /^Photos/ }).first().click();
}

async function main() {
  const library = join(env.HOME, "Photos");
  makePhotos(library, 6, { prefix: "IMG" });
  makePhotos(join(library, "Trip"), 4, { prefix: "TRIP" });
  makeClip(join(library, "CLIP_0001.mp4"));
  const disk = join(env.HOME, "Disk");
  makePhotos(join(disk, "Sub"), 2, { prefix: "OLD" });

  const { url } = await serve(exe, env);
  const { page, problems } = await launchBrowser(chromium, work, undefined, { viewport: { width: 1360, height: 860 }, colorScheme: "light", locale: "zh-CN" });
  await standIns(page);
  const sent = recordCommands(page);
  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"]');
  await scanLibrary(page, [library, disk]);
  // A photo of the disk goes to the Trash before the disk goes away.
  const [trashed] = (await invoke(page, "assets_browse", { request: { scope: { kind: "all" }, sort: "name", direction: "asc", limit: 100, search: "OLD_0001" } })).rows;
  check(trashed?.filename === "OLD_0001.jpg", `the photo to trash: ${JSON.stringify(trashed)}`);
  await invoke(page, "trash_assets", { assetIds: [trashed.id] });
  renameSync(disk, `${disk}-gone`);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');

  // --- sidebar ------------------------------------------------------------------
  check((await handleValue(page)) === "224", "default width");
  const handle = page.getByRole("separator", { name: "调整侧栏宽度" });
  check((await handle.getAttribute("aria-valuemin")) === "72" && (await handle.getAttribute("aria-valuemax")) === "360", "handle range");
  const strip = page.getByTestId("avatar-strip");
  await strip.waitFor();
  check((await strip.locator(".person-avatar").count()) === 5, "five avatars at 224 px");
  check((await strip.locator(".avatar-more").innerText()) === "+15", "+15 after the avatars");
  await screenshot(page, "sidebar", { x: 0, y: 0, width: 260, height: 860 });

  // The folder tree: root, sub-folder, breadcrumbs and history.
  await page.getByRole("button", { name: "文件夹" }).first().click();
  const tree = page.getByTestId("panel-folders");
  await tree.getByRole("button", { name: "Photos", exact: false }).first().click();
  const crumbs = page.getByTestId("breadcrumbs");
  await page.waitForFunction(() => document.querySelector('[data-testid="breadcrumbs"]')?.textContent === "Photos");
  await tree.getByRole("button", { name: /^Trip/ }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="breadcrumbs"]')?.textContent === "Photos›Trip");
  await page.getByRole("button", { name: "后退" }).click();
  check((await crumbs.innerText()).replace(/\s/g, "") === "Photos", "back to the root");
  await page.getByRole("button", { name: "前进" }).click();
  check((await crumbs.innerText()).replace(/\s/g, "") === "Photos›Trip", "forward to the sub-folder");
  // A crumb of the path navigates.
  await crumbs.getByRole("button", { name: "Photos" }).click();
  check((await crumbs.innerText()).replace(/\s/g, "") === "Photos", "crumb back to the root");
  // The folder menu: a library root cannot be renamed, a sub-folder can.
  for (const [name, disabled] of [[/^Photos/, true], [/^Trip/, false]]) {
    await tree.getByRole("button", { name }).first().click({ button: "right" });
    const rename = page.getByTestId("context-menu").getByRole("menuitem", { name: "重命名" });
    await rename.waitFor();
    check((await rename.isDisabled()) === disabled, `rename of ${name} disabled: ${!disabled}`);
    await page.keyboard.press("Escape");
    await page.getByTestId("context-menu").waitFor({ state: "detached" });
  }
  await screenshot(page, "sidebar-folders", { x: 0, y: 0, width: 260, height: 860 });
  await tree.getByRole("button", { name: /^Disk/ }).click();
  const hint = page.getByTestId("location-hint");
  await hint.waitFor();
  check((await hint.innerText()) === "这个文件夹在离线磁盘上，显示的是上次索引", "offline folder hint");
  await tree.getByRole("button", { name: /^Photos/ }).first().click();
  await hint.waitFor({ state: "detached" });
  await offlineCounts(page, tree, disk);
  await trashOfASearch(page, tree);

  // A face index without its models shows the back end's message. (The toasts
  // stay until they have been read.)
  let releaseToasts = await holdTimers(page, TOAST_MS);
  await page.getByRole("button", { name: "返回" }).click();
  await page.getByRole("button", { name: "查看全部" }).first().click();
  await page.getByTestId("panel-persons").getByRole("button", { name: "建立人脸索引" }).click();
  await page.locator(".toast", { hasText: "人脸模型未安装" }).waitFor();
  // Renaming a person from its row.
  const persons = page.getByTestId("panel-persons");
  await persons.getByRole("button", { name: "重命名" }).first().click();
  await persons.getByRole("textbox", { name: "重命名" }).fill("阿安");
  await page.keyboard.press("Enter");
  await page.locator(".toast", { hasText: "已重命名为「阿安」" }).waitFor();
  check(sent.some((s) => s.command === "person_rename" && s.args.name === "阿安" && s.args.personId === 1), "person_rename sent");
  await releaseToasts();
  await page.getByRole("button", { name: "返回" }).click();

  // Collapse to the rail and back; the state is stored.
  await page.getByRole("button", { name: "收起侧栏" }).click();
  await page.getByTestId("sidebar-rail").waitFor();
  check((await handleValue(page)) === "72", "rail width");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tavrin.sidebar")));
  check(stored.collapsed === true && stored.width === 224, `stored ${JSON.stringify(stored)}`);
  await screenshot(page, "rail", { x: 0, y: 0, width: 360, height: 860 });
  // The folders button's flyout lists the roots and leads into one.
  await page.locator('[data-rail="folders"]').hover();
  const flyout = page.getByRole("menu", { name: "文件夹" });
  await flyout.waitFor();
  check((await flyout.getByRole("menuitem").count()) === 4, "two roots, add folder and the link to all folders");
  await screenshot(page, "rail-flyout", { x: 0, y: 0, width: 360, height: 400 });
  await flyout.getByRole("menuitem", { name: /^Photos/ }).click();
  await flyout.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.querySelector('[data-testid="breadcrumbs"]')?.textContent === "Photos");
  await railAttention(page);
  await page.getByRole("button", { name: "展开侧栏" }).click();
  await page.getByTestId("avatar-strip").waitFor();

  // Dragging the handle 160 px to the left from 224 px collapses.
  await settled(page);
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 80, box.y + 200, { steps: 4 });
  await page.mouse.move(box.x + box.width / 2 - 160, box.y + 200, { steps: 4 });
  await page.mouse.up();
  check((await handleValue(page)) === "72", "drag left collapses");
  await handle.focus();
  await page.keyboard.press("ArrowRight");
  check((await handleValue(page)) === "176", "ArrowRight on the rail opens at 176");

  // Stored widths: too wide is clamped, unreadable is the default.
  for (const [text, width] of [['{"width":1000}', "360"], ["not json", "224"]]) {
    await page.evaluate((t) => localStorage.setItem("tavrin.sidebar", t), text);
    await page.reload();
    await page.waitForSelector('[data-testid="home"]');
    check((await handleValue(page)) === width, `stored ${text} gives ${width}`);
  }

  // --- toolbar -------------------------------------------------------------------
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="browser"]');
  const sortPill = page.getByRole("button", { name: "排序" });
  // The page has read its settings before the choice is made.
  await idle(page);
  let from = sent.length;
  const chosen = Date.now();
  await sortPill.click();
  await page.getByRole("option", { name: "名称" }).click();
  const patchesSince = (at) => sent.slice(at).filter((s) => s.command === "settings_patch");
  await until("the sort's settings_patch", () => patchesSince(from).length > 0);
  await until("the sort to be stored", async () => (await invoke(page, "settings_get")).settings.browse.sort === "name");
  await idle(page);
  const patches = patchesSince(from);
  check(patches.length === 1, `one settings_patch, got ${patches.length}`);
  check(patches[0].args.patch["browse.sort"] === "name", `patch ${JSON.stringify(patches[0].args)}`);
  check(patches[0].at - chosen >= 200, `patch sent after ${patches[0].at - chosen} ms`);
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="browser"]');
  await page.waitForFunction(() => document.querySelector('[aria-label="排序"] .select-value')?.textContent === "名称");

  // A snapshot that arrives just after a local change does not undo it.
  await idle(page);
  await sortPill.click();
  await page.getByRole("option", { name: "大小" }).click();
  await invoke(page, "settings_patch", { patch: { "preview.show_faces": false } });
  await until("the local sort to be stored", async () => (await invoke(page, "settings_get")).settings.browse.sort === "size");
  await idle(page);
  check((await sortPill.innerText()).includes("大小"), "the snapshot undid the local sort");

  // Grouping only in grid and list, captions only in list.
  const group = page.getByRole("button", { name: "分组", exact: true });
  const captions = page.getByRole("button", { name: "显示", exact: true });
  const view = (name) => page.getByTestId("view-switch").getByRole("button", { name });
  for (const [name, hasGroup, hasCaptions] of [["画廊", false, false], ["地图", false, false], ["网格", true, false], ["列表", true, true]]) {
    await view(name).click();
    check((await group.count()) === (hasGroup ? 1 : 0), `grouping in ${name}`);
    check((await captions.count()) === (hasCaptions ? 1 : 0), `captions in ${name}`);
  }
  from = sent.length;
  await captions.click();
  await page.getByRole("checkbox", { name: "文件名" }).check();
  await page.keyboard.press("Escape");
  const display = await until("the captions' settings_patch", () =>
    sent.slice(from).find((s) => s.command === "settings_patch" && s.args.patch["browse.display"])?.args.patch["browse.display"],
  );
  check(
    display && ["filename", "date", "place", "camera", "size"].every((k) => typeof display[k] === "boolean") && display.filename,
    `display patch ${JSON.stringify(display)}`,
  );

  // Width steps: the toolbar's own width decides; the sidebar is 224 px.
  const steps = [
    [740, "list", () => page.locator("#browser-search").count()],
    [900, "list", () => captions.count()],
    [1000, "list", () => view("列表").locator("span").count()],
    [1100, "list", () => page.getByRole("button", { name: "刷新" }).count()],
    [1250, "grid", () => page.getByRole("slider", { name: "缩略图大小" }).count()],
  ];
  for (const [step, mode, present] of steps) {
    await view(mode === "grid" ? "网格" : "列表").click();
    for (const side of [-10, 10]) {
      const width = step + side;
      await page.setViewportSize({ width: width + 254, height: 700 });
      await page.waitForFunction((w) => Number(document.querySelector('[data-testid="toolbar"]')?.dataset.width) === w, width);
      check((await present()) === (side > 0 ? 1 : 0), `control at the ${step} px step, toolbar ${width} px`);
      const bar = await page.getByTestId("toolbar").boundingBox();
      await screenshot(page, `toolbar-${step}-${side > 0 ? "above" : "below"}`, { x: bar.x, y: bar.y, width: bar.width, height: bar.height });
    }
  }
  await page.setViewportSize({ width: 1360, height: 860 });
  check((await page.getByRole("button", { name: "更多操作" }).count()) === 0, "more menu at full width");

  // Resetting every setting brings the browser back to the default sort.
  await page.keyboard.press("Control+Comma");
  const settings = page.getByRole("dialog", { name: "设置" });
  await settings.getByRole("button", { name: "全部恢复默认" }).click();
  await page.getByRole("dialog", { name: "全部恢复默认" }).getByRole("button", { name: "全部恢复默认" }).click();
  await page.waitForFunction(() => document.querySelector('[aria-label="排序"] .select-value')?.textContent === "拍摄时间", null);
  await settings.getByRole("button", { name: "完成" }).click();
  await settings.waitFor({ state: "detached" });

  // --- Videos --------------------------------------------------------------------
  await page.keyboard.press("Control+3");
  const videoBar = page.getByTestId("video-bar");
  await videoBar.waitFor();
  check((await videoBar.innerText()).includes("视频"), "video heading");
  check(/1 个 · /.test(await videoBar.innerText()), `video summary ${await videoBar.innerText()}`);
  await screenshot(page, "video-bar", { x: 234, y: 0, width: 1116, height: 140 });
  const lastBrowse = () => [...sent].reverse().find((s) => s.command === "assets_browse")?.args.request.filters;
  from = sent.length;
  await videoBar.getByRole("button", { name: "短视频 <15s" }).click();
  await until(`the short filter in a browse (last: ${JSON.stringify(lastBrowse())})`, () => lastBrowse()?.maxDurationMs === 15000);
  from = sent.length;
  await videoBar.getByRole("button", { name: "短视频 <15s" }).click();
  await until("a browse after the second press", () => sent.slice(from).some((s) => s.command === "assets_browse"));
  await idle(page);
  check(lastBrowse()?.maxDurationMs == null, `second press ${JSON.stringify(lastBrowse())}`);
  await videoBar.getByRole("button", { name: "竖屏" }).click();
  await page.keyboard.press("Control+2");
  await page.keyboard.press("Control+3");
  await videoBar.waitFor();
  check((await videoBar.getByRole("button", { name: "全部" }).getAttribute("aria-pressed")) === "true", "chips reset after leaving");

  // --- keys ------------------------------------------------------------------------
  await page.keyboard.press("Control+2");
  await page.waitForSelector(".photo-tile");
  await page.keyboard.press("Control+f");
  check(await page.evaluate(() => document.activeElement?.id === "browser-search"), "Ctrl+F focuses the search");
  await page.evaluate(() => document.activeElement.blur());
  await page.locator(".photo-tile").first().click({ position: { x: 30, y: 30 } });
  await page.keyboard.press("Control+a");
  await page.getByTestId("selection-chip").getByText(/已选 \d\d+ 项/).waitFor();
  await page.keyboard.press("Escape");
  await page.getByTestId("selection-chip").waitFor({ state: "detached" });
  const inspectorOpen = () => page.evaluate(() => JSON.parse(localStorage.getItem("tavrin.inspector") ?? "{}").open === true);
  const wasOpen = await inspectorOpen();
  await page.keyboard.press("Control+i");
  check((await inspectorOpen()) === !wasOpen, "Ctrl+I toggles the inspector");
  // The rest runs with the inspector closed, at the toolbar's full width.
  if (await inspectorOpen()) await page.keyboard.press("Control+i");
  await page.waitForFunction(() => document.querySelector('[data-testid="inspector"]')?.getAttribute("aria-hidden") === "true");

  // --- review mode -------------------------------------------------------------------
  const total = (await invoke(page, "cull_stats", { scope: { kind: "all" } })).total;
  check(total >= 10, `review total ${total}`);
  await page.keyboard.press("Control+Shift+C");
  const cullBar = page.getByTestId("cull-bar");
  await cullBar.waitFor();
  check((await cullBar.innerText()).includes("审片"), "review bar title");
  await page.waitForFunction((t) => document.querySelector('[data-testid="cull-progress"]')?.textContent === `已审 0 / ${t}`, total);
  const request = { scope: { kind: "all" }, sort: "name", direction: "asc", group: "none", cursor: null, search: null, filters: null };
  const ids = await invoke(page, "assets_ids", { request, limit: 2 });
  check(Array.isArray(ids) && ids.length === 2, `assets_ids ${JSON.stringify(ids)}`);
  await invoke(page, "assets_set_cull", { assetIds: ids, state: "keep" });
  await page.getByRole("button", { name: "刷新" }).click();
  await page.waitForFunction((t) => document.querySelector('[data-testid="cull-progress"]')?.textContent === `已审 2 / ${t}`, total);
  await screenshot(page, "review-bar", { x: 234, y: 0, width: 1116, height: 140 });
  await cullBar.getByRole("button", { name: "清除标记" }).click();
  const ask = page.getByRole("dialog", { name: "清除当前范围的审片标记？" });
  await ask.waitFor();
  releaseToasts = await holdTimers(page, TOAST_MS);
  await ask.getByRole("button", { name: "清除 2 个标记" }).click();
  await page.locator(".toast", { hasText: "已清除 2 个审片标记" }).waitFor();
  await releaseToasts();
  await page.waitForFunction((t) => document.querySelector('[data-testid="cull-progress"]')?.textContent === `已审 0 / ${t}`, total);
  await page.keyboard.press("Control+Shift+C");
  await cullBar.waitFor({ state: "detached" });

  check(problems.length === 0, `page errors: ${problems.join("\n")}`);
  console.log(`sidebar, toolbar and bars hold; screenshots in ${shots}`);
}

await runTest(main);
