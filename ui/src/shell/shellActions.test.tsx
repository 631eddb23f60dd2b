import { act, useRef } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mount as mountRoot } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);
platform.makeChannel.mockImplementation(async () => ({ id: 3, toJSON: () => ({ channelId: 3 }) }));

import { browseEmptyState } from "./emptyState";
import { movedPath, UNDO_PROGRESS_AFTER_MS, useLastAction } from "./lastAction";
import { facePhotoIds, photoAfterTrash } from "./useShellActions";
import { notifyPlanUndone, onPlanUndone } from "../ui/modalStack";
import { useBrowserState, type BrowserState } from "../browse/useBrowserState";
import { assetRow } from "../testing/rows";
import { useShellViewer } from "./useShellViewer";
import { applyLanguage } from "../i18n";

type Hook = ReturnType<typeof useLastAction>;

function mount() {
  let toastId = 0;
  const notify = vi.fn(() => ++toastId);
  const dismiss = vi.fn();
  const update = vi.fn();
  const refreshAll = vi.fn();
  const followFolder = vi.fn();
  const openWord = vi.fn();
  let latest!: Hook;
  function Probe() {
    latest = useLastAction({ notify, dismiss, update, refreshAll, followFolder, openWord });
    return null;
  }
  mountRoot(<Probe />);
  return { hook: () => latest, notify, dismiss, update, refreshAll, followFolder, openWord };
}

const lastToast = (notify: ReturnType<typeof vi.fn>) => notify.mock.calls.at(-1);

beforeEach(() => platform.invoke.mockReset());

describe("the last action's label", () => {
  it("words the change in the language of the moment the toolbar shows it", () => {
    const { hook } = mount();
    act(() => hook().planExecuted({ planId: "p1", kind: "move", count: 5, failed: 0 }));
    expect(hook().last?.label()).toBe("移动照片");
    applyLanguage("en");
    try {
      expect(hook().last?.label()).toBe("Move");
    } finally {
      applyLanguage("zh-Hans");
    }
  });
});

describe("last action and its undo", () => {
  it("keeps a plan whose undo partly failed, then clears it after a full undo", async () => {
    const answers = [
      { planId: "p1", done: 3, failed: 2, failures: [{ source: "/a", message: "目标已存在" }] },
      { planId: "p1", done: 2, failed: 0, failures: [] },
    ];
    platform.invoke.mockImplementation(async (command) => (command === "plan_undo" ? answers.shift() : null));
    const undone: string[] = [];
    const stop = onPlanUndone((id) => undone.push(id));
    const { hook, notify, refreshAll } = mount();
    act(() => hook().planExecuted({ planId: "p1", kind: "move", count: 5, failed: 1 }));
    expect(lastToast(notify)).toEqual(["移动照片 · 5 · 失败 1", expect.objectContaining({ actionLabel: "撤销" })]);
    expect({ ...hook().last, label: hook().last?.label() }).toEqual({ kind: "plan", id: "p1", label: "移动照片" });

    await act(async () => hook().undoLast());
    expect(lastToast(notify)).toEqual(["已撤销 3 项，2 项没能还原：目标已存在", { tone: "error" }]);
    expect(hook().last?.id).toBe("p1");
    await act(async () => hook().undoLast());
    expect(lastToast(notify)).toEqual(["已撤销 2 条"]);
    expect(hook().last).toBeNull();
    expect(undone).toEqual(["p1"]);
    expect(refreshAll).toHaveBeenCalledTimes(2);
    // Nothing is left to undo.
    await act(async () => hook().undoLast());
    expect(platform.invoke.mock.calls.filter(([c]) => c === "plan_undo")).toHaveLength(2);
    stop();
  });

  it.each([
    {
      name: "dates with skipped files",
      result: { batchId: "m1", count: 5, field: "date" as const, written: 3, skipped: 2 },
      text: "修改时间 · 5 张 · 3 张已写进原文件，2 张格式不支持（只改了索引）",
      tone: undefined,
    },
    {
      name: "a failed write",
      result: { batchId: "m2", count: 2, field: "place" as const, failures: [{ message: "只读" }, { message: "x" }] },
      text: "修改地点 · 2 张 · 2 张没写进原文件：只读",
      tone: "error",
    },
    { name: "a clean change", result: { batchId: "m3", count: 1, field: "place" as const }, text: "修改地点 · 1 张", tone: undefined },
  ])("toasts metadata changes: $name", ({ result, text, tone }) => {
    const { hook, notify } = mount();
    act(() => hook().metadataApplied(result));
    expect(lastToast(notify)![0]).toBe(text);
    expect(lastToast(notify)![1].tone).toBe(tone);
    expect(hook().last?.kind).toBe("meta");
  });

  it("undoes a date change, says in the page's words why a photo waits, and reports files it could not restore", async () => {
    // The first undo could not reach one file: the change stays undoable, the
    // toast says that it waits and why, and undoing again gives that file back.
    const undos: unknown[] = [
      {
        count: 3,
        written: 3,
        skipped: 0,
        failures: [{ assetId: 1, message: "文件系统错误：照片是只读的", kind: "waits", name: "a.jpg", raw: null, there: null }],
        changedSince: [],
        pending: 1,
        waiting: [{ assetId: 1, reason: "read_only" }],
        confirmed: [],
      },
      { count: 1, written: 1, skipped: 0, failures: [], changedSince: [], pending: 0, waiting: [], confirmed: [] },
      // Another photo under the name is left alone for good: the undo says so once
      // and is not offered again.
      {
        count: 0,
        written: 0,
        skipped: 0,
        failures: [{ assetId: 2, message: "b.jpg 现在是图库里的另一张照片", kind: "another", name: "b.jpg", raw: null, there: null }],
        changedSince: [],
        pending: 0,
        waiting: [],
        confirmed: [],
      },
      // A photo saved again since has its date tags put back: the undo is over.
      { count: 1, written: 1, skipped: 0, failures: [], changedSince: [2], pending: 0, waiting: [], confirmed: [] },
    ];
    platform.invoke.mockImplementation(async (command) =>
      command === "metadata_undo" ? undos.shift() : command === "metadata_undo_waiting" ? [] : null,
    );
    const { hook, notify } = mount();
    act(() => hook().metadataApplied({ batchId: "m9", count: 4, field: "date" }));
    await act(async () => hook().undoLast());
    expect(platform.invoke).toHaveBeenCalledWith("metadata_undo", { batchId: "m9" });
    expect(lastToast(notify)).toEqual([
      "已撤销 3 条 · 1 张照片的撤销在等待：照片是只读的。照片能写入后再撤销一次。",
      { tone: "error" },
    ]);
    expect(hook().last?.id).toBe("m9");
    await act(async () => hook().undoLast());
    expect(lastToast(notify)).toEqual(["已撤销 1 条"]);
    expect(hook().last).toBeNull();
    act(() => hook().metadataApplied({ batchId: "m10", count: 1, field: "date" }));
    await act(async () => hook().undoLast());
    expect(lastToast(notify)).toEqual(["已撤销 0 条 · b.jpg 保留原样：那里现在是图库里的另一张照片", { tone: "error" }]);
    expect(hook().last).toBeNull();
    act(() => hook().metadataApplied({ batchId: "m11", count: 1, field: "date" }));
    await act(async () => hook().undoLast());
    expect(lastToast(notify)).toEqual(["已撤销 1 条"]);
    expect(hook().last).toBeNull();
  });

  it("offers the date undos that wait after a reload, beside a later change and once it is undone", async () => {
    let waiting = [
      { batchId: "m5", createdAt: 1, count: 2, waiting: [{ assetId: 4, reason: "read_only", name: "d.jpg" }], superseded: 0 },
    ];
    platform.invoke.mockImplementation(async (command) => {
      if (command === "metadata_undo_waiting") return waiting;
      if (command === "trash_undo") return { batchId: 7, done: 1, failed: 0, failures: [] };
      if (command === "metadata_undo") {
        waiting = [];
        return { count: 1, written: 1, skipped: 0, failures: [], changedSince: [], pending: 0, waiting: [], confirmed: [] };
      }
      return null;
    });
    // A page just loaded: nothing done here, and the back end's list offers the
    // waiting undo as the one ⌘Z reverses.
    const { hook, notify } = mount();
    await act(async () => {});
    expect(hook().waiting.map((w) => w.batchId)).toEqual(["m5"]);
    expect({ ...hook().last, label: hook().last?.label() }).toEqual({ kind: "meta", id: "m5", label: "等待撤销的日期修改 · 1 张" });
    // A Trash in between is the last change; the waiting undo stays listed.
    act(() => hook().trashFinished({ batchId: 7, assets: 1, failed: 0, bytes: 10 }));
    expect(hook().last?.kind).toBe("trash");
    expect(hook().waiting.map((w) => w.batchId)).toEqual(["m5"]);
    await act(async () => hook().undoLast());
    expect(hook().last?.id).toBe("m5");
    await act(async () => hook().undoWaiting("m5"));
    expect(platform.invoke).toHaveBeenCalledWith("metadata_undo", { batchId: "m5" });
    expect(lastToast(notify)).toEqual(["已撤销 1 条"]);
    expect(hook().waiting).toEqual([]);
    expect(hook().last).toBeNull();
  });

  it("undoes a Trash batch from its toast, and an older toast's undo leaves the newer entry", async () => {
    platform.invoke.mockImplementation(async (command) => {
      if (command === "trash_undo") return { batchId: 7, done: 1, failed: 0, failures: [], fullyUndone: true };
      if (command === "folders_rename_undo") return { id: 2, oldPath: "/p/New", newPath: "/p/Old", assets: 3 };
      return null;
    });
    const { hook, notify, followFolder } = mount();
    act(() => hook().trashFinished({ batchId: 7, assets: 1, failed: 0, bytes: 2048 }));
    const trashToast = lastToast(notify)!;
    expect(trashToast[0]).toBe("已移入废纸篓 1 项（2.0 KB）");
    act(() => hook().record({ kind: "folderRename", id: 2, label: () => "已重命名文件夹" }, "已重命名为「New」"));
    await act(async () => trashToast[1].onAction());
    expect(platform.invoke).toHaveBeenCalledWith("trash_undo", expect.objectContaining({ batchId: 7 }));
    expect(lastToast(notify)).toEqual(["已还原 1 个文件"]);
    expect(hook().last?.kind).toBe("folderRename");
    await act(async () => hook().undoLast());
    expect(followFolder).toHaveBeenCalledWith("/p/New", "/p/Old");
    expect(lastToast(notify)).toEqual(["已还原文件夹名"]);
  });

  it("takes away every offer of an undo once the change is undone, wherever that was", async () => {
    platform.invoke.mockImplementation(async (command) =>
      command === "trash_undo" ? { batchId: 7, done: 1, failed: 0, failures: [] } : null,
    );
    const { hook, notify, dismiss } = mount();
    // A move undone in the workbench: its toast goes and ⌘Z has nothing left.
    act(() => hook().planExecuted({ planId: "41", kind: "move", count: 1, failed: 0 }));
    const moveToast = notify.mock.results.at(-1)!.value;
    act(() => hook().trashFinished({ batchId: 7, assets: 1, failed: 0, bytes: 10 }));
    const trashToast = notify.mock.results.at(-1)!.value;
    act(() => notifyPlanUndone("41"));
    expect(dismiss.mock.calls).toEqual([[moveToast]]);
    expect(hook().last?.kind).toBe("trash");
    // A change undone by ⌘Z takes its toast along.
    await act(async () => hook().undoLast());
    expect(dismiss.mock.calls).toEqual([[moveToast], [trashToast]]);
    expect(hook().last).toBeNull();
    await act(async () => hook().undoLast());
    expect(platform.invoke.mock.calls.filter(([c]) => c === "plan_undo" || c === "trash_undo")).toHaveLength(1);

    // A duplicates batch undone in the review: its toast goes, ⌘Z has nothing
    // left, and the undo is told.
    act(() => hook().trashFinished({ batchId: 9, assets: 2, failed: 0, bytes: 10 }));
    const dedupeToast = notify.mock.results.at(-1)!.value;
    act(() => hook().trashUndone(9, 2));
    expect(dismiss.mock.calls.at(-1)).toEqual([dedupeToast]);
    expect(lastToast(notify)).toEqual(["已还原 2 个文件"]);
    expect(hook().last).toBeNull();
  });

  it("shows a failed undo's message and keeps the entry", async () => {
    platform.invoke.mockImplementation(async (command) => {
      if (command === "trash_undo") throw { code: "invalid_argument", message: "正在扫描，稍后再试" };
      return null;
    });
    const { hook, notify } = mount();
    act(() => hook().trashFinished({ batchId: 8, assets: 2, failed: 1, bytes: 0 }));
    expect(lastToast(notify)![0]).toBe("有 1 个文件没能移入废纸篓");
    await act(async () => hook().undoLast());
    expect(lastToast(notify)).toEqual(["正在扫描，稍后再试", { tone: "error" }]);
    expect(hook().last?.id).toBe(8);
  });
});

describe("a change that changed nothing", () => {
  it.each([
    ["zh-Hans", "没有改动时间：「IMG_0001.JPG」已不是图库里的那张照片（可能换了一张存储卡，或被别的程序换掉了），没有改动它；重新扫描后会显示那里现在的文件"],
    ["en", 'No time changed: "IMG_0001.JPG" is no longer the photo the library indexed (another card, or another program replaced it), so it was left as it is. Rescan to see the file there now.'],
  ] as const)("a date write refused for every photo is no change: said in %s, with no undo", (language, said) => {
    applyLanguage(language);
    try {
      const { hook, notify } = mount();
      const refusal = "参数无效：这个位置上的文件已不是图库里的那张照片（可能换了一张存储卡，或被别的程序换掉了），没有改动它；重新扫描后会显示那里现在的文件：/card/DCIM/IMG_0001.JPG";
      act(() =>
        hook().metadataApplied({
          batchId: "m7",
          count: 0,
          field: "date",
          written: 0,
          failures: [{ message: refusal, reason: "not_the_photo", name: "IMG_0001.JPG" }],
        }),
      );
      expect(lastToast(notify)).toEqual([said, { tone: "error" }]);
      expect(hook().last).toBeNull();
    } finally {
      applyLanguage("zh-Hans");
    }
  });

  it("a Trash that moved nothing says why and offers no undo; one that moved some offers it", () => {
    const { hook, notify } = mount();
    const failures = [{ message: "文件系统错误：磁盘空间不足，没有移入废纸篓（腾出空间后再试）：/card/.Trash-0", reason: "disk_full", name: "IMG_0002.JPG" }];
    act(() => hook().trashFinished({ batchId: 4, assets: 0, failed: 1, bytes: 0, failures }));
    expect(lastToast(notify)).toEqual(["1 个文件没有移入废纸篓：磁盘空间不足，「IMG_0002.JPG」没有改动；腾出空间后再试", { tone: "error" }]);
    expect(hook().last).toBeNull();
    act(() => hook().trashFinished({ batchId: 5, assets: 2, failed: 1, bytes: 10, failures }));
    expect(lastToast(notify)![1]).toMatchObject({ tone: "error", actionLabel: "撤销" });
    expect(hook().last).toMatchObject({ kind: "trash", id: 5 });
  });

});

describe("the progress of a long undo", () => {
  // A short undo ends before a toast would say how far it is; a long one shows
  // its progress in a toast that stays while it runs and goes when it ends.
  it.each([
    ["plan", "plan_undo", "正在撤销：移动照片", "已撤销 40 条"],
    ["trash", "trash_undo", "正在撤销：已移入废纸篓 40 项", "已还原 40 个文件"],
  ] as const)("shows how far a long %s undo is", async (kind, command, running, finished) => {
    vi.useFakeTimers();
    let listen: (message: unknown) => void = () => {};
    platform.makeChannel.mockImplementationOnce(async (on: (message: unknown) => void) => {
      listen = on;
      return { id: 4, toJSON: () => ({ channelId: 4 }) };
    });
    let answer: (value: unknown) => void = () => {};
    platform.invoke.mockImplementation((c) => (c === command ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null)));
    const { hook, notify, update, dismiss } = mount();
    if (kind === "plan") act(() => hook().planExecuted({ planId: "p2", kind: "move", count: 40, failed: 0 }));
    else act(() => hook().trashFinished({ batchId: 9, assets: 40, failed: 0, bytes: 10 }));
    const undoing = hook().undoLast();
    await act(async () => {});
    act(() => listen({ phase: "preparing", done: 0, total: 40, failed: 0, current: null, message: null }));
    expect(notify).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(UNDO_PROGRESS_AFTER_MS));
    expect(lastToast(notify)).toEqual([running, { progress: { done: 0, total: 40 } }]);
    const toastId = notify.mock.results.at(-1)!.value;
    act(() => listen({ phase: "working", done: 17, total: 40, failed: 0, current: "a.jpg", message: null }));
    expect(update).toHaveBeenLastCalledWith(toastId, { done: 17, total: 40 });
    await act(async () => {
      answer(kind === "plan" ? { planId: "p2", done: 40, failed: 0, failures: [] } : { batchId: 9, done: 40, failed: 0, failures: [], fullyUndone: true });
      await undoing;
    });
    expect(dismiss).toHaveBeenCalledWith(toastId);
    expect(lastToast(notify)).toEqual([finished]);
    vi.useRealTimers();
  });
});

describe("shell rules", () => {
  it.each([
    ["/p/Old", "/p/Old", "/p/New", "/p/New"],
    ["/p/Old/2024/a", "/p/Old", "/p/New", "/p/New/2024/a"],
    ["/p/Older", "/p/Old", "/p/New", null],
    ["/q", "/p/Old", "/p/New", null],
  ])("%s after %s → %s is %s", (path, from, to, expected) => {
    expect(movedPath(path, from, to)).toBe(expected);
  });

  const rows = [1, 2, 3, 4, 5].map((id) => ({ id }));
  it.each([
    ["the active photo stayed", 2, [4], 2],
    ["next after the active", 3, [3], 4],
    ["skips moved ones after it", 3, [3, 4], 5],
    ["the last photo goes: the one before", 5, [5], 4],
    ["all moved", 1, [1, 2, 3, 4, 5], null],
    ["active not loaded: from the first moved", 99, [2], 3],
  ])("gallery after Trash: %s", (_name, active, moved, expected) => {
    expect(photoAfterTrash(rows, active as number, new Set(moved as number[]))).toBe(expected);
  });

  it("walks the photos of faces in windows of 500 around the focus", () => {
    const ids = Array.from({ length: 800 }, (_, i) => i + 1);
    expect(facePhotoIds(ids, 600)).toEqual(ids.slice(100, 600));
    expect(facePhotoIds(ids, 3)).toEqual(ids.slice(0, 500));
    expect(facePhotoIds([], 3)).toEqual([]);
  });
});

describe("favourites", () => {
  it("drops a card unfavourited in Favourites, and keeps it elsewhere", async () => {
    platform.invoke.mockImplementation(async (command) =>
      command === "assets_browse"
        ? {
            rows: [1, 2, 3].map((id) => ({ id, path: `/p/${id}.jpg`, filename: `${id}.jpg`, capturedAtLocal: null, kind: "image", mtime: 1, favorite: true })),
            nextCursor: null,
            total: 3,
          }
        : null,
    );
    let state!: BrowserState;
    function Probe() {
      state = useBrowserState();
      return null;
    }
    const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
    mountRoot(<Probe />);
    act(() => state.navigate({ kind: "favorites" }));
    await settle();
    act(() => state.patchCards([2], { favorite: false }));
    expect(state.page.rows.map((r) => r.id)).toEqual([1, 3]);
    expect(state.page.total).toBe(2);
    act(() => state.navigate({ kind: "all" }));
    await settle();
    act(() => state.patchCards([2], { favorite: false }));
    expect(state.page.rows.map((r) => [r.id, r.favorite])).toEqual([[1, true], [2, false], [3, true]]);
  });
});

describe("the viewer's own list", () => {
  it("reads a person's photos again after a write into a file, in their order", async () => {
    let version = 0;
    platform.invoke.mockImplementation(async (command) =>
      command === "assets_browse"
        ? {
            rows: [1, 2].map((id) => assetRow({ id, path: `/p/${id}.jpg`, filename: `${id}.jpg`, fileVersion: version })),
            nextCursor: null,
            total: 2,
          }
        : null,
    );
    let viewer!: ReturnType<typeof useShellViewer>;
    function Probe() {
      const browser = useBrowserState();
      const locationRef = useRef(browser.location);
      const depsRef = useRef({ notify: vi.fn() });
      viewer = useShellViewer({ browser, navigateTo: vi.fn(), locationRef, depsRef });
      return null;
    }
    mountRoot(<Probe />);
    await act(() => viewer.openFacePhotos([2, 1], 1, null));
    expect(viewer.viewer?.list.map((r) => [r.id, r.fileVersion])).toEqual([[2, 0], [1, 0]]);
    version = 1;
    await act(() => viewer.reloadOwnList());
    expect(viewer.viewer?.list.map((r) => [r.id, r.fileVersion])).toEqual([[2, 1], [1, 1]]);
    expect(viewer.viewer?.index).toBe(1);
  });
});

describe("what an empty view says", () => {
  // The view's own default (no photos in this folder, choose another) fits only
  // a place where photos could simply be missing.
  it.each([
    ["a folder", { kind: "all" }, "", null, {}],
    ["a search", { kind: "all" }, "x", null, { title: "没有匹配项", hint: null, clearSearch: true }],
    ["no damaged file", { kind: "errors" }, "", null, { title: "没有不完整或损坏的文件", hint: null }],
    ["no damaged file kept in review", { kind: "errors" }, "", "keep", { hint: "还没有标为「留」的照片" }],
  ] as const)("%s", (_name, location, searchTerm, cullFilter, want) => {
    expect(browseEmptyState({ location, searchTerm, visual: false, cullFilter })).toEqual(want);
  });
});

describe("a date undo waiting for the user's word", () => {
  it("opens the comparison where a waiting undo can only ask for the word again, and offers it from the toast", async () => {
    const forWord = (assetId: number) => ({ assetId, reason: "changed", after: null, name: `${assetId}.jpg`, compare: {} });
    let waiting = [{ batchId: "m7", createdAt: 1, count: 2, waiting: [forWord(1), forWord(2)], superseded: 0 }];
    platform.invoke.mockImplementation(async (command) => {
      if (command === "metadata_undo_waiting") return waiting;
      if (command === "metadata_undo")
        return {
          count: 0, written: 0, skipped: 0, failures: [], changedSince: [], pending: 1,
          waiting: [{ assetId: 3, reason: "changed", after: null }], confirmed: [], notWaiting: [],
        };
      return null;
    });
    const { hook, notify, openWord } = mount();
    await act(async () => {});
    // ⌘Z (and the toolbar's undo): every photo waits for the word, so the undo is not asked again.
    await act(async () => hook().undoLast());
    expect(openWord).toHaveBeenCalledWith("m7");
    expect(platform.invoke).not.toHaveBeenCalledWith("metadata_undo", expect.anything());
    // A batch with a photo that may pass (read-only) is undone again; the photos
    // it leaves waiting for the word are offered for comparison from the toast.
    waiting = [{ batchId: "m8", createdAt: 1, count: 2, waiting: [forWord(3), { ...forWord(4), reason: "read_only" }], superseded: 0 }];
    await act(async () => hook().undoWaiting("m8"));
    const [, options] = lastToast(notify) as [string, { actionLabel?: string; onAction?: () => void }];
    expect(options.actionLabel).toBe("对照查看…");
    options.onAction?.();
    expect(openWord).toHaveBeenLastCalledWith("m8");
  });
});
