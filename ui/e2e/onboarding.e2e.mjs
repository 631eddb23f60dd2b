// Browser test of the onboarding against the real `tavrin --serve`: the disks
// it offers are the user's (a camera card where the desktop mounts removable
// disks), never a folder the system keeps in the shared mount folder; and from
// the folder chosen to the photos shown, the first-scan card says that the scan
// runs, never that the folder holds no photos. Screenshots light and dark,
// Chinese and English.
//
//   node e2e/onboarding.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, check, checkTextFits, englishScreenshots, invoke, launchBrowser, privateHome, runTest, scanEnded, screenshots,
  serve, stopServe, testArgs,
} from "./harness.mjs";
import { makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("onboarding.e2e.mjs");
const VIEWPORT = { width: 1280, height: 820 };

const { work, env } = privateHome("tavrin-onboarding-e2e-");
const media = join(work, "media");
const mnt = join(work, "mnt");
const library = join(work, "library");
// The desktop's folder of the user's removable disks, and the shared mount
// folder, where a plain folder of the system's sits beside the disks.
env.TAVRIN_TEST_VOLUME_BASES = `${media}:shared=${mnt}`;

function makeFolders() {
  makePhotos(join(media, "CARD", "DCIM", "100"), 3, { prefix: "DSC" });
  mkdirSync(join(mnt, "sandboxing", "tools"), { recursive: true });
  writeFileSync(join(mnt, "sandboxing", "tools", "run.sh"), "#!/bin/sh\n");
  makePhotos(library, 150);
}

async function openOnboarding(server, where) {
  const { page, problems } = await launchBrowser(chromium, where, CHROMIUM_ARGS, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
  // Every title the first-scan card shows, in order: the card may say
  // something for a frame or two only.
  await page.addInitScript(() => {
    window.__titles = [];
    new MutationObserver(() => {
      const title = document.querySelector('[data-testid="first-scan-title"]')?.textContent ?? null;
      if (title !== null && window.__titles[window.__titles.length - 1] !== title) window.__titles.push(title);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await page.goto(server.url);
  await page.waitForSelector('[data-testid="pick-card"]');
  return { page, problems };
}

async function disksAndFirstScan() {
  const server = await serve(exe, env, { args: [`--dialog-answer=${library}`] });
  const { page, problems } = await openOnboarding(server, work);

  // The offered disks: the card and its camera folder, not the system's folder.
  await page.waitForSelector('[data-testid="suggestion"]');
  const tiles = await page.locator('[data-testid="suggestion"]').allInnerTexts();
  check(tiles.some((t) => t.includes("外接磁盘") && t.includes("CARD")), `no tile for the card: ${JSON.stringify(tiles)}`);
  check(!tiles.some((t) => t.includes("sandboxing")), `a system folder offered as a disk: ${JSON.stringify(tiles)}`);
  await checkTextFits(page, "the offered disks");
  await screenshots(page, shots, "onboarding-disks");
  await englishScreenshots(page, shots, "onboarding-disks", undefined, {
    before: async () => {
      await page.locator('[data-testid="suggestion"]', { hasText: "CARD" }).getByText("External disk").waitFor();
      await checkTextFits(page, "onboarding-disks in English");
    },
  });

  // The folder chosen is scanned; the card says so until the photos show.
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  await page.waitForSelector('[data-testid="home"], [data-testid="browser"]');
  const titles = await page.evaluate(() => window.__titles);
  check(titles.includes("正在整理你的照片"), `the card never said the scan runs: ${JSON.stringify(titles)}`);
  check(
    titles.every((t) => t === "正在整理你的照片"),
    `on the way to the photos the card said ${JSON.stringify(titles)}`,
  );
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
}

// The card while a scan runs, photographed: a library of its own whose scan
// waits before its batch of files until it is cancelled, so that it runs
// however long the pictures take.
async function scanningPictures() {
  const other = privateHome("tavrin-onboarding-scan-e2e-");
  const folder = join(other.work, "photos");
  makePhotos(folder, 5);
  other.env.TAVRIN_TEST_VOLUME_BASES = `${media}:shared=${mnt}`;
  other.env.TAVRIN_TEST_SCAN_DELAY_MS = "600000";
  const server = await serve(exe, other.env, { args: [`--dialog-answer=${folder}`] });
  const { page } = await openOnboarding(server, other.work);
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  await page.waitForSelector('[data-testid="scan-progress"]');
  await screenshots(page, shots, "onboarding-scanning", undefined, { settle: false });
  await englishScreenshots(page, shots, "onboarding-scanning", undefined, {
    before: async () => checkTextFits(page, "onboarding-scanning in English"),
  });
  await invoke(page, "scan_cancel");
  await scanEnded(page);
  await stopServe(server);
}

async function main() {
  makeFolders();
  await disksAndFirstScan();
  await scanningPictures();
  console.log(`onboarding offers the user's disks and says the scan runs; screenshots in ${shots}`);
}

await runTest(main);
