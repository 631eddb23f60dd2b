import { assetRow } from "../testing/rows";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { useBrowserState, type BrowserState } from "./useBrowserState";
import { useBrowsePrefs } from "./useBrowsePrefs";
import type { AssetSummary } from "./types";
import { resetSettingsStoreForTests, useSettingsStore, type SettingsSnapshot } from "../stores/settings";

const row = (id: number): AssetSummary =>
  assetRow({
    id,
    path: `/p/${id}.jpg`,
    filename: `${id}.jpg`,
    capturedAtLocal: 1000 - id,
    kind: "image",
    mtime: 1,
  });
const ids = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);

let state!: BrowserState;
function Probe() {
  state = useBrowserState();
  return null;
}
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function mountAt(handler: (command: string, args?: Record<string, unknown>) => unknown) {
  platform.invoke.mockImplementation(async (command, args) => {
    const answer = handler(command, args);
    if (answer instanceof Error) throw { code: "database", message: answer.message };
    return answer;
  });
  mount(<Probe />);
  act(() => state.navigate({ kind: "all" }));
  await settle();
}

const browses = () =>
  platform.invoke.mock.calls.filter(([c]) => c === "assets_browse").map(([, a]) => a?.request as Record<string, unknown>);

beforeEach(() => platform.invoke.mockReset());

describe("browse pages", () => {
  it("pages with the cursor, keeps rows when a further page fails, and stops at the end", async () => {
    let page = 0;
    await mountAt((command) => {
      if (command !== "assets_browse") return null;
      page++;
      if (page === 1) return { rows: ids(1, 120).map(row), nextCursor: { id: 120 }, total: 250 };
      if (page === 2) return new Error("读取失败");
      if (page === 3) return { rows: ids(121, 120).map(row), nextCursor: { id: 240 }, total: null };
      return { rows: [...ids(235, 16)].map(row), nextCursor: null, total: null };
    });
    expect(browses()[0]).toMatchObject({ scope: { kind: "all" }, sort: "captured", direction: "desc", cursor: null, limit: 120 });
    expect(state.page).toMatchObject({ total: 250, ready: true, loading: false });
    expect(platform.invoke).toHaveBeenCalledWith("thumb_prefetch", { assetIds: ids(1, 120) });

    act(() => state.loadMore());
    await settle();
    expect(state.page.rows).toHaveLength(120);
    expect(state.page.error?.message).toBe("读取失败");

    act(() => state.loadMore());
    await settle();
    expect(browses()[2]).toMatchObject({ cursor: { id: 120 } });
    expect(state.page).toMatchObject({ total: 250, error: null });
    act(() => state.loadMore());
    await settle();
    // Rows already loaded are not appended twice.
    expect(state.page.rows).toHaveLength(250);
    act(() => state.loadMore());
    await settle();
    expect(browses()).toHaveLength(4);
  });

  it("a failed first page leaves an empty page with the error", async () => {
    await mountAt((command) => (command === "assets_browse" ? new Error("坏了") : null));
    expect(state.page).toMatchObject({ rows: [], ready: true, loading: false });
    expect(state.page.error?.message).toBe("坏了");
  });

  it("asks for a location's first page as it is navigated to, once, and anew when the request changes", async () => {
    let served = 0;
    await mountAt((command) => (command === "assets_browse" ? { rows: [row(++served)], nextCursor: null, total: 1 } : null));
    const shown = () => state.page.rows.map((r) => r.id);
    expect(shown()).toEqual([1]);

    // Navigating sends the request; the page effect takes its answer rather than asking again.
    act(() => state.navigate({ kind: "favorites" }));
    await settle();
    expect(browses()).toHaveLength(2);
    expect(browses()[1]).toMatchObject({ scope: { kind: "favorites" }, cursor: null, limit: 120 });
    expect(shown()).toEqual([2]);

    // A refresh asks again rather than reusing what navigation fetched.
    act(() => state.refresh());
    await settle();
    expect(browses()).toHaveLength(3);
    expect(shown()).toEqual([3]);

    // A sort changed before the view is drawn makes the early answer unfit.
    act(() => {
      state.back();
      state.setSort("name");
    });
    await settle();
    expect(browses().slice(3)).toMatchObject([{ sort: "captured" }, { sort: "name" }]);
    expect(shown()).toEqual([5]);
  });

  it("keeps the rows on screen while a refresh reloads them, and empties the page for another request", async () => {
    let served = 0;
    let hold: Promise<void> | null = null;
    await mountAt((command) => {
      if (command !== "assets_browse") return null;
      const answer = { rows: [row(++served)], nextCursor: null, total: 1 };
      return hold ? hold.then(() => answer) : answer;
    });
    let release!: () => void;
    hold = new Promise((r) => (release = r));
    act(() => state.refresh());
    await settle();
    expect(state.page).toMatchObject({ ready: true, loading: true, rows: [{ id: 1 }] });
    await act(async () => release());
    await settle();
    expect(state.page).toMatchObject({ ready: true, loading: false, rows: [{ id: 2 }] });

    hold = new Promise((r) => (release = r));
    act(() => state.setSort("name"));
    await settle();
    expect(state.page).toMatchObject({ ready: false, loading: true, rows: [] });
    await act(async () => release());
    await settle();
    expect(state.page.rows).toMatchObject([{ id: 3 }]);
  });

  it("selects by click rules and asks for at most 2000 ids on select all", async () => {
    await mountAt((command) => {
      if (command === "assets_browse") return { rows: ids(1, 10).map(row), nextCursor: { id: 10 }, total: 5000 };
      if (command === "assets_ids") return ids(1, 2000);
      return null;
    });
    act(() => state.select(3));
    act(() => state.select(6, { shift: true }));
    expect(state.selection.ids).toEqual([3, 4, 5, 6]);
    act(() => state.select(4, { meta: true }));
    expect(state.selection).toMatchObject({ ids: [3, 5, 6], activeId: 4, anchorId: 4 });
    let result = { count: 0, cut: false };
    await act(async () => {
      result = await state.selectAll();
    });
    expect(result).toEqual({ count: 2000, cut: true });
    const call = platform.invoke.mock.calls.find(([c]) => c === "assets_ids");
    expect(call?.[1]).toMatchObject({ limit: 2000, request: { scope: { kind: "all" }, search: null } });
    act(() => state.navigate({ kind: "favorites" }));
    expect(state.selection.ids).toEqual([]);
  });
});

describe("visual search", () => {
  it("without a model answers with the missing model, not an error; a model installed later is used", async () => {
    let installed = false;
    await mountAt((command) => {
      if (command === "assets_browse") return { rows: [], nextCursor: null, total: 0 };
      if (command === "assets_search_semantic")
        return installed ? { rows: [row(7)], nextCursor: null, total: 1 } : new Error("分类模型文件缺失");
      if (command === "semantic_status")
        return { modelAvailable: installed, modelLoaded: false, stats: { totalAssets: 1, embeddedAssets: installed ? 1 : 0 } };
      return null;
    });
    vi.useFakeTimers();
    try {
      act(() => {
        state.setSearchMode("visual");
        state.setSearchInput("Beach");
      });
      await act(async () => vi.advanceTimersByTimeAsync(300));
    } finally {
      vi.useRealTimers();
    }
    await settle();
    expect(state.semanticActive).toBe(true);
    expect(state.page).toMatchObject({ rows: [], ready: true, error: null });
    expect(state.semanticStatus?.modelAvailable).toBe(false);

    // The model arrives; the next search runs on it and the status follows.
    installed = true;
    act(() => state.refresh());
    await settle();
    await settle();
    expect(state.page.rows.map((r) => r.id)).toEqual([7]);
    expect(state.semanticStatus?.modelAvailable).toBe(true);

    // A model that is there but fails is an error the page shows.
    platform.invoke.mockImplementation(async (command) => {
      if (command === "assets_search_semantic") throw { code: "internal", message: "内部错误：加载查询文本模型失败" };
      if (command === "semantic_status") return { modelAvailable: true, stats: { embeddedAssets: 1 } };
      return null;
    });
    act(() => state.refresh());
    await settle();
    await settle();
    expect(state.page.error?.message).toBe("内部错误：加载查询文本模型失败");
  });
});

describe("browse preferences", () => {
  it("writes a change made back before the settings answered the first one", async () => {
    resetSettingsStoreForTests();
    let stored = { view: "grid" };
    await mountAt((command, args) => {
      const snapshot = () => ({ settings: { browse: { ...stored } }, explicit: [] });
      if (command === "settings_get") return snapshot();
      if (command === "settings_patch") {
        const patch = (args as { patch: Record<string, string> }).patch;
        if (patch["browse.view"]) stored = { view: patch["browse.view"] };
        return snapshot();
      }
      if (command === "assets_browse") return { rows: [], total: 0, nextCursor: null };
      return null;
    });
    await act(async () => void (await useSettingsStore.getState().load()));
    const written = () => platform.invoke.mock.calls.filter(([c]) => c === "settings_patch").map(([, a]) => a?.patch);
    act(() => state.setViewMode("list"));
    await vi.waitFor(() => expect(written()).toEqual([{ "browse.view": "list" }]));
    // Back to the grid while the list's snapshot is still held off: stored too.
    act(() => state.setViewMode("grid"));
    await vi.waitFor(() => expect(written()).toEqual([{ "browse.view": "list" }, { "browse.view": "grid" }]));
    expect(stored.view).toBe("grid");
  });

  it("a snapshot from before a local change is written back does not undo it, however late it comes", async () => {
    vi.useFakeTimers();
    try {
      resetSettingsStoreForTests();
      const snap = (sort: string, theme = "light") => ({ settings: { browse: { sort }, appearance: { theme } }, explicit: [] }) as SettingsSnapshot;
      let answer!: (s: SettingsSnapshot) => void;
      platform.invoke.mockImplementation((command) =>
        command === "settings_patch" ? new Promise((r) => (answer = r)) : Promise.resolve(null),
      );
      useSettingsStore.setState({ snapshot: snap("captured") });
      let prefs!: ReturnType<typeof useBrowsePrefs>;
      function Prefs() {
        prefs = useBrowsePrefs();
        return null;
      }
      mount(<Prefs />);
      expect(prefs.prefs.sort).toBe("captured");
      act(() => prefs.changePref("sort", "size"));
      await act(() => vi.advanceTimersByTimeAsync(300));
      const patches = () => platform.invoke.mock.calls.filter(([c]) => c === "settings_patch").map(([, a]) => a);
      expect(patches()).toEqual([{ patch: { "browse.sort": "size" } }]);
      // Another setting, written before this one, is told seconds later (a
      // busy machine), while this write is still unanswered.
      await act(() => vi.advanceTimersByTimeAsync(5000));
      act(() => useSettingsStore.setState({ snapshot: snap("captured", "dark") }));
      expect(prefs.prefs.sort).toBe("size");
      // The answer holds both; what comes from elsewhere afterwards is taken.
      await act(async () => answer(snap("size", "dark")));
      expect(prefs.prefs.sort).toBe("size");
      act(() => useSettingsStore.setState({ snapshot: snap("name", "dark") }));
      expect(prefs.prefs.sort).toBe("name");
      expect(patches()).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
