import { assetRow } from "../testing/rows";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const platform = vi.hoisted(() => ({
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  // The last channel's listener: a test sends progress through it.
  progress: null as ((message: unknown) => void) | null,
  makeChannel: vi.fn(async (listen: (message: unknown) => void) => {
    platform.progress = listen;
    return { toJSON: () => ({ channelId: 1 }) };
  }),
  listen: vi.fn(async () => () => {}),
  connectEvents: vi.fn(async () => {}),
  isFullscreen: vi.fn(async () => false),
  onResized: vi.fn(async () => () => {}),
}));
vi.mock("../ipc", () => platform);

import type { AssetSummary } from "../browse/types";
import type { GroupState } from "./decisions";
import { DuplicateCompare } from "./DuplicateCompare";
import { DuplicatesPanel } from "./DuplicatesPanel";
import type { CompareMode, DuplicateGroup, DuplicateReport } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  platform.invoke.mockReset();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const $ = (id: string) => all(id)[0];
const calls = (command: string) => platform.invoke.mock.calls.filter(([c]) => c === command);
const flush = () => act(async () => {});
const click = (el: Element, init: MouseEventInit = {}) =>
  act(() => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1, ...init }));
  });
const key = (k: string, init: KeyboardEventInit = {}) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  });

const photo = (id: number, path = `/lib/p${id}.jpg`, size = 1000, extra: Partial<AssetSummary> = {}): AssetSummary =>
  assetRow({
    id,
    path,
    filename: path.slice(path.lastIndexOf("/") + 1),
    capturedAtLocal: null,
    kind: "image",
    mtime: 1,
    size,
    width: 400,
    height: 300,
    ...extra,
  });
const group = (key: string, assets: AssetSummary[], extra: Partial<DuplicateGroup> = {}): DuplicateGroup => ({
  key,
  kind: "exact",
  distance: 0,
  assets,
  keepId: assets[0].id,
  totalBytes: assets.reduce((s, a) => s + (a.size ?? 0), 0),
  reclaimableBytes: assets.slice(1).reduce((s, a) => s + (a.size ?? 0), 0),
  ignored: false,
  ...extra,
});
const report = (groups: DuplicateGroup[]): DuplicateReport => ({
  groups,
  truncated: false,
  analyzed: true,
  eligible: 10,
  hashed: 10,
});

function serve(groups: DuplicateGroup[], answers: Record<string, (args?: Record<string, unknown>) => unknown> = {}) {
  platform.invoke.mockImplementation(async (command, args) => {
    if (answers[command]) return answers[command](args);
    if (command === "dedupe_status") return { running: false, cancelled: false, eligible: 10, hashed: 10, pending: 0 };
    if (command === "dedupe_groups") return report(groups);
    if (command === "dedupe_trash_recent") return [];
    if (command === "dedupe_trash_preview") return { items: [], blocked: [], assetIds: args?.assetIds, totalBytes: 0 };
    return null;
  });
}

async function showPanel(props: Parameters<typeof DuplicatesPanel>[0] = {}) {
  act(() => root.render(<DuplicatesPanel {...props} />));
  await flush();
}

describe("duplicates panel", () => {
  it("a click decides a group, the confirmation lists it and the Trash takes only the copy", async () => {
    const onChanged = vi.fn();
    const onOpen = vi.fn();
    serve([group("g", [photo(1), photo(2)]), group("h", [photo(3), photo(4)])], {
      dedupe_trash_preview: (args) => ({
        items: (args!.assetIds as number[]).map((id) => ({ assetId: id, role: "primary", path: `/lib/p${id}.jpg`, filename: `p${id}.jpg`, size: 1000 })),
        blocked: [],
        assetIds: args!.assetIds,
        totalBytes: 1000,
      }),
      dedupe_trash: () => ({ batchId: 7, assets: 1, assetIds: [2], files: 1, bytes: 1000, failed: 0 }),
    });
    await showPanel({ onChanged, onConfirmOpenChange: onOpen });
    const [g] = all("dedupe-group");
    expect(g.querySelector('[data-testid="dedupe-group-state"]')!.textContent).toBe("未处理");
    expect($("dedupe-tray-scope").textContent).toBe("还没有要删的照片");

    click(g.querySelectorAll('[data-testid="dedupe-tile"]')[0]);
    expect(g.querySelector('[data-testid="dedupe-group-state"]')!.textContent).toBe("留 1 · 删 1");
    expect($("dedupe-tray-scope").textContent).toBe("只删你处理过的 1 组里的 1 张 · 1000 B");

    click($("dedupe-trash"));
    await flush();
    expect(calls("dedupe_trash_preview")[0][1]).toEqual({ assetIds: [2] });
    // No Live Photo goes: the summary names no motion files.
    expect($("dedupe-confirm-summary").textContent).toBe("将 1 项移入废纸篓，共 1000 B。");
    expect(document.body.textContent).toContain("只包含你处理过的 1 组；其余 1 组没有处理，不会被删除。");
    expect(onOpen).toHaveBeenLastCalledWith(true);

    click($("dedupe-confirm-action"));
    await flush();
    expect(calls("dedupe_trash")[0][1]).toEqual({ assetIds: [2] });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect($("dedupe-confirm")).toBeUndefined();
    expect(onOpen).toHaveBeenLastCalledWith(false);
  });

  it("a card pressed into focus comes into view only once the press is over, so its click acts", async () => {
    const shown: Element[] = [];
    const scroll = vi.fn(function (this: Element) {
      shown.push(this);
    });
    Element.prototype.scrollIntoView = scroll;
    try {
      serve([group("g", [photo(1), photo(2)]), group("h", [photo(3), photo(4)]), group("i", [photo(5), photo(6)])]);
      await showPanel();
      const [, second, third] = all("dedupe-group");
      shown.length = 0;
      // The keyboard moves the focus: the card is brought into view at once.
      key("ArrowDown");
      expect(shown).toEqual([second]);

      // A press on another card's link: focused, but not moved under the pointer.
      shown.length = 0;
      const compare = third.querySelector('[data-testid="dedupe-compare"]')!;
      act(() => {
        compare.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      });
      expect(third.classList.contains("dd-card-focused")).toBe(true);
      expect(shown).toEqual([]);
      act(() => {
        compare.dispatchEvent(new Event("pointerup", { bubbles: true }));
      });
      click(compare);
      expect($("dedupe-compare-view")).toBeDefined();
      await act(() => new Promise((done) => setTimeout(done, 0)));
      expect(shown).toEqual([third]);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it("2001 photos to trash show the limit and ask for no preview", async () => {
    const big = group("big", Array.from({ length: 2002 }, (_, i) => photo(i + 1)));
    serve([big]);
    await showPanel();
    click(all("dedupe-tile")[0]);
    expect($("dedupe-tray-scope").textContent).toContain("里的 2001 张");
    click($("dedupe-trash"));
    await flush();
    expect($("dedupe-error").textContent).toBe("一次最多删除 2000 张，请先用筛选或搜索缩小范围。");
    expect(calls("dedupe_trash_preview")).toHaveLength(0);
    // Two thousand tiles take jsdom a while to lay out: 42 s at load 130 on 8
    // cores. The bound only catches a hang, with room for a loaded machine.
  }, 180000);

  it("a photo kept in one group is protected in another and never sent to the Trash", async () => {
    serve([group("a", [photo(1), photo(2)]), group("b", [photo(2), photo(3)])]);
    await showPanel();
    const [a, b] = all("dedupe-group");
    click(a.querySelector('[data-id="2"]')!);
    click(b.querySelector('[data-id="3"]')!);
    expect(b.querySelector('[data-id="2"]')!.getAttribute("data-role")).toBe("protected");
    expect(b.querySelector('[data-id="2"]')!.textContent).toContain("已在别处保留");
    click($("dedupe-trash"));
    await flush();
    expect(calls("dedupe_trash_preview")[0][1]).toEqual({ assetIds: [1] });
  });

  it("while the analysis runs, the Trash key shows the busy message and calls nothing", async () => {
    serve([group("g", [photo(1), photo(2)])], {
      dedupe_status: () => ({ running: true, cancelled: false, eligible: 10, hashed: 4, pending: 6 }),
    });
    await showPanel();
    key(" ");
    expect(all("dedupe-group")[0].getAttribute("data-state")).toBe("decided");
    key("Backspace", { metaKey: true });
    await flush();
    expect($("dedupe-error").textContent).toBe("正在计算指纹，结束前不能删除或还原照片。");
    expect(calls("dedupe_trash_preview")).toHaveLength(0);
  });

  it("the undo restores the newest batch with files left and reloads", async () => {
    const onChanged = vi.fn();
    serve([group("g", [photo(1), photo(2)])], {
      dedupe_trash_recent: () => [
        { batchId: 9, createdAt: 9, undone: true, files: 1, assets: 1, bytes: 10, restorable: 1 },
        { batchId: 8, createdAt: 8, undone: false, files: 1, assets: 1, bytes: 10, restorable: 1 },
      ],
      dedupe_trash_undo: () => undone,
    });
    let answer: (value: unknown) => void = () => {};
    const undone = new Promise((resolve) => (answer = resolve));
    await showPanel({ onChanged });
    click($("dedupe-undo"));
    await flush();
    expect(calls("dedupe_trash_undo")[0][1]).toEqual(expect.objectContaining({ batchId: 8 }));
    // While it runs, the undo says how far it is.
    act(() => platform.progress?.({ phase: "working", done: 3, total: 10, failed: 0, current: "x.jpg", message: null }));
    expect($("dedupe-undo-progress")?.textContent).toBe("3 / 10");
    answer({ batchId: 8, done: 0, failed: 1, fullyUndone: false, failures: [{ path: "/x", message: "原位置已经有文件了，跳过以免覆盖" }] });
    await flush();
    expect($("dedupe-undo-progress")).toBeUndefined();
    expect(onChanged).toHaveBeenCalled();
    expect($("dedupe-error").textContent).toBe("撤销完成，但有 1 个文件没能还原：原位置已经有文件了，跳过以免覆盖");
  });
});

describe("duplicates panel, what it says", () => {
  it("an empty list while the fingerprints are computed says so, with how far they are", async () => {
    serve([], {
      dedupe_status: () => ({ running: true, cancelled: false, eligible: 10, hashed: 4, pending: 6 }),
      dedupe_groups: () => ({ ...report([]), analyzed: false, hashed: 4 }),
    });
    await showPanel();
    expect($("dedupe-empty-text").textContent).toBe("正在计算指纹：4 / 10 张。算完后，找到的重复照片会列在这里。");
    expect(document.body.textContent).not.toContain("还没有算过指纹");
  });

  it("the Trash and the undo of a whole batch are told to the shell", async () => {
    const onTrashed = vi.fn();
    const onTrashUndone = vi.fn();
    const outcome = { batchId: 7, assets: 1, assetIds: [2], files: 1, bytes: 1000, failed: 0, failures: [], unrestorable: 0 };
    let trashed = false;
    serve([], {
      dedupe_groups: () => report(trashed ? [] : [group("g", [photo(1), photo(2)])]),
      dedupe_trash_recent: () => (trashed ? [{ batchId: 7, createdAt: 7, undone: false, files: 1, assets: 1, bytes: 1000, restorable: 1 }] : []),
      dedupe_trash_preview: (args) => ({
        items: [{ assetId: 2, role: "primary", path: "/lib/p2.jpg", filename: "p2.jpg", size: 1000 }],
        blocked: [],
        assetIds: args!.assetIds,
        totalBytes: 1000,
      }),
      dedupe_trash: () => {
        trashed = true;
        return outcome;
      },
      dedupe_trash_undo: () => ({ batchId: 7, done: 1, failed: 0, fullyUndone: true, failures: [] }),
    });
    await showPanel({ onTrashed, onTrashUndone });
    click(all("dedupe-tile")[0]);
    click($("dedupe-trash"));
    await flush();
    click($("dedupe-confirm-action"));
    await flush();
    expect(onTrashed).toHaveBeenCalledWith(outcome);
    click($("dedupe-undo"));
    await flush();
    expect(onTrashUndone).toHaveBeenCalledWith(7, expect.objectContaining({ done: 1 }));
  });

  it("the tray counts the listed groups it can decide, as the suggestion does", async () => {
    serve([], {
      dedupe_groups: () => ({
        ...report([group("g", [photo(1), photo(2)]), group("h", [photo(3), photo(4)])]),
        truncated: true,
        exactGroups: 5,
        similarGroups: 0,
        ignoredGroups: 0,
        ignoredExactGroups: 0,
        ignoredSimilarGroups: 0,
        duplicateAssets: 5,
        reclaimableBytes: 5000,
      }),
    });
    await showPanel();
    expect($("dedupe-read").textContent).toBe("5 组 · 可省 4.9 KB");
    click($("dedupe-suggest"));
    expect($("dedupe-tray").textContent).toContain("已处理 2 / 2 组");
    expect($("dedupe-suggest").textContent).toBe("全部已处理");
  });
});

describe("duplicates panel, refusals and flags", () => {
  it("blocked photos hold the Trash back until they are dropped from the request", async () => {
    serve([group("g", [photo(1), photo(2), photo(3)])], {
      dedupe_trash_preview: (args) => {
        const ids = args!.assetIds as number[];
        return {
          items: ids.map((id) => ({ assetId: id, role: "primary", path: `/lib/p${id}.jpg`, filename: `p${id}.jpg`, size: 1000 })),
          blocked: ids.includes(3) ? [{ assetId: 3, filename: "p3.jpg", reason: "所在磁盘当前离线，无法删除" }] : [],
          assetIds: ids,
          totalBytes: 1000 * ids.length,
        };
      },
    });
    await showPanel();
    click(all("dedupe-tile")[0]);
    click($("dedupe-trash"));
    await flush();
    expect($("dedupe-confirm-blocked").textContent).toContain("有 1 项不能删除：p3.jpg · 所在磁盘当前离线，无法删除");
    expect(($("dedupe-confirm-action") as HTMLButtonElement).disabled).toBe(true);
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "只删能删的 1 张")!);
    await flush();
    expect(calls("dedupe_trash_preview").map(([, a]) => a)).toEqual([{ assetIds: [2, 3] }, { assetIds: [2] }]);
    expect(($("dedupe-confirm-action") as HTMLButtonElement).disabled).toBe(false);
  });

  it("folder sources bound the groups and a keeper outside gives way to the first inside", async () => {
    serve([
      group("in", [photo(1, "/out/a.jpg", 5000), photo(2, "/trip/b.jpg"), photo(3, "/trip/day 2/c.jpg")]),
      group("out", [photo(4, "/trip/d.jpg"), photo(5, "/trips/e.jpg")]),
    ]);
    await showPanel({ scopePrefixes: ["/trip/"] });
    expect(document.body.textContent).toContain("当前 1 个来源");
    const cards = all("dedupe-group");
    expect(cards.map((c) => c.getAttribute("data-key"))).toEqual(["in"]);
    expect([...cards[0].querySelectorAll("[data-testid=dedupe-tile]")].map((t) => t.getAttribute("data-role"))).toEqual(["suggested", ""]);
    expect($("dedupe-read").textContent).toBe("1 组 · 可省 1000 B");
  });

  it("not duplicates flips the flag and reloads; the ignored tab says when it is empty", async () => {
    let ignored = false;
    serve([], {
      dedupe_groups: () => report([group("g", [photo(1), photo(2)], { ignored })]),
      dedupe_ignore: () => {
        ignored = true;
        return null;
      },
    });
    await showPanel();
    click($("dedupe-tab-ignored"));
    expect($("dedupe-empty").textContent).toContain("没有已忽略的组。");
    click($("dedupe-tab-all"));
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "不是重复")!);
    await flush();
    expect(calls("dedupe_ignore")[0][1]).toEqual({ groupKey: "g" });
    expect($("dedupe-tab-ignored").textContent).toBe("已忽略 1");
    expect($("dedupe-tray")).toBeUndefined();
  });
});

describe("comparison", () => {
  const state: GroupState = { status: "undecided", keep: [], trash: [], protected: [] };

  function showCompare(g: DuplicateGroup, mode: CompareMode, extra: Partial<Parameters<typeof DuplicateCompare>[0]> = {}) {
    const props = {
      group: g,
      state,
      leftId: null,
      rightId: null,
      mode,
      onMode: () => {},
      onPick: () => {},
      onKeepOnly: () => {},
      onIgnore: () => {},
      onClose: () => {},
      ...extra,
    };
    act(() => root.render(<DuplicateCompare {...props} />));
    return props;
  }

  it("blink alternates every 0.7 s and a pause holds B", () => {
    vi.useFakeTimers();
    showCompare(group("g", [photo(1), photo(2)]), "blink");
    const shown = () => $("dedupe-stack").getAttribute("data-shown");
    expect(shown()).toBe("a");
    act(() => vi.advanceTimersByTime(699));
    expect(shown()).toBe("a");
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe("b");
    click($("dedupe-blink-pause"));
    act(() => vi.advanceTimersByTime(3000));
    expect(shown()).toBe("b");
    click($("dedupe-blink-pause"));
    act(() => vi.advanceTimersByTime(700));
    expect(shown()).toBe("a");
    act(() => vi.advanceTimersByTime(700));
    click($("dedupe-blink-pause"));
    expect(shown()).toBe("b");
    // Away to side and back: the pause is gone and A comes first.
    showCompare(group("g", [photo(1), photo(2)]), "side");
    showCompare(group("g", [photo(1), photo(2)]), "blink");
    expect(shown()).toBe("a");
    act(() => vi.advanceTimersByTime(700));
    expect(shown()).toBe("b");
  });

  it("zoom is shared by A and B and stays within 1..8", () => {
    showCompare(group("g", [photo(1), photo(2)]), "side");
    for (let i = 0; i < 12; i++) click(document.querySelector('[aria-label="放大"]')!);
    expect($("dedupe-zoom").textContent).toBe("800%");
    const transforms = [...document.querySelectorAll<HTMLImageElement>(".dd-cmp-img")].map((img) => img.style.transform);
    expect(transforms).toHaveLength(2);
    expect(transforms[0]).toContain("scale(8)");
    expect(transforms[1]).toBe(transforms[0]);
    click(document.querySelector('[aria-label="复位"]')!);
    expect($("dedupe-zoom").textContent).toBe("100%");
  });

  it("a group of 75 shows 60 strip tiles and the rest as a count; single mode lists all 75", () => {
    const g = group("g", Array.from({ length: 75 }, (_, i) => photo(i + 1)));
    showCompare(g, "side");
    expect(all("dedupe-strip-tile")).toHaveLength(60);
    expect($("dedupe-strip-more").textContent).toBe("还有 15 张未展开");
    showCompare(g, "single");
    expect(all("dedupe-column-tile")).toHaveLength(75);
  });

  it("Space keeps A once, also with the keep button focused; arrows walk A without wrapping", () => {
    const onKeepOnly = vi.fn();
    const onPick = vi.fn();
    showCompare(group("g", [photo(1), photo(2), photo(3)]), "single", { onKeepOnly, onPick });
    key(" ");
    expect(onKeepOnly).toHaveBeenCalledWith(1);
    const keepButton = $("dedupe-single-keep");
    keepButton.focus();
    act(() => {
      keepButton.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true }));
    });
    expect(onKeepOnly).toHaveBeenCalledTimes(1);
    key("ArrowLeft");
    expect(onPick).not.toHaveBeenCalled();
    key("ArrowRight");
    expect(onPick).toHaveBeenCalledWith("left", 2);
  });
});
