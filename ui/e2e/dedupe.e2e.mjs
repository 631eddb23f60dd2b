// Browser test of the workbench's duplicates mode against the real
// `tavrin --serve`: two identical files become one group, a click keeps one,
// the confirmed Trash moves the copy into the Trash folder and the tray's undo
// brings it back; the browser killed right after the confirmation leaves every
// file whole and a new page shows what is on disk; a photo kept in one group is
// protected in another; the comparison blinks, zooms both photos together and
// keeps the detail under the centre when A changes proportions. While the
// fingerprints are computed the empty list says so; the Trash and its undo are
// told in toasts. On a library of gradients, scrolled screenshots and photos
// whose hashes chain far apart, every similar group lies within the threshold
// of its keeper (its card's distance at most twice it) and the suggestion
// trashes only such photos; a HEIC turned by its container, with an EXIF size
// from before a crop, shows its picture's size. Screenshots of a decided group
// card, the computing list, the toasts and the similar groups, light and dark,
// land in the given folder.
//
//   node e2e/dedupe.e2e.mjs <path to tavrin> [folder for the screenshots]

import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, browserPid, check, connectionsClosed, englishScreenshots, invoke, killTree, launchBrowser, libraryDb,
  privateHome, recordCommands, runTest, screenshots, serve, sql, stopServe, testArgs, toast, until, waitForText, waitInPage,
} from "./harness.mjs";
import { ffmpeg, makePhoto } from "./photos.mjs";

const { exe, shots } = testArgs("dedupe.e2e.mjs");
const VIEWPORT = { width: 1360, height: 860 };

const { work, env } = privateHome("tavrin-dedupe-");
const library = join(work, "library");
const A = join(library, "IMG_0001.jpg");
const B = join(library, "copies", "IMG_0001.jpg");
const C = join(library, "wide", "IMG_0001_wide.jpg");
const trashFiles = join(env.XDG_DATA_HOME, "Trash", "files");

let context = null;
const problems = [];
const ok = invoke;

const sha = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, String(name)))
    .filter((p) => statSync(p).isFile());
}

async function scan(page) {
  await ok(page, "scan_start", { channel: { channelId: 424242 } });
  await until("the scan", async () => !(await ok(page, "scan_status")).running, { timeout: 120000, every: 200 });
}

async function openPage(url, dir = work) {
  const b = await launchBrowser(chromium, dir, CHROMIUM_ARGS, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  context = b.context;
  const page = b.page;
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await context.route(/^https?:\/\/(?!127\.)/, (route) => route.abort("internetdisconnected"));
  await page.goto(url);
  await page.waitForSelector('[data-testid="pick-card"], [data-testid="home"]');
  return page;
}

async function openDuplicates(page) {
  await page.reload();
  await page.waitForSelector('[data-testid="home"]');
  await page.keyboard.press("Control+Shift+O");
  await page.waitForSelector('[data-testid="workbench"]');
  await page.click('[data-testid="mode-dedupe"]');
  await page.waitForSelector('[data-testid="dedupe-panel"]');
  await waitInPage(page, "the duplicates list", () => !document.querySelector(".dd-list .dd-spin"));
}

async function analyze(page, groups) {
  await page.click('[data-testid="dedupe-analyze"]');
  await page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="dedupe-group"]').length === n && !!document.querySelector('[data-testid="dedupe-analyze"]'),
    groups,
    { timeout: 60000 },
  );
}

const groupStates = (page) =>
  page.$$eval('[data-testid="dedupe-group-state"]', (els) => els.map((e) => e.textContent));
const text = (page, id) => page.locator(`[data-testid="${id}"]`).first().textContent();

const screenshotCard = (page, name) => screenshots(page, shots, name);

// Under each photo of the strip its name alone: no second letter beside the
// photo's own A or B (the button that puts it on the A side shows an arrow).
async function stripLabels(page) {
  const feet = await page.$$eval('[data-testid="dedupe-strip-tile"]', (els) =>
    els.map((e) => [e.querySelector(".dd-strip-foot")?.innerText.trim(), e.querySelector(".dd-strip-name")?.textContent]),
  );
  check(feet.every(([foot, name]) => foot === name), `the strip's photos read ${JSON.stringify(feet)}`);
}

// Both copies of the content are whole files, each either in the library or in the Trash.
function checkWhole(content, label) {
  const copies = [...filesBelow(library), ...filesBelow(trashFiles)].filter((p) => sha(p) === content);
  check(copies.length === 2, `${label}: ${copies.length} whole copies of the photo (${copies.join(", ")})`);
  check(existsSync(A) || existsSync(B), `${label}: no copy left in the library`);
  const stray = filesBelow(library).filter((p) => !/\.jpg$/.test(p));
  check(stray.length === 0, `${label}: stray files in the library: ${stray.join(", ")}`);
}

// ---------------------------------------------------------------------------
// Similar pictures around their keepers, and the sizes of phone pictures

const repo = fileURLToPath(new URL("../..", import.meta.url));
const corpus = process.env.TAVRIN_CORPUS_DIR ?? join(repo, "..", "shared", "corpus");
const varied = join(library, "varied");

// Pictures whose perceptual hashes chain: a gradient turning, a page scrolled
// in screenshots, frames of a moving scene; and phone pictures whose EXIF
// gives the sensor's size before the turn their container makes.
function makeVaried() {
  mkdirSync(varied, { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", "gradients=s=160x120:c0=0x202040:c1=0xe0d0a0:nb_colors=2:speed=0.05:seed=3:rate=25",
    "-frames:v", "24", join(varied, "grad_%03d.jpg")]);
  const lines = [];
  for (let i = 0; i < 24; i++) {
    lines.push(`drawbox=x=8:y=${20 + i * 26}:w=${40 + ((i * 37) % 70)}:h=8:color=0x707070:t=fill`);
    if (i % 4 === 0) lines.push(`drawbox=x=8:y=${32 + i * 26}:w=104:h=10:color=0x3050a0:t=fill`);
  }
  ffmpeg(["-f", "lavfi", "-i", "color=c=white:s=120x660:rate=25",
    "-vf", `drawbox=x=0:y=0:w=iw:h=14:color=0x202020:t=fill,${lines.join(",")},crop=120:160:0:'n*2'`,
    "-frames:v", "24", join(varied, "screenshot_%03d.png")]);
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "24", join(varied, "photo_%03d.jpg")]);

  // A HEIC turned (and cropped, mirrored) by its container to 41 × 63, with the
  // EXIF a phone writes: a quarter turn and the sensor's 4032 × 3024.
  const heic = join(varied, "phone.heic");
  copyFileSync(join(repo, "tests", "fixtures", "exif", "seed_turned_mirrored_cropped.heic"), heic);
  const r = spawnSync("exiftool", ["-q", "-overwrite_original", "-IFD0:Orientation#=6",
    "-ExifIFD:ExifImageWidth=4032", "-ExifIFD:ExifImageHeight=3024", heic], { encoding: "utf8" });
  check(r.status === 0, `exiftool: ${r.stderr}`);
  copyFileSync(heic, join(varied, "phone copy.heic"));
  const phones = [["phone.heic", "41×63"]];
  const iphone = join(corpus, "heic", "mobile", "iphone_13_pro_max.HEIC");
  if (existsSync(iphone)) {
    copyFileSync(iphone, join(varied, "iphone.HEIC"));
    copyFileSync(iphone, join(varied, "iphone copy.HEIC"));
    phones.push(["iphone.HEIC", "3024×4032"]);
  } else console.log(`the iPhone's HEIC is left out: no corpus at ${corpus} (set TAVRIN_CORPUS_DIR to point at one)`);
  return phones;
}

const bits = (x) => {
  let n = 0;
  for (; x; x &= x - 1n) n++;
  return n;
};

async function similarAroundKeepers(page) {
  const phones = makeVaried();
  await scan(page);
  await openDuplicates(page);
  await page.click('[data-testid="dedupe-analyze"]');
  await waitInPage(page, "the analysis to end", () => !!document.querySelector('[data-testid="dedupe-analyze"]') && !!document.querySelector('[data-testid="dedupe-group"][data-key^="similar:"]'), null, { timeout: 120000 });
  const report = await invoke(page, "dedupe_groups");
  check(report.analyzed && !report.truncated, `the analysis: ${JSON.stringify({ ...report, groups: report.groups.length })}`);
  const t = report.threshold;

  // Each content's first copy stands for it among the similar pictures; hashes
  // within the threshold of each other chain far apart in this library, so a
  // group made of such chains would hold pictures more than twice it apart.
  const hash = new Map();
  const firstOf = new Map();
  for (const line of sql(libraryDb(env), "SELECT id, content_hash, phash FROM assets WHERE status = 'ok' AND content_hash IS NOT NULL AND phash IS NOT NULL ORDER BY id;").split("\n")) {
    const [id, content, phash] = line.split("|");
    if (!firstOf.has(content)) firstOf.set(content, Number(id));
    hash.set(Number(id), BigInt(phash));
  }
  const standIns = [...firstOf.values()];
  const root = new Map(standIns.map((id) => [id, id]));
  const find = (id) => (root.get(id) === id ? id : find(root.get(id)));
  for (const a of standIns) for (const b of standIns) if (a < b && bits(hash.get(a) ^ hash.get(b)) <= t) root.set(find(a), find(b));
  let chained = 0;
  for (const a of standIns) for (const b of standIns) if (find(a) === find(b)) chained = Math.max(chained, bits(hash.get(a) ^ hash.get(b)));
  check(chained > 2 * t, `the library's hashes chain only ${chained} bits apart`);

  // Every similar card: its photos within the threshold of its keeper, the
  // widest pair on the card no more than twice it; then the suggestion
  // trashes only photos within the threshold of the photo it keeps.
  const cards = async () =>
    page.$$eval('[data-testid="dedupe-group"][data-key^="similar:"]', (els) =>
      els.map((el) => ({
        key: el.dataset.key,
        distance: Number(/\d+/.exec(el.querySelector(".dd-card-meta[title]")?.textContent ?? "")?.[0]),
        tiles: [...el.querySelectorAll('[data-testid="dedupe-tile"]')].map((t) => ({ id: Number(t.dataset.id), role: t.dataset.role })),
      })),
    );
  const before = await cards();
  check(before.length === report.similarGroups && before.length > 3, `${before.length} similar cards of ${report.similarGroups}`);
  const seen = new Set();
  for (const card of before) {
    const keeper = card.tiles.find((x) => x.role === "suggested");
    check(keeper, `${card.key}: no suggested keeper`);
    let widest = 0;
    for (const a of card.tiles) {
      check(!seen.has(a.id), `${card.key}: photo ${a.id} is in two similar groups`);
      seen.add(a.id);
      check(bits(hash.get(a.id) ^ hash.get(keeper.id)) <= t, `${card.key}: photo ${a.id} lies ${bits(hash.get(a.id) ^ hash.get(keeper.id))} bits from its keeper`);
      for (const b of card.tiles) widest = Math.max(widest, bits(hash.get(a.id) ^ hash.get(b.id)));
    }
    check(card.distance === widest && widest <= 2 * t, `${card.key}: the card says ${card.distance}, its widest pair is ${widest}`);
  }
  await page.click('[data-testid="dedupe-suggest"]');
  await waitForText(page, '[data-testid="dedupe-suggest"]', "全部已处理");
  for (const card of await cards()) {
    const keeper = card.tiles.filter((x) => x.role === "keep");
    check(keeper.length === 1, `${card.key}: keeps ${keeper.length}`);
    for (const x of card.tiles.filter((x) => x.role === "trash"))
      check(bits(hash.get(x.id) ^ hash.get(keeper[0].id)) <= t, `${card.key}: the suggestion trashes photo ${x.id}, ${bits(hash.get(x.id) ^ hash.get(keeper[0].id))} bits from the one it keeps`);
  }
  await page.click('[data-testid="dedupe-tab-similar"]');
  await page.mouse.move(5, 5);
  await screenshots(page, shots, "dedupe-similar");
  await page.click('[data-testid="dedupe-tab-exact"]');

  // The phone pictures' cards give the size their picture shows.
  for (const [name, size] of phones) {
    const tile = page.locator('[data-testid="dedupe-tile"]', { has: page.locator(".dd-name", { hasText: new RegExp(`^${name}$`) }) });
    const shown = await tile.first().locator(".dd-attrs span").first().innerText();
    check(shown === size, `${name} reads ${shown}, its picture is ${size}`);
  }
  await tileInSight(page, phones[0][0]);
  await screenshots(page, shots, "dedupe-heic");
}

// The first click on a card's "Not duplicates" or "Compare…" acts, on a card
// that is not the focused one and lies partly above the list's top: the press
// focuses it, and the card comes into view only once the click is done (moved
// under the pointer earlier, the click would land elsewhere). Three tries each,
// at 1280 and 1024 wide.
async function firstClicksAct(page) {
  const list = page.locator(".dd-list");
  // A card other than the focused one, scrolled so that its head lies above the
  // list's top and its footer just below it; answers its key.
  const cutCard = () =>
    page.evaluate(() => {
      const box = document.querySelector(".dd-list");
      const cards = [...box.querySelectorAll('[data-testid="dedupe-group"]:not(.dd-card-focused):not(.dd-card-ignored)')];
      const card = cards.find((c) => c.offsetHeight < box.clientHeight - 60);
      if (!card) return null;
      const foot = card.querySelector(".dd-card-foot");
      box.scrollTop += foot.getBoundingClientRect().top - box.getBoundingClientRect().top - 16;
      const cut = card.getBoundingClientRect().top < box.getBoundingClientRect().top;
      return cut ? card.dataset.key : null;
    });
  for (const width of [1280, 1024]) {
    await page.setViewportSize({ width, height: 820 });
    await openDuplicates(page);
    for (let round = 1; round <= 3; round++) {
      let key = await cutCard();
      check(key, `${width}: no card to place across the list's top (round ${round})`);
      let card = page.locator(`[data-testid="dedupe-group"][data-key="${key}"]`);
      await card.locator('[data-testid="dedupe-compare"]').click();
      check(
        (await page.locator('[data-testid="dedupe-compare-view"]').count()) === 1,
        `${width}: the first click on "Compare…" of an unfocused card opened nothing (round ${round})`,
      );
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="dedupe-compare-view"]', { state: "detached" });

      key = await cutCard();
      check(key, `${width}: no card to place across the list's top (round ${round})`);
      card = page.locator(`[data-testid="dedupe-group"][data-key="${key}"]`);
      const sent = recordCommands(page);
      const asked = page.waitForRequest((q) => new URL(q.url()).pathname === "/ipc/dedupe_ignore");
      await card.getByRole("button", { name: "不是重复", exact: true }).click();
      await asked;
      const ignored = sent.filter((q) => q.command === "dedupe_ignore").map((q) => q.args?.groupKey);
      check(JSON.stringify(ignored) === JSON.stringify([key]), `${width}: "Not duplicates" asked ${JSON.stringify(ignored)} for ${key}`);
      await until("the group to be ignored", async () => (await invoke(page, "dedupe_groups")).groups.some((g) => g.key === key && g.ignored));
      await invoke(page, "dedupe_unignore", { groupKey: key });
      await openDuplicates(page);
    }
    await list.evaluate((box) => (box.scrollTop = 0));
  }
  await page.setViewportSize(VIEWPORT);
}

async function tileInSight(page, name) {
  await page.locator('[data-testid="dedupe-tile"]', { has: page.locator(".dd-name", { hasText: new RegExp(`^${name}$`) }) }).first().scrollIntoViewIfNeeded();
  await page.mouse.move(5, 5);
}

async function main() {
  mkdirSync(join(library, "copies"), { recursive: true });
  makePhoto(A, { size: "640x480", taken: "2023:07:14 09:30:00" });
  copyFileSync(A, B);
  const content = sha(A);

  const server = await serve(exe, env);
  const url = server.url;
  let page = await openPage(url);
  await ok(page, "roots_add", { path: library });
  await scan(page);

  // --- while the fingerprints are computed -------------------------------------------
  // The status says a run is under way (one started before the review opened):
  // the empty list says the fingerprints are being computed and how far, never
  // that they were not. Once the run is over, it says what is so.
  const computing = (route) =>
    route.fulfill({ json: { ok: true, result: { running: true, cancelled: false, eligible: 2, hashed: 1, pending: 1 } } });
  await page.route("**/ipc/dedupe_status", computing);
  await openDuplicates(page);
  await waitForText(page, '[data-testid="dedupe-empty-text"]', "正在计算指纹：1 / 2 张。算完后，找到的重复照片会列在这里。");
  await screenshots(page, shots, "dedupe-computing");
  await englishScreenshots(page, shots, "dedupe-computing", undefined, {
    before: () => waitForText(page, '[data-testid="dedupe-empty-text"]', /^Computing fingerprints: 1 \/ 2 photos\./),
  });
  await page.unroute("**/ipc/dedupe_status", computing);

  // --- two identical files: one group, decided, trashed and restored -----------------
  await waitForText(page, '[data-testid="dedupe-empty-text"]', "还没有算过指纹。先点「查找重复照片」开始。");
  await analyze(page, 1);
  check(JSON.stringify(await groupStates(page)) === JSON.stringify(["未处理"]), `states ${await groupStates(page)}`);
  check((await text(page, "dedupe-tray-scope")) === "还没有要删的照片", "tray before a decision");

  const tiles = page.locator('[data-testid="dedupe-tile"]');
  const keptPath = await tiles.nth(0).locator(".dd-path").textContent();
  const copyPath = keptPath === A ? B : A;
  await tiles.nth(0).click();
  check(JSON.stringify(await groupStates(page)) === JSON.stringify(["留 1 · 删 1"]), `after a click: ${await groupStates(page)}`);
  const scope = await text(page, "dedupe-tray-scope");
  check(scope.startsWith("只删你处理过的 1 组里的 1 张 · "), `tray: ${scope}`);
  check((await tiles.nth(1).getAttribute("data-role")) === "trash", "the other copy is to be trashed");
  await page.mouse.move(5, 5);
  await screenshotCard(page, "dedupe-decided");

  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const summary = await text(page, "dedupe-confirm-summary");
  // Two plain photos: no motion file goes, and the summary says none.
  check(summary.startsWith("将 1 项移入废纸篓，共 "), `confirmation: ${summary}`);
  check(existsSync(copyPath), "nothing moves before the confirmation");
  await page.click('[data-testid="dedupe-confirm-action"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]', { state: "detached" });
  await page.waitForSelector('[data-testid="dedupe-undo"]');
  // The move is told, with the undo at hand.
  const moved = await toast(page, /^已移入废纸篓 1 项（[\d.]+ KB）$/);
  check((await moved.locator("button").allInnerTexts()).includes("撤销"), "the toast offers the undo");
  await page.mouse.move(5, 5);
  await screenshots(page, shots, "dedupe-trashed");
  check(!existsSync(copyPath), "the copy left the library");
  check(existsSync(keptPath) && sha(keptPath) === content, "the kept photo stays whole");
  const trashed = filesBelow(trashFiles).filter((p) => sha(p) === content);
  check(trashed.length === 1, `the copy is in the Trash (${filesBelow(trashFiles).join(", ")})`);
  check((await page.locator('[data-testid="dedupe-group"]').count()) === 0, "the group is gone after the Trash");

  await page.click('[data-testid="dedupe-undo"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedupe-group"]').length === 1, null);
  await toast(page, "已还原 1 个文件");
  await page.locator('[data-testid="toast"]', { hasText: "已移入废纸篓" }).waitFor({ state: "detached" });
  await screenshots(page, shots, "dedupe-restored");
  check(existsSync(copyPath) && sha(copyPath) === content, "the undo put the copy back whole");
  check(filesBelow(trashFiles).length === 0, "the Trash is empty again");
  check(JSON.stringify(await groupStates(page)) === JSON.stringify(["未处理"]), `after the undo: ${await groupStates(page)}`);

  // --- the browser killed right after confirming the Trash ------------------------------
  await page.locator('[data-testid="dedupe-tile"]').nth(0).click();
  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const killTarget = browserPid(work);
  // Killed as soon as the request has left the page, before any answer.
  const leaving = page.waitForRequest((q) => new URL(q.url()).pathname === "/ipc/dedupe_trash");
  await page.click('[data-testid="dedupe-confirm-action"]', { noWaitAfter: true });
  await leaving;
  await killTree(killTarget);
  context = null;
  // The server finishes (or refuses) the batch on its own: a request already
  // on its way is served before the files are looked at.
  await connectionsClosed(url);
  const second = join(work, "second");
  mkdirSync(second, { recursive: true });
  page = await openPage(url, second);
  await until("the Trash to settle", async () => (await ok(page, "plan_busy")) === false);
  checkWhole(content, "after the kill");
  const inTrash = filesBelow(trashFiles).length;
  console.log(`after the kill: ${inTrash ? "the copy went to the Trash" : "nothing was moved"}`);
  await openDuplicates(page);
  const groupsNow = await page.locator('[data-testid="dedupe-group"]').count();
  check(groupsNow === (inTrash === 0 ? 1 : 0), `the new page shows ${groupsNow} groups with ${inTrash} files in the Trash`);
  if (inTrash > 0) {
    await page.click('[data-testid="dedupe-undo"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedupe-group"]').length === 1, null);
  }
  check(existsSync(A) && existsSync(B) && sha(A) === content && sha(B) === content, "both copies are back after the kill");

  // --- a photo kept in one group is protected in the other ------------------------------
  // The same picture squeezed to other proportions: visually similar to the
  // pair, so the pair's first copy is in both groups.
  mkdirSync(join(library, "wide"), { recursive: true });
  ffmpeg(["-i", A, "-vf", "scale=640:320", "-q:v", "3", C]);
  await scan(page);
  await openDuplicates(page);
  await analyze(page, 2);
  const cards = page.locator('[data-testid="dedupe-group"]');
  const exactCard = page.locator('[data-testid="dedupe-group"][data-key^="exact:"]');
  const similarCard = page.locator('[data-testid="dedupe-group"][data-key^="similar:"]');
  check((await cards.count()) === 2 && (await similarCard.count()) === 1, "an exact and a similar group");
  const similarIds = await similarCard.locator('[data-testid="dedupe-tile"]').evaluateAll((els) => els.map((e) => e.dataset.id));
  const exactIds = await exactCard.locator('[data-testid="dedupe-tile"]').evaluateAll((els) => els.map((e) => e.dataset.id));
  const shared = similarIds.find((id) => exactIds.includes(id));
  const wide = similarIds.find((id) => id !== shared);
  const other = exactIds.find((id) => id !== shared);
  check(shared && wide && other, `groups ${exactIds} / ${similarIds}`);
  await exactCard.locator(`[data-testid="dedupe-tile"][data-id="${shared}"]`).click();
  await similarCard.locator(`[data-testid="dedupe-tile"][data-id="${wide}"]`).click();
  const guarded = similarCard.locator(`[data-testid="dedupe-tile"][data-id="${shared}"]`);
  check((await guarded.getAttribute("data-role")) === "protected", "the kept photo is protected in the other group");
  check((await guarded.textContent()).includes("已在别处保留"), "the protected badge");
  const sent = recordCommands(page);
  await page.click('[data-testid="dedupe-trash"]');
  await page.waitForSelector('[data-testid="dedupe-confirm"]');
  const asked = sent.find((s) => s.command === "dedupe_trash_preview");
  check(asked && JSON.stringify(asked.args.assetIds) === JSON.stringify([Number(other)]), `preview asked for ${JSON.stringify(asked?.args)}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="dedupe-confirm"]', { state: "detached" });
  check(await page.locator('[data-testid="workbench"]').isVisible(), "Escape closed only the confirmation");

  // --- the comparison ---------------------------------------------------------------------
  await similarCard.locator('[data-testid="dedupe-compare"]').click();
  await page.waitForSelector('[data-testid="dedupe-compare-view"][data-mode="side"]');
  await page.click('[data-testid="dedupe-mode-blink"]');
  // The page notes each change of the photo shown, with its own clock.
  await page.evaluate(() => {
    const stack = document.querySelector('[data-testid="dedupe-stack"]');
    window.__blinks = [];
    new MutationObserver(() => window.__blinks.push(performance.now())).observe(stack, {
      attributes: true,
      attributeFilter: ["data-shown"],
    });
  });
  const shown = (which) =>
    waitInPage(page, `the blink to show ${which}`, (w) => document.querySelector('[data-testid="dedupe-stack"]')?.getAttribute("data-shown") === w, which);
  for (const which of ["a", "b", "a", "b"]) await shown(which);
  await page.click('[data-testid="dedupe-blink-pause"]');
  const held = await page.getAttribute('[data-testid="dedupe-stack"]', "data-shown");
  // Paused, no change comes for three of the periods measured above.
  const { period, pausedAt } = await page.evaluate(() => {
    const b = window.__blinks;
    return { period: (b[b.length - 1] - b[0]) / (b.length - 1), pausedAt: b.length };
  });
  await page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), 3 * period);
  const blinksAfter = await page.evaluate(() => window.__blinks.length);
  check(blinksAfter === pausedAt && (await page.getAttribute('[data-testid="dedupe-stack"]', "data-shown")) === held, "the pause holds the photo");

  await page.click('[data-testid="dedupe-mode-side"]');
  await page.click("text=差异表");
  await page.waitForSelector('[data-testid="dedupe-diff-table"]');
  // The strip names the two photos A and B, each once; A's own "A" button is spent.
  const marks = await page.$$eval('[data-testid="dedupe-strip-tile"]', (els) =>
    els.map((e) => [...e.querySelectorAll(".dd-strip-a")].map((m) => m.textContent).join("")),
  );
  check(JSON.stringify([...marks].sort()) === JSON.stringify(["A", "B"]), `strip marks ${JSON.stringify(marks)}`);
  const aTile = page.locator('[data-testid="dedupe-strip-tile"]').nth(marks.indexOf("A"));
  check(await aTile.locator(".dd-strip-seta").isDisabled(), "the A button of photo A is still offered");
  await stripLabels(page);
  await screenshotCard(page, "dedupe-compare");
  await englishScreenshots(page, shots, "dedupe-compare");
  for (let i = 0; i < 12; i++) await page.click('[aria-label="放大"]');
  check((await text(page, "dedupe-zoom")) === "800%", "zoom stops at 8");
  const transforms = await page.$$eval(".dd-cmp-img", (els) => els.map((e) => e.style.transform));
  check(transforms.length === 2 && transforms[0] === transforms[1] && transforms[0].includes("scale(8)"), `shared zoom: ${transforms}`);
  await page.dblclick('[data-testid="dedupe-stage"]');
  check((await text(page, "dedupe-zoom")) === "100%", "a double click fits again");

  // Single mode at about 3×, panned: the detail under the centre survives the change of A.
  await page.click('[data-testid="dedupe-mode-single"]');
  for (let i = 0; i < 5; i++) await page.click('[aria-label="放大"]');
  const stage = await page.locator('[data-testid="dedupe-stage"]').boundingBox();
  await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
  await page.mouse.down();
  await page.mouse.move(stage.x + stage.width / 2 + 120, stage.y + stage.height / 2 + 60, { steps: 4 });
  await page.mouse.up();
  const underCentre = () =>
    page.evaluate(() => {
      const st = document.querySelector('[data-testid="dedupe-stage"]');
      const img = st.querySelector(".dd-cmp-img");
      const r = st.getBoundingClientRect();
      const box = img.getBoundingClientRect(); // the area, zoomed and panned
      const zoom = box.width / r.width;
      const scale = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);
      const w = img.naturalWidth * scale * zoom;
      const h = img.naturalHeight * scale * zoom;
      const cx = box.left + box.width / 2;
      const cy = box.top + box.height / 2;
      return { id: img.dataset.id, x: 0.5 + (r.left + r.width / 2 - cx) / w, y: 0.5 + (r.top + r.height / 2 - cy) / h, zoom };
    });
  await page.waitForFunction(() => [...document.querySelectorAll(".dd-cmp-img")].every((i) => i.complete && i.naturalWidth > 0));
  const before = await underCentre();
  check(before.zoom > 2.9 && before.zoom < 3.2 && Math.abs(before.x - 0.5) > 0.02, `zoomed and panned: ${JSON.stringify(before)}`);
  const nextTile = page.locator('[data-testid="dedupe-column-tile"]:not(.dd-column-current)').first();
  await nextTile.click();
  await page.waitForFunction((id) => {
    const img = document.querySelector('[data-testid="dedupe-stage"] .dd-cmp-img');
    return img && img.dataset.id !== id && img.complete && img.naturalWidth > 0;
  }, before.id);
  const after = await underCentre();
  check(Math.abs(after.x - before.x) < 0.01 && Math.abs(after.y - before.y) < 0.01, `same detail: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector('[data-testid="dedupe-compare-view"]', { state: "detached" });
  check(await page.locator('[data-testid="workbench"]').isVisible(), "Escape closed only the comparison");

  await similarAroundKeepers(page);
  await firstClicksAct(page);

  check(problems.length === 0, () => problems.join("\n"));
  await context.close();
  await stopServe(server);
  console.log("dedupe e2e: ok");
}

await runTest(main);
