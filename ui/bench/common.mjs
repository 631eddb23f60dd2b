// Pieces the page benchmarks share: the kept home folder of a run, a command
// sent from inside the page (the browser tests' own, so it carries the page's
// token and origin) and the one-time scan of a kept library.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { homeEnvAt, invoke } from "../e2e/harness.mjs";

export { invoke };

// The environment of a `tavrin --serve` whose home and XDG folders lie in
// `state`/home, kept between runs.
export function homeEnv(state) {
  return homeEnvAt(join(state, "home"));
}

// Scans the library into the kept state folder once; a marker file says it is done.
export async function ensureScanned(page, state, library) {
  const marker = join(state, "scanned");
  if (existsSync(marker)) return;
  const roots = await invoke(page, "roots_list");
  if (!roots.some((r) => r.path === library)) await invoke(page, "roots_add", { path: library });
  const started = Date.now();
  await invoke(page, "scan_start", { channel: { channelId: 77 } });
  while ((await invoke(page, "scan_status")).running) await page.waitForTimeout(1000);
  const stats = await invoke(page, "library_stats");
  console.log(`scanned ${stats.total} assets in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  writeFileSync(marker, "");
}
