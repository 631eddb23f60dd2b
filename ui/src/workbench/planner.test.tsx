import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const platform = vi.hoisted(() => ({
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  listen: vi.fn(async () => () => {}),
  connectEvents: vi.fn(async () => {}),
  makeChannel: vi.fn(async () => ({ toJSON: () => ({ channelId: 1 }) })),
}));
vi.mock("../ipc", () => platform);

import { RenameFileDialog } from "../dialogs/RenameFileDialog";
import { resetSettingsStoreForTests } from "../stores/settings";
import { usePlanner, type Planner } from "./planner/usePlanner";
import { folderSource } from "./sources";
import type { Plan, WorkbenchSource } from "./types";
import { useSourceAssets } from "./useSourceAssets";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  platform.invoke.mockReset();
  resetSettingsStoreForTests();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const calls = (command: string) => platform.invoke.mock.calls.filter(([c]) => c === command);
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const plan = (over: Partial<Plan["summary"]> = {}, id = 7): Plan => ({
  id,
  kind: "rename",
  createdAt: 1,
  root: "/p",
  items: [],
  itemsTruncated: false,
  summary: { count: 1, conflicts: 0, bytes: 1, copying: 0, bytesNeeded: 0, freeBytes: null, already: 0, skipped: 0, unknown: 0, ...over },
});

describe("rename-file dialog", () => {
  it("previews once after fast typing, never shows an older answer, and leaves the old name alone", async () => {
    vi.useFakeTimers();
    const answers: ((p: Plan) => void)[] = [];
    platform.invoke.mockImplementation((command) =>
      command === "plan_preview" ? new Promise((ok) => answers.push(ok as (p: Plan) => void)) : Promise.resolve(null),
    );
    act(() => root.render(<RenameFileDialog assetId={4} name="archive.tar.gz" onClose={() => {}} onExecuted={() => {}} />));
    const input = $("rename-file-input") as HTMLInputElement;
    expect(input.value).toBe("archive.tar");
    expect($("rename-file-ext")?.textContent).toBe(".gz");
    for (const v of ["a", "ab", "abc"]) {
      type(input, v);
      await act(async () => vi.advanceTimersByTime(100));
    }
    expect(calls("plan_preview")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(220));
    expect(calls("plan_preview")).toEqual([
      [
        "plan_preview",
        {
          request: {
            kind: "rename",
            scope: { kind: "assets", ids: [4] },
            template: null,
            destinationRoot: null,
            grouping: "none",
            renameOverrides: [{ assetId: 4, filename: "abc.gz" }],
          },
        },
      ],
    ]);
    // A newer name is asked before the first answer comes back: that answer is dropped.
    type(input, "abcd");
    await act(async () => vi.advanceTimersByTime(220));
    await act(async () => answers[0](plan({ conflicts: 1 })));
    expect($("rename-file-summary")?.textContent).not.toContain("同名，已自动加后缀");
    await act(async () => answers[1](plan({ conflicts: 1, replaced: [{ character: "/", count: 1 }, { character: ":", count: 2 }] })));
    expect($("rename-file-new")?.textContent).toBe("abcd.gz · 同名，已自动加后缀");
    expect($("rename-file-replaced")?.textContent).toBe("/、: 会被替换成合法字符");
    expect(($("rename-file-action") as HTMLButtonElement).disabled).toBe(false);
    // The old base again: no request, no action.
    type(input, "archive.tar");
    await act(async () => vi.advanceTimersByTime(500));
    expect(calls("plan_preview")).toHaveLength(2);
    expect(($("rename-file-action") as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps a hidden file's whole name, runs the plan and reports it; a failure stays in the dialog", async () => {
    vi.useFakeTimers();
    let failing = true;
    platform.invoke.mockImplementation(async (command) => {
      if (command === "plan_preview") return plan();
      if (command === "plan_create") return plan();
      if (command === "plan_confirm") {
        if (failing) throw { code: "invalid_argument", message: "计划已经确认过了" };
        return plan();
      }
      if (command === "plan_execute") return { planId: 7, done: 1, failed: 0, cancelled: false, failures: [] };
      return null;
    });
    const onExecuted = vi.fn();
    const onClose = vi.fn();
    act(() => root.render(<RenameFileDialog assetId={4} name=".profile" onClose={onClose} onExecuted={onExecuted} />));
    const input = $("rename-file-input") as HTMLInputElement;
    expect(input.value).toBe(".profile");
    expect($("rename-file-ext")).toBeNull();
    type(input, " .bashrc ");
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(async () => ($("rename-file-action") as HTMLButtonElement).click());
    expect($("dialog-error")?.textContent).toBe("计划已经确认过了");
    expect(onExecuted).not.toHaveBeenCalled();
    failing = false;
    type(input, ".bashrc2");
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(async () => ($("rename-file-action") as HTMLButtonElement).click());
    expect(calls("plan_create").at(-1)?.[1]).toMatchObject({
      request: { renameOverrides: [{ assetId: 4, filename: ".bashrc2" }] },
      sessionId: null,
    });
    expect(calls("plan_execute").at(-1)?.[1]).toMatchObject({ planId: 7 });
    expect(onExecuted).toHaveBeenCalledWith(7, "rename", 1, 0);
    expect(onClose).toHaveBeenCalled();
  });
});

describe("source assets", () => {
  let list: ReturnType<typeof useSourceAssets>;
  function Probe({ source, refreshKey }: { source: WorkbenchSource | null; refreshKey: number }) {
    list = useSourceAssets(source, refreshKey);
    return null;
  }
  const row = (id: number) => ({ id, path: `/p/${id}.jpg`, filename: `${id}.jpg`, capturedAtLocal: null, kind: "image", mtime: 1 });

  it("pages without repeats, drops answers of an older source and maps the filter", async () => {
    const pending: { args: Record<string, unknown>; ok: (v: unknown) => void }[] = [];
    platform.invoke.mockImplementation((command, args) =>
      command === "assets_browse" ? new Promise((ok) => pending.push({ args: args!, ok })) : Promise.resolve(null),
    );
    const a = folderSource(1, "/p/a", "a");
    const b = folderSource(1, "/p/b", "b");
    act(() => root.render(<Probe source={a} refreshKey={0} />));
    await act(async () => {});
    act(() => root.render(<Probe source={b} refreshKey={0} />));
    await act(async () => {});
    expect(pending.map((p) => (p.args.request as { scope: { path: string } }).scope.path)).toEqual(["/p/a", "/p/b"]);
    await act(async () => pending[1].ok({ rows: [row(1), row(2)], nextCursor: { after: 2 }, total: 3 }));
    await act(async () => pending[0].ok({ rows: [row(9)], nextCursor: null, total: 1 }));
    expect(list.rows.map((r) => r.id)).toEqual([1, 2]);
    expect(list.total).toBe(3);
    expect(calls("thumb_prefetch")).toEqual([["thumb_prefetch", { assetIds: [1, 2] }]]);

    await act(async () => {
      list.loadMore();
      list.loadMore();
    });
    expect(pending).toHaveLength(3);
    expect(pending[2].args.request).toMatchObject({ cursor: { after: 2 }, limit: 120, sort: "name", direction: "asc", filters: null });
    await act(async () => pending[2].ok({ rows: [row(2), row(3)], nextCursor: null, total: 3 }));
    expect(list.rows.map((r) => r.id)).toEqual([1, 2, 3]);

    act(() => list.setQuery({ filter: "image", search: "  beach " }));
    await act(async () => {});
    expect(pending[3].args.request).toMatchObject({ cursor: null, search: "beach", filters: { kinds: ["image", "live_pair"] } });
    await act(async () => pending[3].ok({ rows: [], nextCursor: null, total: 0 }));
    act(() => list.resetQuery());
    await act(async () => {});
    expect(pending[4].args.request).toMatchObject({ search: null, filters: null });
  });
});

describe("planner", () => {
  let planner: Planner;
  function Probe({ onError }: { onError: (m: string) => void }) {
    planner = usePlanner({
      initialMode: "rule",
      initialSources: [folderSource(1, "/p/day", "day", 3)],
      refreshKey: 0,
      onExecuted: () => {},
      onError,
    });
    return null;
  }
  const answer = async (command: string) => {
    if (command === "organize_profile")
      return { total: 3, bytes: 3, dated: 3, undated: 0, lowConfidence: 0, withCamera: 0, withPlace: 0, videos: 0, dateMin: null, dateMax: null };
    if (command === "plan_preview") return { ...plan({ count: 3 }), kind: "move" };
    if (command === "destinations_inspect") return [{ path: "/p/day", writable: true, freeBytes: 100 }];
    if (command === "settings_get") return { settings: { organize: { renameTemplate: "{date:yyyy-MM-dd}_{time:HHmmss}" } }, explicit: [] };
    if (command === "settings_patch") return { settings: {}, explicit: [] };
    return null;
  };

  it("previews 280 ms after the last change and refuses a confirmation the recipe has outrun", async () => {
    vi.useFakeTimers();
    platform.invoke.mockImplementation(answer);
    const onError = vi.fn();
    act(() => root.render(<Probe onError={onError} />));
    await act(async () => vi.advanceTimersByTime(200));
    act(() => planner.setPresetId("year"));
    await act(async () => vi.advanceTimersByTime(200));
    expect(calls("plan_preview")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(100));
    expect(calls("plan_preview")).toHaveLength(1);
    expect(calls("plan_preview")[0][1]).toMatchObject({ request: { structure: { segments: ["year"] } } });
    expect(planner.canConfirm).toBe(true);

    act(() => planner.requestConfirm());
    expect(planner.confirming).toBe(true);
    // The recipe changes and the confirmation is pressed before the page draws again.
    await act(async () => {
      planner.setPresetId("year_month");
      await planner.execute();
    });
    expect(onError).toHaveBeenCalledWith("配方已经改过了，请确认新的预演再执行");
    expect(calls("plan_create")).toHaveLength(0);
    expect(planner.confirming).toBe(false);
  });

  it("asks each folder for all its ids and makes no preview when the back end cut the list", async () => {
    const totals: Record<string, number> = { "/p/a": 2, "/p/b": 250_000 };
    platform.invoke.mockImplementation(async (command, args) => {
      const scope = (args as { scope?: { path?: string } })?.scope;
      if (command === "organize_profile") {
        const total = totals[scope?.path ?? ""] ?? 0;
        return { total, bytes: 0, dated: total, undated: 0, lowConfidence: 0, withCamera: 0, withPlace: 0, videos: 0, dateMin: null, dateMax: null };
      }
      if (command === "scope_asset_ids") {
        const limit = (args as { limit: number }).limit;
        return Array.from({ length: Math.min(limit, scope?.path === "/p/a" ? 2 : 200_000) }, (_, i) => i + 1);
      }
      return answer(command);
    });
    function Two() {
      planner = usePlanner({
        initialMode: "rule",
        initialSources: [folderSource(1, "/p/a", "a"), folderSource(1, "/p/b", "b")],
        refreshKey: 0,
        onExecuted: () => {},
        onError: () => {},
      });
      return null;
    }
    vi.useFakeTimers();
    act(() => root.render(<Two />));
    await act(() => vi.advanceTimersByTimeAsync(400));
    const limits = calls("scope_asset_ids").map(([, a]) => (a as { limit: number }).limit).sort((x, y) => x - y);
    expect(limits).toEqual([2, 200_000]);
    expect(planner.previewError).toBe("/p/b 的照片超过 200000 张，一次整理不了全部；请分成较小的文件夹再整理");
    expect(planner.request).toBeNull();
    expect(calls("plan_preview")).toHaveLength(0);
  });

  it("writes the rename template once, 600 ms after the last edit", async () => {
    vi.useFakeTimers();
    platform.invoke.mockImplementation(answer);
    act(() => root.render(<Probe onError={() => {}} />));
    for (const t of ["a", "ab", " abc "]) {
      act(() => planner.setTemplate(t));
      await act(async () => vi.advanceTimersByTime(300));
    }
    expect(calls("settings_patch")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(300));
    expect(calls("settings_patch")).toEqual([["settings_patch", { patch: { "organize.rename_template": "abc" } }]]);
  });
});
