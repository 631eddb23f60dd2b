// Browser test of video playback through the bridge: generates a short MP4 in a
// private library folder, starts `tavrin --serve` with private folders, adds the
// folder and scans it through the page's own commands, then plays /video/<id> in
// a <video> element of the page in Debian's Chromium (headless) and expects the
// playback position to advance without a media error.
//
//   node e2e/video.e2e.mjs <path to tavrin>

import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { CHROMIUM_ARGS, launchBrowser, privateHome, runTest, startServe, testArgs, waitForExit } from "./harness.mjs";

const { exe } = testArgs("video.e2e.mjs", { screenshots: false });

const BROWSER_ARGS = [...CHROMIUM_ARGS, "--autoplay-policy=no-user-gesture-required"];

const { work, env } = privateHome("tavrin-video-e2e-");
const library = join(work, "library");
mkdirSync(library, { recursive: true });

let app;
let context;
let served;

function fail(message) {
  throw new Error(`${message}\n--- tavrin output ---\n${served ? served.output() : ""}`);
}

// A camera-like clip: H.264 (yuv420p) and AAC in MP4 with the index up front,
// as phones write them; 3 s so that playback has room to advance.
function makeClip(path) {
  const r = spawnSync(
    "ffmpeg",
    [
      "-nostdin", "-v", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart",
      path,
    ],
    { encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr || r.error}`);
}

// Runs in the page: adds the folder, scans it and waits for `scan://done` on the
// event stream, then finds the clip in the gallery. Answers {id} or {error}.
async function indexLibrary(folder) {
  async function invoke(command, args) {
    const response = await fetch(`/ipc/${command}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
      credentials: "same-origin",
    });
    const envelope = await response.json();
    if (!envelope.ok) throw new Error(`${command}: ${JSON.stringify(envelope.error)}`);
    return envelope.result;
  }
  const events = new EventSource("/events");
  try {
    await new Promise((resolve, reject) => {
      events.addEventListener("open", resolve, { once: true });
      setTimeout(() => reject(new Error("the event stream did not open")), 10000);
    });
    const done = new Promise((resolve, reject) => {
      events.addEventListener("app", (e) => {
        const message = JSON.parse(e.data);
        if (message.event === "scan://done") resolve(message.payload);
      });
      setTimeout(() => reject(new Error("no scan://done within 20 s")), 20000);
    });
    await invoke("roots_add", { path: folder });
    await invoke("scan_start", { channel: { channelId: 1 } });
    const progress = await done;
    const page = await invoke("assets_query", { limit: 10 });
    const video = page.rows.find((r) => r.kind === "video");
    if (!video) return { error: `no video indexed: ${JSON.stringify({ progress, page })}` };
    return { id: video.id };
  } catch (e) {
    return { error: String(e.message ?? e) };
  } finally {
    events.close();
  }
}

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
    const timer = setTimeout(
      () => resolve({ error: `no progress within 15 s (at ${video.currentTime} s)` }),
      15000,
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
  makeClip(join(library, "clip.mp4"));
  served = startServe(exe, env);
  app = served.child;
  let url;
  try {
    url = await served.url;
  } catch (e) {
    fail(e.message);
  }

  const browser = await launchBrowser(chromium, work, BROWSER_ARGS);
  context = browser.context;
  const page = browser.page;
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  const ignored = (u) => new URL(u).pathname === "/favicon.ico";
  const videoAnswers = [];
  page.on("response", (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith("/video/"))
      videoAnswers.push({ status: r.status(), type: r.headers()["content-type"] });
    else if (r.status() >= 400 && !ignored(r.url())) problems.push(`${r.status()} for ${r.url()}`);
  });

  const response = await page.goto(url);
  if (!response || response.status() !== 200) fail(`the page answered ${response?.status()}`);

  const indexed = await page.evaluate(indexLibrary, library);
  if (indexed.error) fail(indexed.error);

  const started = Date.now();
  const played = await page.evaluate(playVideo, indexed.id);
  if (played.error) fail(`/video/${indexed.id}: ${played.error}; answers ${JSON.stringify(videoAnswers)}`);
  if (!(played.duration > 2.5 && played.duration < 3.5)) fail(`unexpected duration ${played.duration}`);
  if (!videoAnswers.length) fail("the browser never asked /video/");
  for (const a of videoAnswers) {
    if (a.status !== 206 && a.status !== 200) fail(`/video/ answered ${a.status}`);
    if (a.type !== "video/mp4") fail(`/video/ answered type ${a.type}`);
  }
  if (problems.length) fail(`the page reported problems:\n${problems.join("\n")}`);

  await context.close();
  context = undefined;
  app.kill("SIGTERM");
  const end = await waitForExit(app, 30000);
  if (end.code !== 0) fail(`tavrin did not end cleanly (${end.code ?? end.signal})`);
  console.log(
    `the page played /video/${indexed.id} to ${played.currentTime.toFixed(2)} s ` +
      `in ${Date.now() - started} ms (${videoAnswers.map((a) => a.status).join(",")})`,
  );
}

await runTest(main, () => ({ context, child: app, work }));
