// Browser test of the screens whose feature needs a downloaded model, against
// the real `tavrin --serve` started without any: every way into faces (the
// sidebar's people, the persons panel, the unassigned faces wall) says what
// face recognition does and the one command that installs it, and offers no
// index that could not run; a photo category says what the categories are and
// gives its command, not the advice for an empty folder; a visual search shows
// the search notice with its command, never an error or the folder advice, and
// only where a search was asked for. Then stand-in models are put where the
// download scripts put theirs, with the program still running: back in the
// window, the face index is offered, runs on them and the guide goes; the
// visual search asks for its index, builds it, finds a photo, and a search
// without a hit says so.
// Screenshots light and dark, in Chinese and in English.
//
//   node e2e/models.e2e.mjs <path to tavrin> [folder for the screenshots]

import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS,
  checkTextFits,
  englishScreenshots,
  indexFolder,
  invoke,
  launchBrowser,
  privateHome,
  runTest,
  screenshots,
  startServe,
  testArgs,
  until,
  waitForExit,
} from "./harness.mjs";

const { exe, shots } = testArgs("models.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };
const SOURCE = resolve(import.meta.dirname, "..", "..");

const { work, env } = privateHome("tavrin-models-e2e-");
const library = join(work, "library");
const models = join(env.XDG_DATA_HOME, "com.tavrin.app", "models");
mkdirSync(library, { recursive: true });

let served;
let context;

function fail(message) {
  throw new Error(`${message}\n--- tavrin output ---\n${served ? served.output().slice(-4000) : ""}`);
}
function check(condition, message) {
  if (!condition) fail(message);
}

function run(command, args) {
  const r = spawnSync(command, args, { encoding: "utf8" });
  if (r.status !== 0) fail(`${command} ${args.join(" ")}: ${r.stderr || r.error}`);
}

// One plain colour per photo: the stand-in vision model sees the colour.
function solidPhoto(path, colour) {
  run("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `color=c=${colour}:s=320x240`, "-frames:v", "1", path]);
}

// The stand-ins the program's own tests use, under the names the download
// scripts give the real files: 猫 leans to red, 山 to nothing a photo has.
function installModels() {
  const face = join(models, "face");
  const visual = join(models, "siglip2-base-patch16-256");
  mkdirSync(face, { recursive: true });
  mkdirSync(visual, { recursive: true });
  const support = join(SOURCE, "tests", "support");
  run("/usr/bin/python3", [join(support, "stand_in_models.py"), "face-detector", join(face, "face_detection_yunet_2023mar.onnx")]);
  run("/usr/bin/python3", [join(support, "stand_in_models.py"), "face-embedder", join(face, "face_recognition_sface_2021dec_int8.onnx")]);
  run("/usr/bin/python3", [join(support, "theme_stand_in_models.py"), "vision", join(visual, "vision_model_quantized.onnx")]);
  run("/usr/bin/python3", [join(support, "theme_stand_in_models.py"), "text", join(visual, "text_model_quantized.onnx")]);
  writeFileSync(
    join(visual, "tokenizer.json"),
    JSON.stringify({
      pre_tokenizer: { type: "Split", pattern: { Regex: "\\p{Han}|[a-z]+" }, behavior: "Removed", invert: true },
      post_processor: {
        type: "TemplateProcessing",
        single: [{ SpecialToken: { id: "<bos>", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } }],
        special_tokens: { "<bos>": { id: "<bos>", ids: [2], tokens: ["<bos>"] } },
      },
      model: {
        type: "WordLevel",
        unk_token: "<unk>",
        vocab: { "<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3, 猫: 4, 狗: 5, 海: 6, 山: 7 },
      },
    }),
  );
}

const notice = (page) => page.getByTestId("search-notice");
const noticeKind = (page, kind) =>
  page
    .waitForFunction((k) => document.querySelector('[data-testid="search-notice"]')?.dataset.kind === k, kind)
    .catch(async () => fail(`the search notice is not "${kind}": ${await notice(page).getAttribute("data-kind").catch(() => "none")}`));

async function openPersons(page) {
  if (await page.getByTestId("panel-persons").isVisible()) return;
  // Another panel is open: back to the main list first.
  const back = page.locator(".sidebar .panel-header").getByRole("button", { name: "返回" });
  if (await back.count()) await back.click();
  await page.getByRole("button", { name: "查看全部" }).first().click();
  await page.getByTestId("panel-persons").waitFor();
}

// Switches the search to pictures and searches `term`.
async function visualSearch(page, term) {
  const search = page.locator("#browser-search");
  await search.fill(term);
  if (!(await page.locator(".search-mode.is-on").count())) await page.locator(".search-mode").click();
}

// No face index offered anywhere: no button, no photos said to wait for it.
async function noFaceIndexOffered(page, where) {
  check((await page.getByRole("button", { name: "建立人脸索引" }).count()) === 0, `${where}: a face index is offered`);
  check(!(await page.locator(".sidebar").innerText()).includes("等待识别人脸"), `${where}: photos said to wait for faces`);
}

async function withoutModels(page) {
  // The sidebar's people, before anything is opened: the feature and its command.
  const entry = page.getByTestId("faces-model-missing-entry");
  await entry.waitFor();
  check((await entry.innerText()).includes("人脸识别还没有模型"), `sidebar people: ${await entry.innerText()}`);
  check((await entry.getByTestId("model-command").innerText()) === "sh scripts/download-face-models.sh", "sidebar command");
  await noFaceIndexOffered(page, "the main list");
  const sidebar = await page.locator(".sidebar").boundingBox();
  await checkTextFits(page, "the sidebar's face guide");
  await screenshots(page, shots, "models-sidebar-missing", sidebar);
  await englishScreenshots(page, shots, "models-sidebar-missing", sidebar, {
    before: async () => {
      await page.getByTestId("faces-model-missing-entry").getByText("Face recognition needs its models").waitFor();
      await checkTextFits(page, "models-sidebar-missing in English");
    },
  });

  // The persons panel: what face recognition does and the command, in place of
  // "no people yet", and nothing that starts an index that cannot run.
  await entry.click();
  const panel = page.getByTestId("panel-persons");
  await panel.waitFor();
  const guide = panel.getByTestId("faces-model-missing");
  await guide.waitFor();
  const text = await guide.innerText();
  check(text.includes("人脸识别还没有模型") && text.includes("按人物看照片"), `persons panel guide: ${text}`);
  check((await guide.getByTestId("model-command").innerText()) === "sh scripts/download-face-models.sh", "face command");
  check(!(await panel.innerText()).includes("还没有人物"), "the panel still says there are no people");
  await noFaceIndexOffered(page, "the persons panel");
  await checkTextFits(page, "the persons panel without models");
  await screenshots(page, shots, "models-persons-missing");
  await englishScreenshots(page, shots, "models-persons-missing", undefined, {
    before: async () => {
      await page.getByTestId("faces-model-missing").getByText("Face recognition needs its models").waitFor();
      await checkTextFits(page, "models-persons-missing in English");
    },
  });

  // The unassigned faces wall, empty for want of models, says the same, with no
  // hint to pick faces and no assign button.
  await panel.getByRole("button", { name: /^未整理人脸/ }).click();
  const wallGuide = page.getByTestId("face-wall").getByTestId("faces-model-missing");
  await wallGuide.waitFor();
  check((await wallGuide.getByTestId("model-command").innerText()) === "sh scripts/download-face-models.sh", "wall command");
  check((await page.getByTestId("wall-empty").count()) === 0, "the wall's plain empty text shows too");
  check((await page.getByTestId("wall-assign").count()) === 0, "the wall offers to assign faces it cannot have");
  await noFaceIndexOffered(page, "the wall");
  await checkTextFits(page, "the wall without models");
  await screenshots(page, shots, "models-wall-missing");
  await englishScreenshots(page, shots, "models-wall-missing", undefined, {
    before: async () => checkTextFits(page, "models-wall-missing in English"),
  });

  // A visual search without the model: the notice with its command; no red
  // error, no empty grid with folder advice.
  await page.keyboard.press("Control+2");
  await page.waitForSelector('[data-testid="photo-tile"]');
  await visualSearch(page, "猫");
  await noticeKind(page, "noModel");
  const card = await notice(page).innerText();
  check(card.includes("画面搜索还没有模型"), `visual notice: ${card}`);
  check((await notice(page).getByTestId("model-command").innerText()) === "sh scripts/download-theme-model.sh", "visual command");
  check((await page.getByTestId("browse-error").count()) === 0, "a red error under the notice");
  check((await page.locator('[data-testid="grid-empty"], [data-testid="list-empty"]').count()) === 0, "an empty view under the notice");
  check(!(await page.locator(".main-panel").innerText()).includes("换一个文件夹"), "folder advice on a visual search");
  await screenshots(page, shots, "models-visual-missing");
  await englishScreenshots(page, shots, "models-visual-missing", undefined, {
    before: async () => {
      await page.getByText("Picture search needs its model").waitFor();
      await checkTextFits(page, "models-visual-missing in English");
    },
  });

  // The unassigned faces have no search: the picture search's notice stays
  // behind with "all photos", where it was typed and where Back finds it again.
  await openPersons(page);
  await page.getByTestId("panel-persons").getByRole("button", { name: /^未整理人脸/ }).click();
  await page.getByTestId("face-wall").getByTestId("faces-model-missing").waitFor();
  await page.getByTestId("face-wall").waitFor();
  check((await notice(page).count()) === 0, "the picture search's notice over the unassigned faces");
  await checkTextFits(page, "the wall after a picture search");
  await screenshots(page, shots, "models-wall-after-search");
  await englishScreenshots(page, shots, "models-wall-after-search", undefined, {
    before: async () => {
      await page.getByTestId("face-wall").getByText("Face recognition needs its models").waitFor();
      check((await notice(page).count()) === 0, "the picture search's notice over the unassigned faces, in English");
      await checkTextFits(page, "models-wall-after-search in English");
    },
  });
  await page.getByRole("button", { name: "后退" }).click();
  await noticeKind(page, "noModel");
  await page.locator("#browser-search").fill("");
  await notice(page).waitFor({ state: "detached" });

  // A photo category: the sidebar's panel and the category itself say what the
  // categories are and give the command; no folder advice.
  await page.getByRole("button", { name: /^照片分类/ }).first().click();
  const themes = page.getByTestId("panel-themes");
  await themes.waitFor();
  const themesNote = themes.getByTestId("themes-model-missing");
  await themesNote.waitFor();
  check((await themesNote.getByTestId("model-command").innerText()) === "sh scripts/download-theme-model.sh", "categories panel command");
  check((await themes.getByRole("button", { name: /生成分类索引/ }).count()) === 0, "a category index is offered");
  await themes.getByRole("button", { name: /^美食/ }).click();
  const themeGuide = page.getByTestId("themes-model-guide");
  await themeGuide.waitFor();
  const guideText = await themeGuide.innerText();
  check(guideText.includes("照片分类还没有模型") && guideText.includes("十二类"), `category guide: ${guideText}`);
  check((await themeGuide.getByTestId("model-command").innerText()) === "sh scripts/download-theme-model.sh", "category command");
  check((await page.locator('[data-testid="grid-empty"], [data-testid="list-empty"]').count()) === 0, "an empty view under the category guide");
  check(!(await page.locator(".main-panel").innerText()).includes("换一个文件夹"), "folder advice on a photo category");
  await checkTextFits(page, "a category without its model");
  await screenshots(page, shots, "models-category-missing");
  await englishScreenshots(page, shots, "models-category-missing", undefined, {
    before: async () => {
      await page.getByText("Photo categories need their model").waitFor();
      await checkTextFits(page, "models-category-missing in English");
    },
  });
}

async function afterInstalling(page) {
  installModels();

  // Back in the window (the models were installed from a terminal): the guides
  // go, the face index is offered and runs on them.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.getByTestId("themes-model-guide").waitFor({ state: "detached" });
  await openPersons(page);
  const panel = page.getByTestId("panel-persons");
  await panel.getByTestId("faces-model-missing").waitFor({ state: "detached" });
  await panel.getByRole("button", { name: "建立人脸索引" }).click();
  await until("the face index to run over the photos", async () => (await invoke(page, "faces_stats")).unprocessedAssets === 0);
  await until("the face index to end", async () => !(await invoke(page, "faces_status")));
  await panel.getByRole("button", { name: "建立人脸索引" }).waitFor();

  // Visual search: asked again, the model is there but nothing is indexed yet.
  await page.keyboard.press("Control+2");
  const search = page.locator("#browser-search");
  await search.fill("");
  await page.waitForSelector('[data-testid="photo-tile"]');
  await visualSearch(page, "猫");
  await noticeKind(page, "noIndex");
  await notice(page).getByRole("button", { name: "建立画面索引" }).click();
  // Built: the search runs again and finds the red photo only.
  await notice(page).waitFor({ state: "detached" });
  await page
    .waitForFunction(() => document.querySelectorAll('[data-testid="photo-tile"]').length === 1)
    .catch(async () => fail(`tiles after indexing: ${await page.getByTestId("photo-tile").count()}`));
  check((await page.getByTestId("photo-tile").first().getAttribute("title"))?.includes("red"), "the hit is not the red photo");

  // No photo near the words: the visual empty text, not the folder advice.
  await search.fill("山");
  const empty = page.getByTestId("grid-empty");
  await empty.waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="grid-empty"]')?.textContent === "没有画面相近的照片",
  ).catch(async () => fail(`visual empty text: ${await empty.innerText()}`));
  check((await notice(page).count()) === 0, "a notice over a search without a hit");
  await screenshots(page, shots, "models-visual-empty");
  await englishScreenshots(page, shots, "models-visual-empty", undefined, {
    before: async () => {
      await page.getByText("No similar pictures").waitFor();
      await checkTextFits(page, "models-visual-empty in English");
    },
  });
}

async function main() {
  solidPhoto(join(library, "red.jpg"), "red");
  solidPhoto(join(library, "blue.jpg"), "blue");
  served = startServe(exe, env);
  const url = await served.url.catch((e) => fail(e.message));
  const browser = await launchBrowser(chromium, work, CHROMIUM_ARGS, { viewport: VIEWPORT, colorScheme: "light", locale: "zh-CN" });
  context = browser.context;
  const page = browser.page;
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));

  await page.goto(url);
  await indexFolder(page, library);
  await page.reload();
  await page.waitForSelector('[data-testid="home-total"]');
  await withoutModels(page);
  await afterInstalling(page);
  check(problems.length === 0, `the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  context = undefined;
  served.child.kill("SIGTERM");
  const end = await waitForExit(served.child, 30000);
  check(end.code === 0, `tavrin did not end cleanly (${end.code ?? end.signal})`);
  console.log(`model screens passed; screenshots in ${shots}`);
}

await runTest(main, () => ({ context, child: served?.child, work }));
