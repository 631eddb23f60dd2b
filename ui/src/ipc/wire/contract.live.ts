// @vitest-environment node
// The wire against the live program: starts `tavrin --serve` (TAVRIN_EXE) on a
// temporary library of a few made photos, scans it, then calls every command of
// the command table with valid arguments (the writes on that library) and holds
// each answer to its wire type. A command of the table without a wire entry, or
// one this test does not call, fails it too.
//
//   TAVRIN_EXE=<tavrin> npx vitest run --config vitest.contract.config.ts

import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { homeEnvAt, libraryDb, sql, startServe, waitForExit, type Served } from "../../../e2e/harness.mjs";
import { makeClip, makePhoto, PLACES_AND_NOWHERE } from "../../../e2e/photos.mjs";
import { validate, type Issue } from "../schema";
import { readCommandTable } from "./commandTable";
import { commandNames, type CommandName } from "./args.gen";
import { errorAnswer, results } from "./results";

const exe = process.env.TAVRIN_EXE;
const tableSource = readFileSync(join(__dirname, "../../../../src/commands/table.cpp"), "utf8");

type Envelope = { ok: true; result: unknown } | { ok: false; error: unknown };

/** What a call answered: kept for the checks and for the arguments of later calls. */
type Answered = { command: CommandName; args: object; envelope: Envelope };

let work = "";
let server: Served | null = null;
let stub: Server | null = null;
let origin = "";
let cookie = "";
const answered: Answered[] = [];

// Every request on a connection of its own. A connection kept open between two
// requests is closed by the program once it has stood idle for its few seconds;
// on a loaded machine this process can send its next request only as that
// happens, and the request is lost unanswered ("other side closed").
const OWN_CONNECTION = { Connection: "close" };

async function post(command: string, args: object): Promise<Envelope> {
  const response = await fetch(`${origin}/ipc/${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Cookie: cookie, ...OWN_CONNECTION },
    body: JSON.stringify(args),
  });
  if (!response.ok) throw new Error(`${command}: HTTP ${response.status}\n${server?.output().slice(-2000)}`);
  return (await response.json()) as Envelope;
}

/** Calls `command`, records the answer and gives its result (null after a refusal). */
async function call(command: CommandName, args: object = {}): Promise<unknown> {
  const envelope = await post(command, args);
  answered.push({ command, args, envelope });
  return envelope.ok ? envelope.result : null;
}

/** Calls `command` and gives its result; a refusal fails the test at once. */
async function must<T = unknown>(command: CommandName, args: object = {}): Promise<T> {
  const envelope = await post(command, args);
  answered.push({ command, args, envelope });
  if (!envelope.ok) throw new Error(`${command} ${JSON.stringify(args)} refused: ${JSON.stringify(envelope.error)}`);
  return envelope.result as T;
}

/** Polls a status command until `done` holds for its answer (a wait for a state). */
async function until(command: CommandName, done: (answer: never) => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 60000;
  for (;;) {
    if (done((await must(command)) as never)) return;
    if (Date.now() > deadline) throw new Error(`no ${what} within a minute\n${server?.output().slice(-2000)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const channel = (id: number) => ({ channelId: id });

const OLD_RELEASE = JSON.stringify({
  version: "0.0.1",
  publishedAt: "2020-01-01",
  size: 1000,
  notes: [{ title: "Fixes", items: ["one"] }],
  update: null,
});

function writeFixture(photos: string) {
  mkdirSync(join(photos, "trip"), { recursive: true });
  PLACES_AND_NOWHERE.forEach((p, seed) => makePhoto(join(photos, "trip", p.name), { ...p, seed }));
  // A byte-identical copy: a group of duplicates.
  copyFileSync(join(photos, "trip", "paris.jpg"), join(photos, "paris copy.jpg"));
  makePhoto(join(photos, "undated.jpg"), { seed: 9 });
  makeClip(join(photos, "clip.mp4"), { seconds: 1 });
}

beforeAll(async () => {
  if (!exe) throw new Error("TAVRIN_EXE names the program under test");
  work = mkdtempSync(join(tmpdir(), "tavrin-wire-"));
  const env = homeEnvAt(join(work, "home"));
  // Openers and the file manager are stand-ins that succeed: nothing is opened.
  const bin = join(work, "bin");
  mkdirSync(bin);
  for (const name of ["xdg-open", "gdbus", "gio"]) {
    writeFileSync(join(bin, name), "#!/bin/sh\nexit 0\n");
    chmodSync(join(bin, name), 0o755);
  }
  env.PATH = `${bin}:${env.PATH}`;
  // The report and update services: a loopback stub that takes any report and
  // knows only a release older than the program.
  stub = await new Promise<Server>((done) => {
    const s = createServer((req, res) => {
      req.resume();
      req.on("end", () => {
        if (req.url?.startsWith("/d")) res.writeHead(200, { "Content-Type": "application/json" }).end("{}");
        else if (req.url?.startsWith("/u/latest")) res.writeHead(200, { "Content-Type": "application/json" }).end(OLD_RELEASE);
        else res.writeHead(404, { "Content-Type": "text/plain" }).end("not here");
      });
    });
    s.listen(0, "127.0.0.1", () => done(s));
  });
  const address = stub.address();
  const port = typeof address === "object" && address ? address.port : 0;
  env.TAVRIN_DIAGNOSTICS_API = `http://127.0.0.1:${port}/d`;
  env.TAVRIN_UPDATE_API = `http://127.0.0.1:${port}/u`;
  writeFixture(join(env.HOME, "Photos"));

  server = startServe(exe, env);
  const url = await server.url;
  origin = new URL(url).origin;
  const page = await fetch(url, { headers: OWN_CONNECTION });
  cookie = (page.headers.get("set-cookie") ?? "").split(";")[0];
  await page.arrayBuffer();
  try {
    await drive(env);
  } finally {
    if (process.env.WIRE_DUMP) writeFileSync(process.env.WIRE_DUMP, JSON.stringify(answered, null, 1));
  }
}, 180000);

afterAll(async () => {
  if (server && server.child.exitCode === null && server.child.signalCode === null) {
    server.child.kill("SIGTERM");
    await waitForExit(server.child, 30000);
  }
  stub?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// ---------------------------------------------------------------------------
// Every command, in an order where each finds what it needs on the library

type Row = { id: number; path: string; filename: string; mtime: number };

async function drive(env: NodeJS.ProcessEnv) {
  const photos = join(env.HOME ?? "", "Photos");
  await must("app_info");
  await must("settings_get");
  await must("settings_patch", { patch: { "browse.sort": "name" } });
  await must("settings_reset", { keys: ["browse.sort"] });
  await must("settings_update", { timezoneMode: "auto", cameraTzOffsetMin: null });
  await must("settings_reset_all", { scope: "library" });
  await must("roots_suggest");
  await must("roots_discover");
  await must("roots_discover_cancel");
  await must("roots_list");
  const root = await must<{ id: number }>("roots_add", { path: photos });
  await must("roots_list");
  await must("scan_start", { channel: channel(1) });
  await until("scan_status", (s: { running?: boolean }) => !s.running, "end of the first scan");
  await must("scan_cancel");
  await must("scan_status");

  await must("library_stats");
  await must("assets_query", { cursor: null, limit: 50 });
  await must("home_summary");
  await must("library_issues");
  await must("time_tree");
  await must("assets_cameras");
  const all = { kind: "all" };
  const request = { scope: all, sort: "captured", direction: "desc", cursor: null, limit: 50, search: null, filters: null };
  const page = await must<{ rows: Row[] }>("assets_browse", { request });
  const rows = page.rows;
  const byName = (name: string) => {
    const row = rows.find((r) => r.filename === name);
    if (!row) throw new Error(`${name} not browsed: ${rows.map((r) => r.filename).join(", ")}`);
    return row;
  };
  const paris = byName("paris.jpg");
  const beijing = byName("beijing.jpg");
  const sydney = byName("sydney.jpg");
  const nowhere = byName("nowhere.jpg");
  const undated = byName("undated.jpg");
  const clip = byName("clip.mp4");
  await must("assets_browse", { request: { ...request, limit: 2, group: "month" } });
  await must("assets_ids", { request, limit: 10 });
  const world = [-90, -180, 90, 180];
  const map = await must<{ clusters: { cellLat: number; cellLon: number }[] }>("assets_map", { request, precision: 1, bounds: world });
  await must("assets_map", { request, precision: 0.5, bounds: null });
  const cell = map.clusters[0];
  await must("assets_map_cluster", { request, precision: 1, cellLat: cell?.cellLat ?? 0, cellLon: cell?.cellLon ?? 0, limit: 10 });
  await must("folders_children", { rootId: root.id, parentPath: null });
  await must("folders_children", { rootId: root.id, parentPath: join(photos, "trip") });
  await must("assets_details", { assetIds: [paris.id, clip.id] });
  await must("asset_get", { assetId: paris.id });
  await must("asset_get", { assetId: clip.id });
  await must("assets_date_suggestions", { assetIds: [undated.id] });
  await must("thumb_prefetch", { assetIds: [paris.id] });
  await must("places_refresh");
  await until("scan_status", (s: { running?: boolean }) => !s.running, "places named");
  await must("home_places");
  await must("places_english_names");
  await must("metadata_geocode_places", { assetIds: null, limit: 10 });

  // Review marks and favourites
  await must("assets_set_favorite", { assetIds: [paris.id], favorite: true });
  await must("assets_set_cull", { assetIds: [beijing.id], state: "keep" });
  await must("cull_stats", { scope: all, filters: null, search: null });
  await must("cull_stats", {});
  await must("cull_clear", { scope: all, filters: null, search: null });

  // Capture times and places, and their undo
  const dates = await must<{ batchId: string }>("metadata_apply_dates", {
    changes: [{ assetId: undated.id, capturedAtLocal: 1700000000, source: "user_override" }],
  });
  // Another picture carrying the date written, put under the photo's name:
  // its undo waits for the user's word, listed with what was written, and is
  // given back on it.
  makePhoto(join(photos, "undated.jpg"), { seed: 12, taken: "2023:11:14 22:13:20" });
  const waited = await must<{ waiting: { reason: string }[] }>("metadata_undo", { batchId: dates.batchId });
  if (waited.waiting[0]?.reason !== "changed") throw new Error(`the undo did not wait for the word: ${JSON.stringify(waited)}`);
  await must("metadata_undo_waiting");
  await must("metadata_undo", { batchId: dates.batchId, confirm: "all" });
  const places = await must<{ batchId: string }>("metadata_apply_places", { assetIds: [undated.id], place: "Paris" });
  await must("metadata_undo", { batchId: places.batchId });

  // Edits: kept as a recipe, undone, reset, and written into the file
  const recipe = { rotation: 90, crop: null };
  await must("edit_get", { assetId: sydney.id });
  await must("edit_save", { assetId: sydney.id, recipe });
  await must("edit_undo", { assetId: sydney.id });
  await must("edit_save_many", { assetIds: [sydney.id, nowhere.id], recipe });
  await must("edit_undo_many", { assetIds: [sydney.id, nowhere.id] });
  await must("edit_save", { assetId: sydney.id, recipe });
  await must("edit_reset", { assetId: sydney.id });
  await must("edit_apply", { assetId: sydney.id, recipe });
  await must("edit_apply_many", { assetIds: [nowhere.id], recipe: { rotation: 180, crop: { x: 0.1, y: 0.1, width: 0.8, height: 0.8 } } });

  // Organizing: a rename plan run and undone, the session's undo
  const scope = { kind: "assets", ids: [beijing.id] };
  await must("organize_profile", { scope, destinationRoot: null });
  await must("assets_groups", { kind: "day", limit: 10 });
  await must("assets_groups", { kind: "place", limit: 10 });
  await must("assets_scope_summary", { scope });
  await must("scope_asset_ids", { scope, limit: 10 });
  const plan = {
    kind: "rename", scope, template: "{seq}_wire", destinationRoot: null, grouping: "none", renameOverrides: null,
  };
  await must("plan_preview", { request: plan });
  // Narrowed: the matching items and their count and folders beside the plan's own keys.
  await must("plan_preview", { request: plan, filter: "already", search: "wire" });
  const created = await must<{ id: number }>("plan_create", { request: plan, sessionId: "wire-session" });
  await must("plan_confirm", { planId: created.id });
  await must("plan_execute", { channel: channel(2), planId: created.id });
  await until("plan_busy", (b: boolean | { busy?: boolean }) => !(typeof b === "boolean" ? b : b.busy), "the plan to run");
  await must("plans_recent", { limit: 10 });
  await must("plan_undo", { channel: channel(3), planId: created.id });
  await until("plan_busy", (b: boolean | { busy?: boolean }) => !(typeof b === "boolean" ? b : b.busy), "the undo to run");
  await must("plans_undo_session", { channel: channel(4), sessionId: "wire-session" });
  await until("plan_busy", (b: boolean | { busy?: boolean }) => !(typeof b === "boolean" ? b : b.busy), "the session undo to run");
  await must("plan_cancel");
  await must("plan_busy");

  // Folders and destinations
  const target = join(env.HOME ?? "", "Sorted");
  mkdirSync(target, { recursive: true });
  await must("destinations_list");
  await must("destinations_inspect", { paths: [target, join(work, "absent")] });
  await must("destinations_browse", { path: target, includeEmpty: true });
  await must("destinations_pin", { path: target, label: "Sorted" });
  await must("folders_create", { parent: target, name: "New" });
  await must("destinations_list");
  await must("destinations_browse", { path: photos, includeEmpty: false });
  await must("destinations_unpin", { path: target });
  await must("folders_rename_preview", { path: join(photos, "trip"), name: "journey" });
  const renamed = await must<{ id: number }>("folders_rename", { path: join(photos, "trip"), name: "journey" });
  await must("folders_rename_undo", { id: renamed.id });

  // Duplicates: the copy of paris.jpg
  await must("dedupe_status");
  await must("dedupe_analyze", { channel: channel(5) });
  await until("dedupe_status", (s: { running?: boolean }) => !s.running, "the duplicate analysis");
  await must("dedupe_cancel");
  const groups = await must<{ groups?: { key?: string; groupKey?: string }[] } | { key?: string; groupKey?: string }[]>("dedupe_groups", { threshold: 10 });
  const list = Array.isArray(groups) ? groups : (groups.groups ?? []);
  const groupKey = list[0]?.key ?? list[0]?.groupKey ?? "";
  await must("dedupe_ignore", { groupKey });
  await must("dedupe_unignore", { groupKey });
  const copy = rows.find((r) => r.filename === "paris copy.jpg");
  await must("dedupe_trash_preview", { assetIds: [copy?.id ?? 0] });
  const dedupeTrash = await must<{ batchId?: number }>("dedupe_trash", { assetIds: [copy?.id ?? 0] });
  await must("dedupe_trash_recent", { limit: 5 });
  await must("dedupe_trash_undo", { batchId: dedupeTrash.batchId, channel: channel(9) });

  // The Trash
  await must("trash_preview", { assetIds: [clip.id] });
  const trashed = await must<{ batchId?: number }>("trash_assets", { assetIds: [clip.id] });
  await must("trash_undo", { batchId: trashed.batchId, channel: channel(10) });

  // Faces and people, on face rows written into the library
  sql(
    libraryDb(env),
    `INSERT INTO faces (id, asset_id, bbox_json, embedding, quality, person_id, model, model_version, created_at) VALUES
       (1, ${paris.id}, '{"x":0.1,"y":0.2,"width":0.25,"height":0.3}', x'0000803f', 0.9, NULL, 'opencv_sface_2021dec', 1, 1),
       (2, ${paris.id}, '{"x":0.5,"y":0.2,"width":0.25,"height":0.3}', x'0000803f', 0.9, NULL, 'opencv_sface_2021dec', 1, 1),
       (3, ${beijing.id}, '{"x":0.3,"y":0.2,"width":0.25,"height":0.3}', x'0000803f', 0.9, NULL, 'opencv_sface_2021dec', 1, 1),
       (4, ${sydney.id}, '{"x":0.3,"y":0.2,"width":0.25,"height":0.3}', x'0000803f', 0.9, NULL, 'opencv_sface_2021dec', 1, 1);`,
  );
  await must("faces_status");
  await must("faces_stats");
  await must("faces_cancel");
  await must("unassigned_faces_page", { cursor: null, limit: 10 });
  const alice = await must<{ personId?: number; id?: number }>("person_create", { name: "Alice", faceIds: [1] });
  const aliceId = alice.personId ?? alice.id ?? 0;
  const bob = await must<{ personId?: number; id?: number }>("person_create", { name: null, faceIds: [3] });
  const bobId = bob.personId ?? bob.id ?? 0;
  await must("faces_assign", { personId: aliceId, faceIds: [2] });
  await must("faces_for_asset", { assetId: paris.id });
  await must("persons_page", { request: { cursor: null, search: null, limit: 10 } });
  await must("person_faces_page", { personId: aliceId, cursor: null, limit: 10 });
  await must("person_rename", { personId: bobId, name: "Bob" });
  const split = await must<{ journalId?: number }>("person_split", { personId: aliceId, faceIds: [2], name: "Cara" });
  await must("person_undo", { journalId: split.journalId });
  await must("person_faces_remove", { personId: aliceId, faceIds: [2] });
  await must("person_merge", { targetId: aliceId, sourceIds: [bobId] });
  await must("person_delete", { personId: aliceId });
  await must("faces_reset");
  // No face model is installed here: the run is refused.
  await call("faces_index_start", { channel: channel(6), force: false });

  await driveTheRest(photos, undated.id, root.id);
}

/** Themes, diagnostics, updates and the opening of things, then the sources last. */
async function driveTheRest(photos: string, undatedId: number, rootId: number) {
  // Themes and the visual search, without their model
  await must("theme_status");
  await must("theme_counts");
  await call("theme_index_start", { channel: channel(7), force: false });
  await must("theme_index_cancel");
  await must("theme_clear");
  await must("semantic_status");
  await call("assets_search_semantic", { query: "beach", request: { scope: { kind: "all" }, cursor: null, limit: 10, filters: null } });

  // Diagnostics, to the stub service
  await must("diagnostics_record", { events: [{ kind: "action", payload: { command: "app_info", ok: true, ms: 1 } }] });
  const report = await must<{ reportId: string; json: string }>("diagnostics_preview");
  await must("diagnostics_save", { reportId: null, json: null, email: null, note: null });
  await must("diagnostics_send", { reportId: report.reportId, json: report.json, email: null, note: "wire" });
  await must("diagnostics_history");

  // Updates, from a service that knows none
  await must("update_status");
  await must("update_check", { manual: true, lang: "en" });
  await call("update_download", { channel: channel(8) });
  await must("update_cancel");
  await call("update_install");
  await must("update_local_state");

  // Opening things outside (stand-ins here)
  await must("app_open_website", { page: "download", lang: "en" });
  await must("reveal_path", { path: join(photos, "undated.jpg") });
  await must("asset_open_external", { assetId: undatedId });

  // The library's sources, last
  await must("detached_marks_stats");
  await must("detached_marks_clear");
  await must("roots_remove", { id: rootId });
  await must("app_quit");
}

// ---------------------------------------------------------------------------
// The checks

/** Commands that cannot succeed on this machine (no model, no update to have):
 * their refusal is checked as an error answer. */
const REFUSED_HERE: ReadonlySet<CommandName> = new Set([
  "theme_index_start",
  "assets_search_semantic",
  "update_download",
  "update_install",
]);

describe("the wire", () => {
  it("has an entry for every command of the back end's table", () => {
    const table = readCommandTable(tableSource).map((c) => c.name);
    expect([...commandNames].sort()).toEqual([...table].sort());
    expect(Object.keys(results).sort()).toEqual([...table].sort());
  });

  it("called every command", () => {
    const called = new Set(answered.map((a) => a.command));
    expect(commandNames.filter((c) => !called.has(c))).toEqual([]);
  });

  it("was answered as the wire says by every command", () => {
    const problems: string[] = [];
    for (const { command, args, envelope } of answered) {
      const at = `${command} ${JSON.stringify(args).slice(0, 120)}`;
      let issues: Issue[];
      if (envelope.ok) issues = validate(results[command], envelope.result);
      else if (REFUSED_HERE.has(command)) issues = validate(errorAnswer, envelope.error);
      else {
        problems.push(`${at}: refused ${JSON.stringify(envelope.error)}`);
        continue;
      }
      for (const i of issues.slice(0, 8)) problems.push(`${at}: ${i.path} ${i.message}`);
    }
    expect(problems).toEqual([]);
  });
});
