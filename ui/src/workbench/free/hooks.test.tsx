import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
const platform = vi.hoisted(() => ({
  invoke: vi.fn<Invoke>(),
  listen: vi.fn(async () => () => {}),
  connectEvents: vi.fn(async () => {}),
  makeChannel: vi.fn(async (onMessage: (m: unknown) => void) => ({ channelId: 1, onMessage })),
  openDialog: vi.fn(async () => null as string[] | null),
}));
vi.mock("../../ipc", () => platform);

import { mount } from "../../testing/mount";
import { useFreeDestinations, type FreeBoardState } from "./useFreeDestinations";
import { useMoveQueue, type ExecutedMove, type MoveQueue } from "./useMoveQueue";
import { buildMoveRequest } from "../../organize/requests";
import type { FreeTarget } from "./model";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const calls = (command: string) => platform.invoke.mock.calls.filter(([c]) => c === command);
const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

// A deferred answer per command call, so a test decides when each step ends.
type Deferred = { resolve: (v: unknown) => void; reject: (e: unknown) => void; args?: Record<string, unknown> };
let waiting: Record<string, Deferred[]>;
function deferCommands(commands: string[], answer: (command: string, args?: Record<string, unknown>) => unknown) {
  platform.invoke.mockImplementation((command, args) => {
    if (!commands.includes(command)) return Promise.resolve(answer(command, args));
    return new Promise((resolve, reject) => (waiting[command] ??= []).push({ resolve, reject, args }));
  });
}
const plan = (id: number, count: number, summary: Record<string, unknown> = {}) => ({
  id,
  kind: "move",
  status: "draft",
  summary: { count, conflicts: 0, bytes: 10, bytesNeeded: 0, freeBytes: 1000, ...summary },
});

beforeEach(() => {
  waiting = {};
  platform.invoke.mockReset();
  platform.openDialog.mockReset();
});
afterEach(() => vi.useRealTimers());

describe("move queue", () => {
  let q: MoveQueue;
  const executed: ExecutedMove[] = [];
  const errors: string[] = [];
  function Host() {
    q = useMoveQueue("s-1", (m) => executed.push(m), (e) => errors.push(e));
    return null;
  }
  beforeEach(() => {
    executed.length = 0;
    errors.length = 0;
  });

  it("runs one plan at a time, oldest first, and counts from the progress channel", async () => {
    let nextPlan = 10;
    deferCommands(["plan_execute"], (command, args) => {
      if (command === "plan_create") return plan(nextPlan++, (args!.request as { scope: { ids: number[] } }).scope.ids.length);
      return null;
    });
    mount(<Host />);
    let first: string | null = null;
    act(() => {
      first = q.enqueue([1, 2, 2, 0], { path: "/d/keep", name: "keep" });
      q.enqueue([2, 3], { path: "/d/other", name: "other" });
    });
    expect(first).toBe("drop-1");
    await flush();
    expect(q.jobs.map((j) => [j.id, j.ids, j.status])).toEqual([
      ["drop-1", [1, 2], "running"],
      ["drop-2", [3], "queued"],
    ]);
    expect(calls("plan_create")[0][1]).toEqual({ request: buildMoveRequest([1, 2], "/d/keep"), sessionId: "s-1" });
    expect(calls("plan_confirm")[0][1]).toEqual({ planId: 10 });
    expect(calls("plan_execute")).toHaveLength(1);
    expect([...q.movingIds].sort()).toEqual([1, 2, 3]);
    // A photo already moving is left out; nothing left means nothing queued.
    act(() => expect(q.enqueue([3], { path: "/d/x", name: "x" })).toBeNull());

    const channel = calls("plan_execute")[0][1]!.channel as { onMessage: (m: unknown) => void };
    act(() => channel.onMessage({ phase: "moving", done: 1, total: 2, failed: 0 }));
    expect(q.activeJob).toMatchObject({ done: 1, total: 2 });

    await act(async () => waiting.plan_execute[0].resolve({ planId: 10, done: 2, failed: 0, cancelled: false, failures: [] }));
    await flush();
    expect(executed.map((m) => [m.planId, m.ids, m.destination.name])).toEqual([[10, [1, 2], "keep"]]);
    expect(q.jobs[0]).toMatchObject({ status: "done", planId: 10, done: 2, total: 2 });
    expect(q.activeJob?.id).toBe("drop-2");
    await act(async () => waiting.plan_execute[1].resolve({ planId: 11, done: 0, failed: 0, cancelled: true, failures: [] }));
    await flush();
    expect(q.jobs[1].status).toBe("cancelled");
    expect(q.lastDone?.id).toBe("drop-2");
  });

  it("a failed step fails the job with its message and the loop goes on; retry queues it anew", async () => {
    deferCommands([], (command) => {
      if (command === "plan_create") return Promise.reject({ code: "io", message: "目标文件夹不可访问：x" });
      return null;
    });
    mount(<Host />);
    act(() => void q.enqueue([1], { path: "/d/a", name: "a" }));
    await flush();
    expect(q.jobs[0]).toMatchObject({ status: "failed", error: "目标文件夹不可访问：x" });
    expect(errors).toEqual(["目标文件夹不可访问：x"]);
    expect(q.failedCount).toBe(1);

    platform.invoke.mockImplementation(async (command) => {
      if (command === "plan_create") return plan(5, 1);
      if (command === "plan_execute") return { planId: 5, done: 1, failed: 0, cancelled: false, failures: [] };
      return null;
    });
    act(() => q.retry("drop-1"));
    await flush();
    expect(q.jobs.map((j) => [j.id, j.status])).toEqual([["drop-2", "done"]]);
  });

  it("stop cancels the waiting jobs and asks the running plan to stop", async () => {
    deferCommands(["plan_execute"], (command) => (command === "plan_create" ? plan(1, 1) : null));
    mount(<Host />);
    act(() => {
      q.enqueue([1], { path: "/d/a", name: "a" });
      q.enqueue([2], { path: "/d/a", name: "a" });
      q.enqueue([3], { path: "/d/a", name: "a" });
    });
    await flush();
    act(() => q.stop());
    expect(q.jobs.map((j) => j.status)).toEqual(["running", "cancelled", "cancelled"]);
    await flush();
    expect(calls("plan_cancel")).toHaveLength(1);
    expect(q.pendingCount).toBe(0);
  });
});

describe("free destinations", () => {
  let b: FreeBoardState;
  const errors: string[] = [];
  const undone: number[] = [];
  const source = { id: "folder:/src", kind: "subtree", path: "/src" };
  function Host({ src = source as typeof source | null, refreshKey = 0 }) {
    b = useFreeDestinations({
      source: src,
      refreshKey,
      sessionId: "s-1",
      onExecuted: () => {},
      onUndone: (id) => undone.push(id),
      onError: (e) => errors.push(e),
    });
    return null;
  }
  const info = (path: string, extra: Record<string, unknown> = {}) => ({
    path, name: path.split("/").pop(), writable: true, online: true, freeBytes: 1000, assetCount: 0, pinned: false, recent: false, ...extra,
  });
  function backend(extra: (command: string, args?: Record<string, unknown>) => unknown = () => undefined) {
    platform.invoke.mockImplementation(async (command, args) => {
      const r = extra(command, args);
      if (r !== undefined) return r;
      switch (command) {
        case "destinations_list":
          return [info("/pinned/keep", { pinned: true }), info("/gone", { pinned: true })];
        case "destinations_browse":
          return [{ path: "/src/a", name: "a", count: 2, offline: false }];
        case "destinations_inspect":
          return (args!.paths as string[]).map((p) => 
            p === "/gone"
              ? info(p, { online: false, exists: false, freeBytes: null, pinned: true })
              : info(p, { pinned: p === "/pinned/keep" }),
          );
        case "plan_preview":
          return plan(0, (args!.request as { scope: { ids: number[] } }).scope.ids.length);
        case "plan_create":
          return plan(7, 1);
        case "plan_execute":
          return { planId: 7, done: 3, failed: 0, cancelled: false, failures: [] };
        case "plan_undo":
          return { planId: 7, done: 3, failed: 0, cancelled: false, failures: [] };
        default:
          return null;
      }
    });
  }
  const target = (path: string): FreeTarget => b.targets.find((t) => t.path === path)!;
  beforeEach(() => {
    errors.length = 0;
    undone.length = 0;
  });

  it("loads children and listed targets; a browse failure drops only the children", async () => {
    backend();
    mount(<Host />);
    await flush();
    expect(b.targets.map((t) => [t.path, t.group, t.online])).toEqual([
      ["/src/a", "folder", true],
      ["/pinned/keep", "pinned", true],
      ["/gone", "pinned", false],
    ]);
    expect(calls("destinations_inspect")[0][1]).toEqual({ paths: ["/src/a", "/pinned/keep", "/gone"] });

    backend((c) => (c === "destinations_browse" ? Promise.reject({ code: "io", message: "无法读取文件夹：x" }) : undefined));
    mount(<Host refreshKey={1} />);
    await flush();
    expect(b.targets.map((t) => t.path)).toEqual(["/pinned/keep", "/gone"]);
    expect(b.targetsError).toBeNull();

    backend((c) => (c === "destinations_list" ? Promise.reject({ code: "io", message: "目标目录任务没能跑完：x" }) : undefined));
    mount(<Host refreshKey={2} />);
    await flush();
    expect([b.targets.length, b.targetsError]).toEqual([0, "目标目录任务没能跑完：x"]);
  });

  it("a number-key drop previews, Enter queues it, the photos leave the selection and undo runs once", async () => {
    backend();
    mount(<Host />);
    await flush();
    act(() => b.selectMany([1, 2, 3]));
    act(() => b.requestDrop(b.selection, target("/pinned/keep")));
    expect(b.pending).toMatchObject({ ids: [1, 2, 3], loading: true });
    // Not yet previewed: Enter does nothing.
    act(() => b.confirmPending());
    expect(calls("plan_create")).toHaveLength(0);
    await flush();
    expect(b.pending).toMatchObject({ loading: false, error: null });
    expect(b.pending!.plan!.summary.count).toBe(3);
    act(() => b.confirmPending());
    await flush();
    expect(b.pending).toBeNull();
    expect(b.selection.size).toBe(0);
    expect(calls("plan_create")[0][1]).toMatchObject({ request: buildMoveRequest([1, 2, 3], "/pinned/keep") });
    expect(b.sessionMoved).toBe(3);

    await act(async () => void (await b.undoLast()));
    await act(async () => void (await b.undoLast()));
    expect(calls("plan_undo")).toHaveLength(1);
    expect(undone).toEqual([7]);
    expect(b.sessionMoved).toBe(0);
  });

  it("refuses drops on an offline target and on a hovered target short of space", async () => {
    vi.useFakeTimers();
    backend((c, args) =>
      c === "plan_preview" && (args!.request as { destinationRoot: string }).destinationRoot === "/src/a"
        ? plan(0, 1, { bytesNeeded: 5000, freeBytes: 1000 })
        : undefined,
    );
    mount(<Host />);
    await flush();
    act(() => b.requestDrop([1], target("/gone")));
    expect(b.pending).toBeNull();
    expect(b.drop([1], target("/gone"))).toBeNull();

    act(() => b.selectOnly(1));
    act(() => b.setHoverPath("/src/a"));
    expect(b.preflightLoading).toBe(true);
    await act(async () => vi.advanceTimersByTime(129));
    expect(calls("plan_preview")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    await flush();
    expect(b.hoverShort).toBe(true);
    expect(b.drop([1], target("/src/a"))).toBeNull();
    expect(b.drop([1], target("/pinned/keep"))).toBe("drop-1");
  });

  it("a partial undo keeps the plan undoable and names the first failure", async () => {
    backend((c) =>
      c === "plan_undo" ? { planId: 7, done: 2, failed: 1, cancelled: false, failures: [{ source: "/x", message: "原位置已有同名文件" }] } : undefined,
    );
    mount(<Host />);
    await flush();
    act(() => void b.drop([1, 2, 3], target("/pinned/keep")));
    await flush();
    await act(async () => void (await b.undoLast()));
    expect(errors).toEqual(["已撤销 2 项，1 项没能还原：原位置已有同名文件"]);
    expect(b.undonePlanIds.size).toBe(0);
  });
});
