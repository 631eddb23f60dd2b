import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { effectiveShortcuts } from "../shortcuts/shortcuts";
import { useBrowserState, type BrowserState } from "../browse/useBrowserState";
import { cullActionForKey, moveCounts, nextOnlineAfter, nextOnlineIndex, type CullState, type CullStats } from "./cull";
import { reviewScopeLabel } from "./scopeLabel";
import { CullCompleteOverlay, CullPanel } from "./CullPanel";
import type { Location } from "../browse/location";
import { UNDO_LIMIT, useCullSession, type CullSession } from "./useCullSession";
import { ADVANCE_MS, useViewerCull } from "./useViewerCull";

const stats = (over: Partial<CullStats> = {}): CullStats => ({
  total: 10,
  unreviewed: 10,
  keep: 0,
  maybe: 0,
  reject: 0,
  maybeBytes: 0,
  rejectBytes: 0,
  ...over,
});

describe("count arithmetic", () => {
  it.each<[string, CullState, CullState, number, Partial<CullStats>, Partial<CullStats>]>([
    ["unreviewed to reject", "unreviewed", "reject", 500, {}, { unreviewed: 9, reject: 1, rejectBytes: 500 }],
    ["maybe to keep", "maybe", "keep", 300, { unreviewed: 9, maybe: 1, maybeBytes: 300 }, { unreviewed: 9, keep: 1, maybe: 0, maybeBytes: 0 }],
    ["reject to maybe moves the bytes", "reject", "maybe", 40, { unreviewed: 9, reject: 1, rejectBytes: 40 }, { unreviewed: 9, maybe: 1, maybeBytes: 40, reject: 0, rejectBytes: 0 }],
    ["clamps at zero", "keep", "unreviewed", 10, { keep: 0, unreviewed: 10 }, { keep: 0, unreviewed: 11 }],
    ["same state changes nothing", "keep", "keep", 10, { unreviewed: 9, keep: 1 }, { unreviewed: 9, keep: 1 }],
  ])("%s", (_, from, to, size, before, after) => {
    const result = moveCounts(stats(before), from, to, size);
    expect(result).toEqual(stats(after));
    expect(result.total).toBe(10);
  });
});

describe("review keys", () => {
  const key = (k: string, mods: Partial<{ meta: boolean; ctrl: boolean; shift: boolean; alt: boolean; repeat: boolean }> = {}) => ({
    key: k,
    metaKey: !!mods.meta,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    repeat: !!mods.repeat,
  });
  const defaults = effectiveShortcuts(null);
  it("maps the defaults, Ctrl as ⌘, and nothing for a held key or extra modifiers", () => {
    expect(cullActionForKey(key("p"), defaults)).toEqual({ kind: "mark", state: "keep" });
    expect(cullActionForKey(key("M"), defaults)).toEqual({ kind: "mark", state: "maybe" });
    expect(cullActionForKey(key("x"), defaults)).toEqual({ kind: "mark", state: "reject" });
    expect(cullActionForKey(key("u"), defaults)).toEqual({ kind: "clear" });
    expect(cullActionForKey(key("z", { ctrl: true }), defaults)).toEqual({ kind: "undo" });
    expect(cullActionForKey(key("Enter", { meta: true }), defaults)).toEqual({ kind: "finish" });
    expect(cullActionForKey(key("p", { repeat: true }), defaults)).toBeNull();
    expect(cullActionForKey(key("z", { ctrl: true, shift: true }), defaults)).toBeNull();
    expect(cullActionForKey(key("p", { meta: true }), defaults)).toBeNull();
  });
  it("follows a rebinding", () => {
    const map = effectiveShortcuts({ "cull.keep": "k" });
    expect(cullActionForKey(key("k"), map)).toEqual({ kind: "mark", state: "keep" });
    expect(cullActionForKey(key("p"), map)).toBeNull();
  });
});

describe("moving on after a mark", () => {
  const rows = [{ id: 1 }, { id: 2, offline: true }, { id: 3 }, { id: 4, offline: true }];
  it("skips offline photos and stops at the end", () => {
    expect(nextOnlineIndex(rows, 0)).toBe(2);
    expect(nextOnlineIndex(rows, 2)).toBeNull();
    expect(nextOnlineAfter(rows, new Set([1]))).toBe(3);
    expect(nextOnlineAfter(rows, new Set([3, 1]))).toBeNull();
    expect(nextOnlineAfter(rows, new Set([9]))).toBeNull();
  });
});

// --- the review pass -----------------------------------------------------------------
type Write = { id: number; state: CullState; settle: (ok: boolean) => void };

function mountSession(initial: CullStats | null, opts: { manual?: boolean } = {}) {
  const writes: Write[] = [];
  const write = vi.fn((id: number, state: CullState) => {
    if (!opts.manual) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      writes.push({ id, state, settle: (ok) => (ok ? resolve() : reject(new Error("写入失败"))) });
    });
  });
  if (initial) platform.invoke.mockImplementation(async () => initial);
  let latest!: CullSession;
  function Probe() {
    latest = useCullSession({ enabled: true, scope: { kind: "all" }, initial, write });
    return null;
  }
  const root = createRoot(document.createElement("div"));
  mounted.push(root);
  act(() => root.render(<Probe />));
  return { session: () => latest, write, writes, root };
}

const flush = async () => {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
};

beforeEach(() => {
  platform.invoke.mockReset();
  // The counts the back end has; a pass ignores them once it has marked.
  platform.invoke.mockImplementation(async () => stats());
});
// Every root goes at the end of its test, so no timer outlives the page.
const mounted: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of mounted.splice(0)) act(() => root.unmount());
  vi.useRealTimers();
});

describe("review pass", () => {
  it("keeps the last 200 of 201 marks for undo", async () => {
    const { session } = mountSession(stats({ total: 300, unreviewed: 300 }));
    await flush();
    act(() => {
      for (let id = 1; id <= 201; id++) session().mark({ id, cullState: "unreviewed", size: 1 }, "keep");
    });
    expect(session().counts?.keep).toBe(201);
    const undone: (number | null)[] = [];
    act(() => {
      for (let i = 0; i < UNDO_LIMIT + 1; i++) undone.push(session().undo());
    });
    expect(undone[0]).toBe(201);
    expect(undone[UNDO_LIMIT - 1]).toBe(2);
    expect(undone[UNDO_LIMIT]).toBeNull();
    expect(session().counts?.keep).toBe(1);
    expect(session().canUndo).toBe(false);
  });

  it("a verdict the photo already has pulses and is accepted without a write; clearing an unreviewed photo is refused", async () => {
    const { session, write } = mountSession(stats());
    await flush();
    let accepted = false;
    act(() => {
      accepted = session().mark({ id: 5, cullState: "keep", size: 9 }, "keep");
    });
    expect(accepted).toBe(true);
    expect(session().pulse?.ids.has(5)).toBe(true);
    expect(write).not.toHaveBeenCalled();
    expect(session().canUndo).toBe(false);
    let cleared = true;
    act(() => {
      cleared = session().clear({ id: 6, cullState: "unreviewed", size: 9 });
    });
    expect(cleared).toBe(false);
  });

  it("completes when a mark takes the last unreviewed photo, not when the range starts done", async () => {
    const done = mountSession(stats({ total: 2, unreviewed: 0, keep: 2 }));
    await flush();
    expect(done.session().justCompleted).toBe(false);
    const one = mountSession(stats({ total: 2, unreviewed: 1, keep: 1 }));
    await flush();
    act(() => void one.session().mark({ id: 2, cullState: "unreviewed", size: 1 }, "reject"));
    expect(one.session().justCompleted).toBe(true);
    act(() => void one.session().undo());
    expect(one.session().justCompleted).toBe(false);
  });

  it("writes one photo in order and lets a later mark win over an earlier failure", async () => {
    const { session, writes } = mountSession(stats(), { manual: true });
    await flush();
    const photo = { id: 7, cullState: "unreviewed", size: 100 };
    act(() => void session().mark(photo, "keep"));
    act(() => void session().mark(photo, "reject"));
    await flush();
    expect(writes.map((w) => w.state)).toEqual(["keep"]); // reject waits for keep
    writes[0].settle(false);
    await flush();
    expect(writes.map((w) => w.state)).toEqual(["keep", "reject"]);
    expect(session().stateOf(photo)).toBe("reject");
    expect(session().failure).toBeNull();
    writes[1].settle(true);
    await flush();
    expect(session().counts).toEqual(stats({ unreviewed: 9, reject: 1, rejectBytes: 100 }));
  });

  it("rolls a failed mark back and retries it", async () => {
    const { session, writes } = mountSession(stats(), { manual: true });
    await flush();
    const photo = { id: 8, cullState: "unreviewed", size: 50 };
    act(() => void session().mark(photo, "maybe"));
    await flush();
    writes[0].settle(false);
    await flush();
    expect(session().stateOf(photo)).toBe("unreviewed");
    expect(session().counts?.maybe).toBe(0);
    expect(session().failure).toEqual({ id: 8, state: "maybe", previous: "unreviewed", size: 50 });
    expect(session().canUndo).toBe(false);
    act(() => session().retry());
    await flush();
    expect(writes[1].state).toBe("maybe");
    expect(session().stateOf(photo)).toBe("maybe");
    expect(session().failure).toBeNull();
  });

  it("restores the undone state when the undo's write fails, and its retry undoes again", async () => {
    const { session, writes } = mountSession(stats(), { manual: true });
    await flush();
    const photo = { id: 9, cullState: "unreviewed", size: 10 };
    act(() => void session().mark(photo, "reject"));
    await flush();
    writes[0].settle(true);
    await flush();
    act(() => void session().undo());
    await flush();
    writes[1].settle(false);
    await flush();
    expect(session().stateOf(photo)).toBe("reject");
    expect(session().counts?.reject).toBe(1);
    expect(session().failure).toMatchObject({ id: 9, state: "unreviewed", previous: "reject" });
    act(() => session().retry());
    await flush();
    expect(writes[2].state).toBe("unreviewed");
    expect(session().stateOf(photo)).toBe("unreviewed");
  });

  it("takes the back end's counts only until the first mark", async () => {
    let answer!: (s: CullStats) => void;
    const { session } = mountSession(stats({ total: 3, unreviewed: 3 }));
    platform.invoke.mockImplementation(() => new Promise((r) => (answer = r as (s: CullStats) => void)));
    act(() => void session().mark({ id: 1, cullState: "unreviewed", size: 1 }, "keep"));
    await flush();
    await act(async () => answer(stats({ total: 99, unreviewed: 99 })));
    expect(session().counts).toEqual(stats({ total: 3, unreviewed: 2, keep: 1 }));
  });
});

describe("marking in the viewer", () => {
  it("three quick presses mark three photos, skipping an offline one, and the last does not advance", async () => {
    vi.useFakeTimers();
    const photos = [
      { id: 1, cullState: "unreviewed", size: 1 },
      { id: 2, cullState: "unreviewed", size: 1, offline: true },
      { id: 3, cullState: "unreviewed", size: 1 },
      { id: 4, cullState: "unreviewed", size: 1 },
    ];
    let index = 0;
    const moves: number[] = [];
    let api!: ReturnType<typeof useViewerCull>;
    let session!: CullSession;
    function Probe() {
      session = useCullSession({ enabled: true, scope: { kind: "all" }, initial: stats({ total: 4, unreviewed: 4 }), write: async () => {} });
      api = useViewerCull({
        session,
        photos,
        index,
        onIndex: (i) => {
          index = i;
          moves.push(i);
        },
        shortcuts: effectiveShortcuts(null),
        onFinish: () => {},
      });
      return null;
    }
    const root = createRoot(document.createElement("div"));
    mounted.push(root);
    act(() => root.render(<Probe />));
    const press = (key: string) =>
      act(() => void api.onKeyDown(new KeyboardEvent("keydown", { key, cancelable: true })));
    press("p");
    act(() => root.render(<Probe />));
    press("p");
    act(() => root.render(<Probe />));
    press("p");
    expect(moves).toEqual([2, 3]);
    act(() => vi.advanceTimersByTime(ADVANCE_MS));
    expect(photos.map((p) => session.stateOf(p))).toEqual(["keep", "unreviewed", "keep", "keep"]);
    expect(moves).toEqual([2, 3]);
    // Undo shows the reverted photo again.
    press("z");
    expect(moves).toEqual([2, 3]);
    act(() => void api.onKeyDown(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, cancelable: true })));
    expect(session.stateOf(photos[3])).toBe("unreviewed");
    expect(index).toBe(3);
  });
});

describe("marks in the browser", () => {
  it("moves the selection past the marked photo to the next online one, and a card out of the filter lingers, then leaves", async () => {
    const rows = [1, 2, 3, 4].map((id) => ({
      id,
      path: `/p/${id}.jpg`,
      filename: `${id}.jpg`,
      capturedAtLocal: 100 - id,
      kind: "image",
      mtime: 1,
      cullState: "unreviewed",
      offline: id === 2,
    }));
    platform.invoke.mockImplementation(async (command) =>
      command === "assets_browse" ? { rows, nextCursor: null, total: 4 } : null,
    );
    let state!: BrowserState;
    function Probe() {
      state = useBrowserState();
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe />));
    act(() => state.navigate({ kind: "all" }));
    act(() => state.setCullMode(true));
    act(() => state.setCullFilter("unreviewed"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(state.page.rows.map((r) => r.id)).toEqual([1, 2, 3, 4]);
    vi.useFakeTimers();
    act(() => state.select(1));
    act(() => state.advanceAfterCull([1]));
    expect(state.selection.ids).toEqual([3]);
    act(() => state.patchCards([1], { cullState: "reject" }, 520));
    expect(state.page.rows.map((r) => r.id)).toEqual([1, 2, 3, 4]);
    expect(state.leavingIds.has(1)).toBe(true);
    act(() => vi.advanceTimersByTime(519));
    expect(state.page.rows).toHaveLength(4);
    act(() => vi.advanceTimersByTime(1));
    expect(state.page.rows.map((r) => r.id)).toEqual([2, 3, 4]);
    expect(state.page.total).toBe(3);
    act(() => root.unmount());
  });
});

describe("the name of a review range", () => {
  it.each<[Location, string]>([
    [{ kind: "folder", rootId: 1, path: "/p/2024 旅行", name: "2024 旅行" }, "2024 旅行"],
    [{ kind: "place", place: "杭州", label: "杭州" }, "地点：杭州"],
    [{ kind: "camera", camera: "X100V", label: "X100V" }, "相机：X100V"],
    [{ kind: "person", personId: 3, name: "" }, "人物"],
    [{ kind: "videos" }, "视频"],
    [{ kind: "low-confidence" }, "日期存疑"],
    [{ kind: "all" }, "所有项目"],
  ])("%j", (location, label) => {
    expect(reviewScopeLabel(location)).toBe(label);
  });
});

describe("review panel and completion screen", () => {
  const keys = { keep: "P", maybe: "M", reject: "X", clear: "U", undo: "⌘Z", finish: "⌘⏎" };
  function render(node: React.ReactNode) {
    const host = document.createElement("div");
    const root = createRoot(host);
    mounted.push(root);
    act(() => root.render(node));
    return host;
  }
  it("shows the marked sum, the clear button only for a marked photo, and the failure row with its retry", () => {
    const onRetry = vi.fn();
    const props = {
      counts: stats({ unreviewed: 7, maybe: 1, reject: 2, maybeBytes: 1024, rejectBytes: 2048 }),
      isVideo: false,
      keys,
      canUndo: false,
      flash: null,
      onMark: vi.fn(),
      onClear: vi.fn(),
      onUndo: vi.fn(),
      onFinish: vi.fn(),
      onRetry,
      onDismissFailure: vi.fn(),
    };
    const plain = render(<CullPanel {...props} current="unreviewed" failure={null} />);
    expect(plain.querySelector('[data-testid="cull-marked"]')?.textContent).toBe("已标 3 张 · 3.0 KB");
    expect(plain.querySelector('[data-testid="cull-clear"]')).toBeNull();
    expect((plain.querySelector('[data-testid="cull-undo"]') as HTMLButtonElement).disabled).toBe(true);
    expect(plain.querySelector('[data-testid="cull-reject"]')?.getAttribute("title")).toBe("待删除 (X)");
    const failed = render(<CullPanel {...props} current="keep" failure={{ id: 1 }} />);
    expect(failed.querySelector('[data-testid="cull-keep"]')?.getAttribute("aria-pressed")).toBe("true");
    expect(failed.querySelector('[data-testid="cull-clear"]')?.textContent).toContain("清除标记");
    expect(failed.querySelector('[data-testid="cull-failure"]')?.textContent).toContain("标记没写进图库，请重试");
    act(() => (failed.querySelector('[data-testid="cull-retry"]') as HTMLButtonElement).click());
    expect(onRetry).toHaveBeenCalled();
  });

  it("offers the rejects and the maybes of a finished range only when there are some", () => {
    const none = render(
      <CullCompleteOverlay counts={stats({ unreviewed: 0, keep: 10 })} onOpenReject={vi.fn()} onOpenMaybe={vi.fn()} onExit={vi.fn()} />,
    );
    const buttons = [...none.querySelectorAll("button")].map((b) => [b.textContent, b.disabled]);
    expect(buttons).toEqual([
      ["处理待删除（0）", true],
      ["返回图库", false],
    ]);
    expect(none.textContent).toContain("这个范围的 10 张都看完了");
    const some = render(
      <CullCompleteOverlay
        counts={stats({ unreviewed: 0, keep: 6, maybe: 2, reject: 2, rejectBytes: 3 * 1024 * 1024 })}
        onOpenReject={vi.fn()}
        onOpenMaybe={vi.fn()}
        onExit={vi.fn()}
      />,
    );
    expect(some.textContent).toContain("2 张 · 3.0 MB");
    expect([...some.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["处理待删除（2）", "继续看 2 张待定", "返回图库"]);
  });
});
