import { describe, expect, it } from "vitest";
import {
  barMode,
  barTone,
  badgeCount,
  buildTargets,
  groupTargets,
  idsToQueue,
  makeTarget,
  newJob,
  nextTileSize,
  pathsToInspect,
  preflightLine,
  queueView,
  readTileSize,
  sessionMovedCount,
  summaryShort,
  targetForSlot,
  unavailableReason,
  type DestinationInfo,
  type FolderChild,
  type FreeTarget,
  type MoveJob,
  type MovePlan,
  type PlanSummary,
} from "./model";

const info = (path: string, extra: Partial<DestinationInfo> = {}): DestinationInfo => ({
  path,
  name: path.split("/").pop(),
  writable: true,
  online: true,
  freeBytes: 1000,
  assetCount: 3,
  pinned: false,
  recent: false,
  ...extra,
});
const child = (path: string, extra: Partial<FolderChild> = {}): FolderChild => ({
  path,
  name: path.split("/").pop()!,
  count: 1,
  offline: false,
  ...extra,
});

describe("free targets", () => {
  it.each([
    ["inspected record wins", "/a/x", info("/a/x", { name: "X", assetCount: 7 }), child("/a/x", { count: 2 }),
      { name: "X", count: 7, online: true, writable: true, group: "folder", child: true }],
    ["child without a record is online unless offline", "/a/x", null, child("/a/x", { count: 2 }),
      { name: "x", count: 2, online: true, writable: true, group: "folder" }],
    ["offline child without a record", "/a/x", null, child("/a/x", { offline: true }),
      { online: false, group: "folder" }],
    ["a listed path without anything is offline", "/b/y", null, null,
      { name: "y", count: null, online: false, pinned: false, group: "recent" }],
    ["pinned listed target", "/b/y", info("/b/y", { pinned: true }), null, { group: "pinned", pinned: true }],
    ["a pinned child stays in the folder group", "/a/x", info("/a/x", { pinned: true }), child("/a/x"),
      { group: "folder", pinned: true }],
    ["unreported writability counts as writable", "/b/y", { path: "/b/y", online: true }, null,
      { writable: true, freeBytes: null, count: null }],
  ] as const)("%s", (_, path, record, c, expected) => {
    expect(makeTarget(path, record as DestinationInfo | null, c as FolderChild | null)).toMatchObject(expected);
  });

  it("takes twelve children, then the listed targets that are not children, each once", () => {
    const children = Array.from({ length: 14 }, (_, i) => child(`/src/c${String(i).padStart(2, "0")}`));
    const listed = [info("/src/c13", { pinned: true }), info("/p/pin", { pinned: true }), info("/r/used", { recent: true })];
    const paths = pathsToInspect(children, listed);
    expect(paths).toHaveLength(16);
    // The back end answers each requested path with its canonical form.
    const inspected = paths.map((p) => info(p.replace("/p/", "/P/"), { pinned: p === "/p/pin", recent: p === "/r/used" }));
    const targets = buildTargets(children, listed, paths, inspected);
    expect(targets.map((t) => t.path)).toEqual([...children.slice(0, 12).map((c) => c.path), "/p/pin", "/r/used"]);
    expect(targets.slice(-2).map((t) => t.group)).toEqual(["pinned", "recent"]);
  });

  it("falls back to the listed record when the inspection left a path out", () => {
    const listed = [info("/p/pin", { pinned: true, freeBytes: 5 })];
    const [t] = buildTargets([], listed, ["/p/pin"], []);
    expect(t).toMatchObject({ path: "/p/pin", group: "pinned", freeBytes: 5, online: true });
  });

  it.each([
    [{ online: false, writable: true }, "offline"],
    [{ online: false, writable: false }, "offline"],
    [{ online: true, writable: false }, "readonly"],
    [{ online: true, writable: true }, null],
  ])("unavailable %o → %s", (t, reason) => {
    expect(unavailableReason(t)).toBe(reason);
  });
});

describe("groups and slots", () => {
  const t = (path: string, group: FreeTarget["group"]): FreeTarget => ({
    ...makeTarget(path, info(path, { pinned: group === "pinned" }), group === "folder" ? child(path) : null),
  });

  it("numbers ten targets across folder, pinned, recent; the tenth has no slot", () => {
    // Given out of group order: the groups put them back in order.
    const targets = [
      t("/r/1", "recent"), t("/r/2", "recent"),
      t("/p/1", "pinned"),
      ...Array.from({ length: 6 }, (_, i) => t(`/s/${i}`, "folder")),
      t("/r/3", "recent"),
    ];
    const sections = groupTargets(targets);
    expect(sections.map((s) => [s.group, s.items.length])).toEqual([["folder", 6], ["pinned", 1], ["recent", 3]]);
    expect(sections.flatMap((s) => s.items.map((i) => i.slot))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, null]);
    expect(targetForSlot(sections, 7)?.path).toBe("/p/1");
    expect(targetForSlot(sections, 9)?.path).toBe("/r/2");
    expect(targetForSlot(sections, 1)?.path).toBe("/s/0");
  });

  it("leaves empty groups out and finds no target for an unused slot", () => {
    const sections = groupTargets([t("/p/1", "pinned")]);
    expect(sections.map((s) => s.labelKey)).toEqual(["workbench.free.groupPinned"]);
    expect(targetForSlot(sections, 2)).toBeNull();
  });
});

describe("preflight line", () => {
  const summary = (s: Partial<PlanSummary>): PlanSummary => ({
    count: 3, conflicts: 0, bytes: 300, copying: 0, bytesNeeded: 0, freeBytes: 1 << 30, already: 0, skipped: 0, unknown: 0, ...s,
  });
  const plan = (s: Partial<PlanSummary>): MovePlan => ({
    id: 1, kind: "move", status: "draft", createdAt: 0, root: null, items: [], itemsTruncated: false, summary: summary(s),
  });

  it.each([
    ["loading without a given plan", { preflightLoading: true }, "正在预检…"],
    ["failed preflight", { preflightError: "目标不是文件夹" }, "预检失败 · 目标不是文件夹"],
    ["a given plan ignores the preflight's state", { plan: plan({}), preflightLoading: true }, "数字键投递，Enter 确认"],
    ["count only when asked", { preflight: plan({}), showCount: true }, "3 张"],
    ["nothing applies: the fallback", { preflight: plan({}), fallback: "/dest" }, "/dest"],
    ["every part", { preflight: plan({ already: 1, skipped: 2, conflicts: 4, bytesNeeded: 2048 }), showCount: true },
      "3 张 · 1 张已在位 · 2 张跳过 · 4 个同名将编号 · 跨卷 2.0 KB"],
    ["short of space", { plan: plan({ bytesNeeded: 4096, freeBytes: 1024 }) }, "跨卷 4.0 KB · 需要 4.0 KB，可用 1.0 KB"],
  ] as const)("%s", (_, input, expected) => {
    expect(preflightLine(input)).toBe(expected);
  });

  it.each([
    [{ bytesNeeded: 10, freeBytes: 9 }, true],
    [{ bytesNeeded: 10, freeBytes: 10 }, false],
    [{ bytesNeeded: 10, freeBytes: null }, false],
  ])("short %o → %s", (s, short) => {
    expect(summaryShort(summary(s))).toBe(short);
  });
});

describe("move jobs", () => {
  const job = (id: string, ids: number[], patch: Partial<MoveJob> = {}): MoveJob => ({
    ...newJob(id, ids, { path: "/d", name: "d" }),
    ...patch,
  });

  it("queues unique positive ids that are not queued or running", () => {
    const jobs = [
      job("drop-1", [1, 2], { status: "running" }),
      job("drop-2", [3], { status: "queued" }),
      job("drop-3", [4], { status: "done", planId: 9 }),
      job("drop-4", [5], { status: "failed" }),
    ];
    expect(idsToQueue(jobs, [5, 5, 0, -1, NaN, 1, 3, 4, 6])).toEqual([5, 4, 6]);
    expect(idsToQueue(jobs, [1, 2, 3])).toEqual([]);
  });

  it("derives the running job, counts, moving ids and the newest finished plan", () => {
    const jobs = [
      job("drop-1", [1], { status: "done", planId: 1, done: 1 }),
      job("drop-2", [2], { status: "cancelled", planId: 2, done: 1 }),
      job("drop-3", [3], { status: "failed" }),
      job("drop-4", [4], { status: "running" }),
      job("drop-5", [5, 6], { status: "queued" }),
      job("drop-6", [7], { status: "queued" }),
    ];
    const v = queueView(jobs);
    expect(v.activeJob?.id).toBe("drop-4");
    expect([v.pendingCount, v.failedCount]).toEqual([2, 1]);
    expect([...v.movingIds].sort()).toEqual([4, 5, 6, 7]);
    expect(v.lastDone?.id).toBe("drop-2");
    expect(queueView([job("drop-1", [1], { status: "done" })]).lastDone).toBeNull();
  });

  it("counts moved photos of finished plans that were not undone", () => {
    const jobs = [
      job("drop-1", [1, 2], { status: "done", planId: 1, done: 2 }),
      job("drop-2", [3, 4, 5], { status: "cancelled", planId: 2, done: 1 }),
      job("drop-3", [6], { status: "failed", done: 0 }),
    ];
    expect(sessionMovedCount(jobs, new Set())).toBe(3);
    expect(sessionMovedCount(jobs, new Set([1]))).toBe(1);
  });
});

describe("tile size and bar", () => {
  it.each([
    [null, 112], ["112", 112], ["148", 148], ["196", 196], ["150", 112], ["148.0", 112], ["abc", 112],
  ])("stored %s reads as %i", (stored, size) => {
    expect(readTileSize(stored)).toBe(size);
  });

  it("cycles 112 → 148 → 196 → 112", () => {
    expect([112, 148, 196].map(nextTileSize)).toEqual([148, 196, 112]);
  });

  it.each([
    [{ pending: true, dragging: true, running: true }, "pending"],
    [{ pending: false, dragging: true, running: true }, "drag"],
    [{ pending: false, dragging: false, running: true }, "running"],
    [{ pending: false, dragging: false, running: false }, "idle"],
  ])("bar state of %o is %s", (s, mode) => {
    expect(barMode(s)).toBe(mode);
  });

  it.each([
    ["pending", true, false, "danger"],
    ["pending", false, true, "primary"],
    ["drag", false, true, "danger"],
    ["running", true, true, "primary"],
    ["idle", true, true, "plain"],
  ] as const)("%s short pending %s hover %s is %s", (mode, pendingShort, hoverShort, tone) => {
    expect(barTone(mode, { pendingShort, hoverShort })).toBe(tone);
  });

  it("caps badges at 99+", () => {
    expect([badgeCount(99), badgeCount(100)]).toEqual(["99", "99+"]);
  });
});
