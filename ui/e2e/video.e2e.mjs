// Browser test of video playback through the bridge: generates a short MP4 in a
// private library folder, starts `tavrin --serve` with private folders, adds the
// folder and scans it through the page's own commands, then plays /video/<id> in
// a <video> element of the page in Debian's Chromium (headless) and expects the
// playback position to advance without a media error.
//
//   node e2e/video.e2e.mjs <path to tavrin>

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  CHROMIUM_ARGS, check, fail, indexFolder, invoke, launchBrowser, privateHome, runTest, serve, stopServe, testArgs,
} from "./harness.mjs";
import { makeClip } from "./photos.mjs";

const { exe } = testArgs("video.e2e.mjs");

const BROWSER_ARGS = [...CHROMIUM_ARGS, "--autoplay-policy=no-user-gesture-required"];

const { work, env } = privateHome("tavrin-video-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });

// Runs in the page: plays /video/<id> muted and waits until the position passes
// 0.5 s. Answers {currentTime, duration} or {error}.
async function playVideo(id) {
  const video = document.createElement("video");
  video.muted = true;
  video.autoplay = true;
  video.setAttribute("data-testid", "video");
  video.src = `/video/${id}`;
  document.body.appendChild(video);
  return await new Promise((resolve) => {
    // As long as the harness waits for any state.
    const timer = setTimeout(
      () => resolve({ error: `no progress within 60 s (at ${video.currentTime} s)` }),
      60000,
    );
    video.addEventListener("error", () => {
      clearTimeout(timer);
      resolve({ error: `media error ${video.error?.code}: ${video.error?.message}` });
    });
    video.addEventListener("timeupdate", () => {
      if (video.currentTime > 0.5) {
        clearTimeout(timer);
        resolve({ currentTime: video.currentTime, duration: video.duration });
      }
    });
    video.play().catch((e) => {
      clearTimeout(timer);
      resolve({ error: `play() refused: ${e}` });
    });
  });
}

async function main() {
  // 3 s so that playback has room to advance.
  makeClip(join(library, "clip.mp4"), { seconds: 3, audio: true });
  const server = await serve(exe, env);
  const { context, page, problems } = await launchBrowser(chromium, work, BROWSER_ARGS);
  const ignored = (u) => new URL(u).pathname === "/favicon.ico";
  const videoAnswers = [];
  page.on("response", (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith("/video/"))
      videoAnswers.push({ status: r.status(), type: r.headers()["content-type"] });
    else if (r.status() >= 400 && !ignored(r.url())) problems.push(`${r.status()} for ${r.url()}`);
  });

  const response = await page.goto(server.url);
  check(response && response.status() === 200, `the page answered ${response?.status()}`);

  const progress = await indexFolder(page, library);
  const rows = (await invoke(page, "assets_query", { limit: 10 })).rows;
  const video = rows.find((r) => r.kind === "video");
  check(video, () => `no video indexed: ${JSON.stringify({ progress, rows })}`);

  const started = Date.now();
  const played = await page.evaluate(playVideo, video.id);
  if (played.error) fail(`/video/${video.id}: ${played.error}; answers ${JSON.stringify(videoAnswers)}`);
  check(played.duration > 2.5 && played.duration < 3.5, `unexpected duration ${played.duration}`);
  check(videoAnswers.length > 0, "the browser never asked /video/");
  for (const a of videoAnswers) {
    check(a.status === 206 || a.status === 200, `/video/ answered ${a.status}`);
    check(a.type === "video/mp4", `/video/ answered type ${a.type}`);
  }
  check(problems.length === 0, () => `the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  await stopServe(server);
  console.log(
    `the page played /video/${video.id} to ${played.currentTime.toFixed(2)} s ` +
      `in ${Date.now() - started} ms (${videoAnswers.map((a) => a.status).join(",")})`,
  );
}

await runTest(main);
