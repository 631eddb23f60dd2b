// Browser test of the people screens against the real `tavrin --serve`, with
// faces put into the test library's database as rows (no face models here):
// the unassigned faces wall (selection, a new person made of three faces, its
// undo, two faces of one photo counting one photo), a person's faces dialog
// (select all with a page pending, remove and split with their undo), the
// merge picker without its source, the sidebar's rename (one request on Enter,
// none for the same name) and the visual search notice in its three states.
// Screenshots of the wall and the faces dialog, light and dark.
//
//   node e2e/people.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, TOAST_MS, check, englishScreenshots, fail, holdTimers, idle, indexFolder, invoke, launchBrowser,
  libraryDb, privateHome, recordCommands, routeNow, runTest, screenshots, serve, sql, stopServe, testArgs, toast, until,
} from "./harness.mjs";
import { makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("people.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };
const BOB_FACES = 205;

const { work, env } = privateHome("tavrin-people-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });

// Three unassigned faces (two on one photo), Bob with more faces than one
// page holds, and Cara to merge into.
function seedFaces(db, ids) {
  const [a, b, c, d] = ids;
  const row = (id, asset, person, x) =>
    `(${id}, ${asset}, '{"x":${x},"y":0.2,"width":0.25,"height":0.3}', x'0000803f', 0.9, ${person ?? "NULL"}, 'opencv_sface_2021dec', 1, 1)`;
  const rows = [row(1, a, null, 0.1), row(2, a, null, 0.55), row(3, b, null, 0.3)];
  for (let i = 0; i < BOB_FACES; i++) rows.push(row(10 + i, i % 2 ? c : d, 1, (i % 7) / 10));
  for (let i = 0; i < 3; i++) rows.push(row(300 + i, b, 2, 0.2));
  sql(
    db,
    `INSERT INTO persons (id, name, face_count, photo_count, cover_face_id, created_at, updated_at) VALUES
       (1, 'Bob', ${BOB_FACES}, 2, 10, 1, 1), (2, 'Cara', 3, 1, 300, 1, 1);
     INSERT INTO faces (id, asset_id, bbox_json, embedding, quality, person_id, model, model_version, created_at)
       VALUES ${rows.join(",\n")};`,
  );
}

async function openGrid(page, url) {
  await page.goto(url);
  await page.waitForSelector('[data-testid="home-total"]');
  await page.getByTestId("home-total").click();
  await page.waitForSelector('[data-testid="photo-tile"]');
}

const tiles = (page) => page.locator('[data-testid="face-tile"]');
const count = (page, selector) => page.locator(selector).count();

async function wallTests(page, db) {
  await page.getByRole("button", { name: "查看全部" }).first().click();
  await page.getByTestId("panel-persons").getByRole("button", { name: /^未整理人脸/ }).click();
  await page.getByTestId("face-wall").waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="face-tile"]').length === 3);
  check(
    JSON.stringify(await tiles(page).evaluateAll((els) => els.map((e) => e.dataset.faceId))) === '["3","2","1"]',
    "wall order",
  );
  // Two faces of one photo: one photo to look at.
  await tiles(page).nth(1).click();
  await tiles(page).nth(2).click({ modifiers: ["Shift"] });
  check((await page.getByTestId("wall-selected").innerText()) === "已选 2 张人脸", "two selected");
  check((await page.getByTestId("wall-peek").innerText()) === "看照片（1）", "two faces of one photo");
  await tiles(page).nth(0).click();
  await tiles(page).nth(2).click({ modifiers: ["Shift"] });
  check((await page.getByTestId("wall-selected").innerText()) === "已选 3 张人脸", "three selected");
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="face-tile"] img')].every((i) => i.complete && i.naturalWidth > 0),
  );
  await screenshots(page, shots, "people-wall");
  await englishScreenshots(page, shots, "people-wall");
  // The photos of the selected faces open in the viewer, and Escape comes back.
  await page.getByTestId("wall-peek").click();
  await page.getByTestId("viewer").waitFor();
  const at = await page.getByTestId("viewer-index").innerText();
  check(/^\d \/ 2$/.test(at), `peek opened ${at}`);
  await page.keyboard.press("Escape");
  await page.getByTestId("viewer").waitFor({ state: "detached" });
  check((await page.getByTestId("wall-selected").innerText()) === "已选 3 张人脸", "selection lost after the peek");

  await page.getByTestId("wall-assign").click();
  await page.getByTestId("person-picker").waitFor();
  await page.getByRole("textbox", { name: "新人物名字（可不填）" }).fill("Alice");
  // The toasts stay until they have been read and used.
  const releaseToasts = await holdTimers(page, TOAST_MS);
  await page.getByRole("button", { name: "新建人物并归入" }).click();
  await page.getByTestId("wall-empty").waitFor();
  check((await page.getByTestId("wall-empty").innerText()).includes("没有未整理的人脸"), "wall not empty");
  const made = await toast(page, "已新建「Alice」并归入 3 张人脸");
  check(sql(db, "SELECT face_count FROM persons WHERE name = 'Alice'") === "3", "Alice has not 3 faces");
  await screenshots(page, shots, "people-wall-empty");
  await made.locator(".toast-action").click();
  await toast(page, /^已撤销(：「Alice」已删除，|，)3 张人脸回到未整理$/);
  await releaseToasts();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="face-tile"]').length === 3);
  check(sql(db, "SELECT COUNT(*) FROM faces WHERE id IN (1,2,3) AND person_id IS NULL") === "3", "faces not back");
}

async function facesDialogTests(page, db, sent) {
  const panel = page.getByTestId("panel-persons");
  await panel.getByRole("button", { name: /^Bob/ }).click();
  await page.getByTestId("person-header").waitFor();
  await page.getByTestId("person-manage-faces").click();
  await page.getByTestId("faces-dialog").waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="face-tile"]').length === 200);
  await page.getByTestId("faces-select-all").click();
  check(
    (await page.getByTestId("faces-partial").innerText()) === "全选只覆盖已加载的 200 张，还有更多没加载",
    "partial select-all note",
  );
  check((await page.getByTestId("faces-status").innerText()) === "已选 200 张人脸", "200 selected");
  await page.getByTestId("faces-select-all").click();
  await screenshots(page, shots, "people-faces-dialog");

  // Remove two faces; the toast's undo puts them back.
  await tiles(page).nth(0).click();
  await tiles(page).nth(1).click({ modifiers: ["Shift"] });
  let releaseToasts = await holdTimers(page, TOAST_MS);
  await page.getByTestId("faces-remove").click();
  const removed = await toast(page, "已从「Bob」移出 2 张人脸");
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="face-tile"]').length === 198);
  check(sql(db, "SELECT COUNT(*) FROM faces WHERE person_id = 1") === String(BOB_FACES - 2), "faces not removed");
  await removed.locator(".toast-action").click();
  await toast(page, "已撤销：2 张人脸回到「Bob」");
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="face-tile"]').length === 200);
  check(sql(db, "SELECT COUNT(*) FROM faces WHERE person_id = 1") === String(BOB_FACES), "removal not undone");

  // Split one face into Dan; undo.
  await tiles(page).nth(3).click();
  await page.getByTestId("faces-split-open").click();
  await page.getByRole("textbox", { name: "新人物名字（可留空）" }).fill("Dan");
  await page.keyboard.press("Enter");
  const split = await toast(page, "已把「Bob」的 1 张脸拆成「Dan」");
  check(sql(db, "SELECT COUNT(*) FROM faces f JOIN persons p ON p.id = f.person_id WHERE p.name = 'Dan'") === "1", "no Dan");
  await split.locator(".toast-action").click();
  await toast(page, "已撤销拆分：1 张人脸回到「Bob」");
  await releaseToasts();
  check(sql(db, "SELECT COUNT(*) FROM faces WHERE person_id = 1") === String(BOB_FACES), "split not undone");
  await page.getByRole("button", { name: "完成" }).click();
  await page.getByTestId("faces-dialog").waitFor({ state: "detached" });

  // The merge picker lists Cara, never Bob himself.
  await page.getByTestId("person-merge").click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="picker-row"]').length > 0);
  const names = await page.locator('[data-testid="picker-row"] .picker-name').allInnerTexts();
  check(names.includes("Cara") && !names.includes("Bob"), `merge list ${names}`);
  await page.keyboard.press("Escape");
  await page.getByTestId("person-picker").waitFor({ state: "detached" });

  // Rename from the sidebar: Enter sends one request, the same name none.
  const renames = () => sent.filter((s) => s.command === "person_rename").length;
  const cara = panel.locator('[data-testid="person-row"]', { hasText: "Cara" });
  await cara.hover();
  await cara.getByRole("button", { name: "重命名" }).click();
  await panel.getByRole("textbox", { name: "重命名" }).fill(" Cara ");
  await page.keyboard.press("Enter");
  await idle(page);
  check(renames() === 0, "an unchanged name was sent");
  await cara.hover();
  await cara.getByRole("button", { name: "重命名" }).click();
  await panel.getByRole("textbox", { name: "重命名" }).fill("Carla");
  releaseToasts = await holdTimers(page, TOAST_MS);
  await page.keyboard.press("Enter");
  await toast(page, "已重命名为「Carla」");
  await releaseToasts();
  await idle(page);
  check(renames() === 1, `${renames()} rename requests for one Enter`);
  check(sql(db, "SELECT name FROM persons WHERE id = 2") === "Carla", "rename not stored");
}

async function searchNoticeTests(page, url, rows, sent) {
  const status = { modelAvailable: true, modelLoaded: true, stats: { totalAssets: rows.length, embeddedAssets: 0 } };
  const ok = (result) => ({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result }) });
  await page.route("**/ipc/semantic_status", (route) => route.fulfill(ok(status)));
  await routeNow(page, "**/ipc/assets_search_semantic", (route) =>
    route.fulfill(ok(status.stats.embeddedAssets > 0 ? { rows, nextCursor: null, total: rows.length } : { rows: [], nextCursor: null, total: 0 })),
  );
  const search = page.locator("#browser-search");
  const notice = page.getByTestId("search-notice");

  // No visual index yet: the card offers to build one.
  await search.fill("beach");
  await page.locator(".search-mode").click();
  await notice.waitFor();
  check((await notice.getAttribute("data-kind")) === "noIndex", "no-index card");
  check((await notice.innerText()).includes("还没有画面索引"), "no-index title");
  check((await notice.getByRole("button").innerText()) === "建立画面索引", "no-index button");

  // A text search without matches falls back to visual results and says so
  // (a new page: the index status is read once per page).
  status.stats.embeddedAssets = rows.length;
  await openGrid(page, url);
  await search.fill("zzzz");
  await page.waitForFunction(() => document.querySelector('[data-testid="search-notice"]')?.dataset.kind === "fallback", null, {});
  const line = `文件名里没有「zzzz」，已按画面内容找到 ${rows.length} 张`;
  await page
    .waitForFunction((t) => document.querySelector(".search-notice-line")?.textContent === t, line)
    .catch(async () => fail(`fallback line ${await notice.innerText()}`));
  // Back to text only: no notice.
  await notice.getByRole("button", { name: "只看文件名" }).click();
  await notice.waitFor({ state: "detached" });
  // A text match never shows a notice.
  const from = sent.length;
  await search.fill("IMG_0001");
  await until("the search for IMG_0001", () =>
    sent.slice(from).some((s) => s.command === "assets_browse" && s.args?.request?.search === "IMG_0001"),
  );
  await idle(page);
  check((await count(page, '[data-testid="search-notice"]')) === 0, "a notice over a text match");
  await search.fill("");
  await page.unroute("**/ipc/semantic_status");
  await page.unroute("**/ipc/assets_search_semantic");
}

async function main() {
  for (let i = 0; i < 4; i++)
    makePhoto(join(library, `IMG_000${i + 1}.jpg`), { size: "640x480", taken: `2024:05:0${i + 1} 10:00:00`, seed: i * 7 });
  const server = await serve(exe, env);
  const url = server.url;
  const { context, page, problems } = await launchBrowser(chromium, work, CHROMIUM_ARGS, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  const sent = recordCommands(page);

  await page.goto(url);
  await indexFolder(page, library);
  const page1 = await invoke(page, "assets_browse", {
    request: { scope: { kind: "all" }, sort: "name", direction: "asc", cursor: null, limit: 10, search: null, filters: null },
  });
  const ids = page1.rows.map((r) => r.id);
  check(ids.length === 4, `${ids.length} photos indexed`);
  const db = libraryDb(env);
  seedFaces(db, ids);

  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await wallTests(page, db);
  await facesDialogTests(page, db, sent);
  await openGrid(page, url);
  await searchNoticeTests(page, url, page1.rows, sent);
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  await stopServe(server);
  console.log(`people screens passed; screenshots in ${shots}`);
}

await runTest(main);
