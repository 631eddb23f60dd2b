// Browser test of the onboarding against the real `tavrin --serve`: the disks
// it offers are the user's (a camera card where the desktop mounts removable
// disks), never a folder the system keeps in the shared mount folder; and from
// the folder chosen to the photos shown, the first-scan card says that the scan
// runs, never that the folder holds no photos, and while the folder is being
// added it says so; its stage line only goes forward, from finding the photos
// to reading them, and its count never runs backwards. A first scan cancelled
// part-way keeps what it read, and the sidebar shows its photos and their place
// without a reload. Screenshots light and dark, Chinese and English.
//
//   node e2e/onboarding.e2e.mjs <path to tavrin> [folder for the screenshots]

import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, check, checkTextFits, englishScreenshots, invoke, launchBrowser, privateHome, routeNow, runTest, scanEnded,
  screenshots, serve, stopServe, testArgs, waitForText, waitInPage,
} from "./harness.mjs";
import { addExif, makePhotos } from "./photos.mjs";

const { exe, shots } = testArgs("onboarding.e2e.mjs");
// The files a scan reads in one batch.
const FIRST_BATCH = 256;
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

// Runs in the page: the scan's last message (and its event) wait until
// `window.__releaseDone()`, so that the card stays at the stage it reached.
function holdScanEnd() {
  const held = [];
  let holding = true;
  window.__releaseDone = () => {
    holding = false;
    for (const deliver of held.splice(0)) deliver();
  };
  const add = window.EventSource.prototype.addEventListener;
  window.EventSource.prototype.addEventListener = function (type, listener, options) {
    if (type !== "app" && type !== "channel") return add.call(this, type, listener, options);
    return add.call(
      this,
      type,
      (e) => {
        if (holding && /"phase":"done"/.test(e.data)) held.push(() => listener(e));
        else listener(e);
      },
      options,
    );
  };
}

async function openOnboarding(server, where, { holdEnd = false } = {}) {
  const { page, problems } = await launchBrowser(chromium, where, CHROMIUM_ARGS, {
    viewport: VIEWPORT,
    colorScheme: "light",
    locale: "zh-CN",
  });
  if (holdEnd) await page.addInitScript(holdScanEnd);
  // Every title, stage and count the first-scan card shows, in order: the card
  // may say something for a frame or two only.
  await page.addInitScript(() => {
    window.__titles = [];
    window.__stages = [];
    const note = (list, text) => {
      if (text !== null && list[list.length - 1] !== text) list.push(text);
    };
    new MutationObserver(() => {
      note(window.__titles, document.querySelector('[data-testid="first-scan-title"]')?.textContent ?? null);
      const stage = document.querySelector('[data-testid="scan-progress"] .scan-phase')?.textContent ?? null;
      const count = document.querySelector('[data-testid="scan-count"]')?.textContent ?? "";
      note(window.__stages, stage === null ? null : `${stage}|${count}`);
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
  // Finding, then reading, never back; the count of photos read never past
  // those found, and neither count going back.
  const stages = (await page.evaluate(() => window.__stages)).map((s) => {
    const [text, count] = s.split("|");
    const [read, found] = count.split(" / ").map(Number);
    return { text, read, found, count };
  });
  const reading = stages.findIndex((s) => s.text.startsWith("正在读取照片信息"));
  check(reading >= 0, `the card never said the photos are being read: ${JSON.stringify(stages)}`);
  check(
    stages.every((s, i) => s.text.startsWith(i < reading ? "正在查找照片" : "正在读取照片信息")),
    `the stage line went back: ${JSON.stringify(stages.map((s) => s.text))}`,
  );
  const counted = stages.filter((s) => s.count !== "");
  check(
    counted.every((s, i) => s.read <= s.found && (i === 0 || (s.read >= counted[i - 1].read && s.found >= counted[i - 1].found))),
    `the scan's count ran backwards: ${JSON.stringify(counted.map((s) => s.count))}`,
  );
  check(counted[counted.length - 1]?.count === "150 / 150", `the scan's last count: ${JSON.stringify(counted.map((s) => s.count))}`);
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

// The card once the photos have been read, photographed: the scan's last
// message is held back, so that it stays as long as the pictures take.
async function readingPictures() {
  const other = privateHome("tavrin-onboarding-read-e2e-");
  const folder = join(other.work, "photos");
  makePhotos(folder, 150);
  other.env.TAVRIN_TEST_VOLUME_BASES = `${media}:shared=${mnt}`;
  const server = await serve(exe, other.env, { args: [`--dialog-answer=${folder}`] });
  const { page, problems } = await openOnboarding(server, other.work, { holdEnd: true });
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  await waitForText(page, '[data-testid="scan-count"]', "150 / 150");
  await waitForText(page, '[data-testid="scan-progress"] .scan-phase', "正在读取照片信息 · photos");
  await checkTextFits(page, "onboarding-reading");
  await screenshots(page, shots, "onboarding-reading");
  await englishScreenshots(page, shots, "onboarding-reading", undefined, {
    before: async () => {
      await waitForText(page, '[data-testid="scan-progress"] .scan-phase', "Reading photo metadata · photos");
      await checkTextFits(page, "onboarding-reading in English");
    },
  });
  await page.evaluate(() => window.__releaseDone());
  await page.waitForSelector('[data-testid="home"], [data-testid="browser"]');
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
}

// From the folder chosen to the scan's first word the card never stands greyed
// and silent: while the folder is being added (held here until the test lets
// it go) it says so; and while the scan runs, a folder's row never says it has
// no photos beside the scan's count.
async function wordsOnTheWay() {
  const other = privateHome("tavrin-onboarding-words-e2e-");
  const folder = join(other.work, "photos");
  makePhotos(folder, 5);
  other.env.TAVRIN_TEST_VOLUME_BASES = `${media}:shared=${mnt}`;
  // The scan waits before its batch of files: its card stays up for a while.
  other.env.TAVRIN_TEST_SCAN_DELAY_MS = "2000";
  const server = await serve(exe, other.env, { args: [`--dialog-answer=${folder}`] });
  const { page, problems } = await openOnboarding(server, other.work);
  // Every text a root row's count shows while the scan's progress is up.
  await page.evaluate(() => {
    window.__rootCounts = [];
    new MutationObserver(() => {
      if (!document.querySelector('[data-testid="scan-progress"]')) return;
      for (const el of document.querySelectorAll(".root-count")) window.__rootCounts.push(el.textContent);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  let letGo;
  const held = new Promise((resolve) => (letGo = resolve));
  await routeNow(page, "**/ipc/roots_add", async (route) => {
    await held;
    await route.continue();
  });
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  await page.locator('[data-testid="pick-adding"]', { hasText: "正在添加文件夹…" }).waitFor();
  check(await page.getByRole("button", { name: "选择其他文件夹…" }).isDisabled(), "the card takes more clicks while a folder is added");
  await screenshots(page, shots, "onboarding-adding", undefined, { settle: false });
  await englishScreenshots(page, shots, "onboarding-adding", undefined, {
    before: async () => {
      await page.locator('[data-testid="pick-adding"]', { hasText: "Adding the folder…" }).waitFor();
      await checkTextFits(page, "onboarding-adding in English");
    },
  });
  letGo();
  await page.waitForSelector('[data-testid="home"], [data-testid="browser"]');
  const counts = await page.evaluate(() => window.__rootCounts);
  check(counts.length > 0, "no root row was seen while the scan ran");
  check(!counts.includes("还没有照片"), `while the scan ran a root row said: ${JSON.stringify([...new Set(counts)])}`);
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
}

// A first scan cancelled part-way keeps what it read, and the page shows it
// without a reload: the sidebar counts the photos read and names their place.
// The scan reads its first batch at once and waits before the next one until
// it is cancelled, so that the cancel lands on a scan that has written some.
async function cancelledFirstScan() {
  const other = privateHome("tavrin-onboarding-cancel-e2e-");
  const folder = join(other.work, "photos");
  makePhotos(folder, FIRST_BATCH + 44);
  for (const name of readdirSync(folder)) addExif(join(folder, name), { taken: "2021:05:01 10:00:00", lat: 39.9042, lon: 116.4074 });
  other.env.TAVRIN_TEST_VOLUME_BASES = `${media}:shared=${mnt}`;
  other.env.TAVRIN_TEST_SCAN_DELAY_MS = "600000";
  other.env.TAVRIN_TEST_SCAN_DELAY_AFTER = "1";
  const server = await serve(exe, other.env, { args: [`--dialog-answer=${folder}`] });
  const { page, problems } = await openOnboarding(server, other.work);
  await page.getByRole("button", { name: "选择其他文件夹…" }).click();
  // The first batch read (the count of files found may still be on its way).
  await waitForText(page, '[data-testid="scan-count"]', new RegExp(`^${FIRST_BATCH} / \\d+$`));
  await page.getByRole("button", { name: "取消扫描" }).click();
  await page.waitForSelector('[data-testid="home"]');
  await waitInPage(page, "the sidebar to count the photos read", (n) => {
    const entry = [...document.querySelectorAll(".sidebar .side-row")].find((r) => r.querySelector(".side-label")?.textContent === "所有项目");
    return entry?.querySelector(".side-count")?.textContent === String(n);
  }, FIRST_BATCH);
  // Their place is named, as at the end of a scan that ran through.
  await page.locator(".sidebar .side-row", { hasText: "按地点" }).click();
  const beijing = page.locator(".sidebar .side-row", { hasText: "北京" });
  await beijing.waitFor();
  check((await beijing.innerText()).replace(/\D+/g, "") === String(FIRST_BATCH), `the places panel: ${await beijing.innerText()}`);
  check((await invoke(page, "library_issues")).gpsWithoutPlace === 0, "photos read keep a position without a place");
  await checkTextFits(page, "the library after a cancelled first scan");
  await screenshots(page, shots, "onboarding-cancelled");
  await englishScreenshots(page, shots, "onboarding-cancelled", undefined, {
    before: async () => {
      await page.locator(".sidebar .side-row", { hasText: "Beijing" }).waitFor();
      await checkTextFits(page, "onboarding-cancelled in English");
    },
  });
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);
  await stopServe(server);
}

async function main() {
  makeFolders();
  await disksAndFirstScan();
  await scanningPictures();
  await readingPictures();
  await wordsOnTheWay();
  await cancelledFirstScan();
  console.log(`onboarding offers the user's disks and says the scan runs; screenshots in ${shots}`);
}

await runTest(main);
