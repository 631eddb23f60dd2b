import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform, calls } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { EMPTY_SELECTION, updateSelection, type Selection } from "../browse/selection";
import { distinctAssets, mergePage, peekFace, restoreFaces, type Face } from "./faces";
import { PersonFacesDialog, selectAllState } from "./PersonFacesDialog";
import { PersonPicker, pickerRows } from "./PersonPicker";
import { PersonRow, renameTarget } from "./PersonRow";
import { SearchNotice, searchNoticeKind } from "./SearchNotice";
import { UnassignedFacesWall, type AssignedReport } from "./UnassignedFacesWall";

const dom = testHost(() => vi.useRealTimers());
beforeEach(() => {
  platform.invoke.mockReset();
});

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const $$ = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
const settle = () => act(async () => {});

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function click(el: HTMLElement, init: MouseEventInit = {}) {
  act(() => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));
  });
}
function key(el: HTMLElement, k: string) {
  act(() => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  });
}

const face = (id: number, assetId: number): Face => ({ id, assetId, filename: `p${assetId}.jpg` });

describe("face lists", () => {
  const list = [face(9, 1), face(8, 1), face(7, 2), face(6, 3)];

  it.each([
    ["a first page replaces", [face(9, 1)], [face(5, 4)], true, [5]],
    ["a later page appends only new faces", [face(9, 1), face(8, 1)], [face(8, 1), face(7, 2)], false, [9, 8, 7]],
  ])("%s", (_n, before, page, first, want) => {
    expect(mergePage(before, page, first).map((f) => f.id)).toEqual(want);
  });

  it.each([
    ["two faces of one photo count once", [9, 8], [1]],
    ["in list order", [6, 9, 7], [1, 2, 3]],
    ["all faces", undefined, [1, 2, 3]],
  ])("distinct photos: %s", (_n, ids, want) => {
    expect(distinctAssets(list, ids)).toEqual(want);
  });

  it.each([
    ["the active face when selected", [7, 6], 6, 6],
    ["else the first selected", [7, 6], 9, 7],
    ["nothing selected", [], null, null],
  ])("peek focuses %s", (_n, selected, active, want) => {
    expect(peekFace(list, selected as number[], active as number | null)?.id ?? null).toBe(want);
  });

  it.each([
    ["faces that came back are listed again, highest first", [face(8, 1)], [face(9, 1), face(6, 3)], [9, 6], [9, 8, 6], [9, 6]],
    ["faces assigned elsewhere meanwhile stay away", [face(8, 1)], [face(9, 1), face(6, 3)], [], [8], []],
    ["a face already back is not doubled", [face(9, 1)], [face(9, 1)], [9], [9], [9]],
  ])("restore: %s", (_n, wall, removed, restored, want, back) => {
    const r = restoreFaces(wall, removed, restored);
    expect(r.list.map((f) => f.id)).toEqual(want);
    expect(r.back.map((f) => f.id)).toEqual(back);
  });

  it("selects by click, Shift and Ctrl over the loaded faces", () => {
    const steps: [number, { shift?: boolean; meta?: boolean }, number[]][] = [
      [9, {}, [9]],
      [7, { shift: true }, [9, 8, 7]],
      [8, { meta: true }, [9, 7]],
      [6, { shift: true }, [8, 7, 6]],
      [6, {}, [6]],
    ];
    let s: Selection = EMPTY_SELECTION;
    for (const [id, mods, want] of steps) {
      s = updateSelection(s, list, id, mods);
      expect(s.ids).toEqual(want);
    }
  });

  it.each([
    ["nothing selected, more pending", [], true, "people.facesSelectAll", [9, 8, 7, 6], true],
    ["all selected", [9, 8, 7, 6], false, "people.facesSelectNone", [], false],
    ["some selected", [8], false, "people.facesSelectAll", [9, 8, 7, 6], false],
  ])("select all: %s", (_n, selected, more, label, next, partial) => {
    const s = selectAllState(list, selected as number[], more as boolean);
    expect(s.label).toBe(label);
    expect(s.next.ids).toEqual(next);
    expect(s.partial !== null).toBe(partial);
  });

  it.each([
    ["unchanged after trimming", "  Ann ", "Ann", null],
    ["empty", "   ", "Ann", null],
    ["new", " Bo ", "Ann", "Bo"],
    ["named for the first time", "Ann", null, "Ann"],
  ])("rename target: %s", (_n, text, current, want) => {
    expect(renameTarget(text, current)).toBe(want);
  });

  it("a merge list never holds its source", () => {
    const persons = [{ id: 1 }, { id: 2 }, { id: 3 }];
    expect(pickerRows(persons, 2).map((p) => p.id)).toEqual([1, 3]);
    expect(pickerRows(persons, null).map((p) => p.id)).toEqual([1, 2, 3]);
  });

  it.each([
    [{ visual: false, noModel: true, noIndex: true, fallback: true }, null],
    [{ visual: true, noModel: true, noIndex: true, fallback: true }, "noModel"],
    [{ visual: true, noModel: false, noIndex: true, fallback: true }, "noIndex"],
    [{ visual: true, noModel: false, noIndex: false, fallback: true }, "fallback"],
    [{ visual: true, noModel: false, noIndex: false, fallback: false }, null],
  ])("search notice for %j is %s", (flags, want) => {
    expect(searchNoticeKind(flags)).toBe(want);
  });
});

describe("unassigned faces wall", () => {
  it("assigns the selected faces to a new person and the undo brings them back", async () => {
    let wall = [face(30, 1), face(20, 1), face(10, 2)];
    platform.invoke.mockImplementation(async (command, args) => {
      if (command === "unassigned_faces_page") return { faces: wall, nextCursor: null };
      if (command === "persons_page") return { persons: [], nextCursor: null };
      if (command === "person_create") {
        wall = [];
        return { personId: 4, assigned: (args?.faceIds as number[]).length, journalId: 12 };
      }
      if (command === "person_undo") return { restoredIds: [30, 20, 10], personDeleted: true, personIds: [] };
      return null;
    });
    const reports: AssignedReport[] = [];
    const opened: unknown[] = [];
    act(() =>
      dom.root.render(<UnassignedFacesWall onAssigned={(r) => reports.push(r)} onOpenPhotos={(...a) => opened.push(a)} />),
    );
    await settle();
    const tiles = $$("face-tile");
    expect(tiles).toHaveLength(3);
    click(tiles[0]);
    click(tiles[1], { shiftKey: true });
    expect($("wall-selected")!.textContent).toBe("已选 2 张人脸");
    expect($("wall-peek")!.textContent).toBe("看照片（1）");
    click(tiles[2], { shiftKey: true });
    expect($("wall-selected")!.textContent).toBe("已选 3 张人脸");
    click($("wall-peek")!);
    expect(opened).toEqual([[[1, 2], 2, 10]]);

    click($("wall-assign")!);
    await settle();
    type(document.querySelector<HTMLInputElement>('input[aria-label="新人物名字（可不填）"]')!, " Alice ");
    click(button("新建人物并归入"));
    await settle();
    expect(calls("person_create")[0][1]).toEqual({ name: "Alice", faceIds: [30, 20, 10] });
    expect($("person-picker")).toBeNull();
    expect($("wall-empty")!.textContent).toContain("没有未整理的人脸");
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatchObject({ count: 3, person: { id: 4, name: "Alice" }, created: true });

    let undone: Awaited<ReturnType<AssignedReport["undo"]>> | undefined;
    await act(async () => {
      undone = await reports[0].undo();
    });
    expect(calls("person_undo")[0][1]).toEqual({ journalId: 12 });
    expect(undone!.faces.map((f) => f.id)).toEqual([30, 20, 10]);
    expect(undone!.personDeleted).toBe(true);
    expect($$("face-tile").map((t) => t.dataset.faceId)).toEqual(["30", "20", "10"]);
  });

  it("an assignment of nothing still clears the faces and says why; a failure stays in the picker", async () => {
    let fail = true;
    platform.invoke.mockImplementation(async (command) => {
      if (command === "unassigned_faces_page") return { faces: [face(5, 1)], nextCursor: null };
      if (command === "persons_page") return { persons: [{ id: 2, name: "Bo", photoCount: 3 }], nextCursor: null };
      if (command === "faces_assign") {
        if (fail) throw { code: "internal", message: "正忙" };
        return { personId: 2, assigned: 0, journalId: null };
      }
      return null;
    });
    const reports: AssignedReport[] = [];
    act(() => dom.root.render(<UnassignedFacesWall onAssigned={(r) => reports.push(r)} onOpenPhotos={() => {}} />));
    await settle();
    click($$("face-tile")[0]);
    click($("wall-assign")!);
    await act(() => new Promise((r) => setTimeout(r, 5)));
    click($$("picker-row")[0]);
    await settle();
    expect($("person-picker-footer")!.textContent).toContain("正忙");
    fail = false;
    click($$("picker-row")[0]);
    await settle();
    expect($("person-picker")).toBeNull();
    expect($("wall-notice")!.textContent).toBe("没有可归入的人脸，可能已经被整理过了");
    expect($$("face-tile")).toHaveLength(0);
    expect(reports[0].count).toBe(0);
    expect(await reports[0].undo()).toEqual({ faces: [], personDeleted: false });
  });
});

describe("person faces dialog", () => {
  const page = (from: number, n: number) => Array.from({ length: n }, (_, i) => face(from - i, from - i));

  it("selects only the loaded faces while more are pending, and removes with an undo", async () => {
    platform.invoke.mockImplementation(async (command, args) => {
      if (command === "person_faces_page")
        return args?.cursor == null ? { faces: page(400, 200), nextCursor: 201 } : { faces: page(200, 3), nextCursor: null };
      if (command === "person_faces_remove") return { removed: (args?.faceIds as number[]).length, journalId: 7 };
      if (command === "person_undo") return { restoredIds: [400, 399], personDeleted: false, personIds: [1] };
      return null;
    });
    const removed: [number, () => Promise<{ restored: number; personDeleted: boolean }>][] = [];
    act(() =>
      dom.root.render(
        <PersonFacesDialog personId={1} name="Ann" onClose={() => {}} onRemoved={(c, u) => removed.push([c, u])} onSplit={() => {}} />,
      ),
    );
    await settle();
    expect($$("face-tile")).toHaveLength(200);
    click($("faces-select-all")!);
    expect($("faces-partial")!.textContent).toBe("全选只覆盖已加载的 200 张，还有更多没加载");
    expect($("faces-status")!.textContent).toBe("已选 200 张人脸");
    expect($("faces-select-all")!.textContent).toBe("取消全选");
    click($("faces-select-all")!);
    click($$("face-tile")[0]);
    click($$("face-tile")[1], { shiftKey: true });
    click($("faces-remove")!);
    await settle();
    expect(calls("person_faces_remove")[0][1]).toEqual({ personId: 1, faceIds: [400, 399] });
    expect($$("face-tile")).toHaveLength(198);
    expect(removed[0][0]).toBe(2);
    let r: { restored: number; personDeleted: boolean } | undefined;
    await act(async () => {
      r = await removed[0][1]();
    });
    expect(r).toEqual({ restored: 2, personDeleted: false });
    expect($$("face-tile").slice(0, 2).map((t) => t.dataset.faceId)).toEqual(["400", "399"]);
    click(button("加载更多"));
    await settle();
    expect($$("face-tile")).toHaveLength(203);
    expect($("faces-partial")).toBeNull();
  });

  it("an undo after the dialog closed still restores on the server", async () => {
    platform.invoke.mockImplementation(async (command) => {
      if (command === "person_faces_page") return { faces: page(3, 3), nextCursor: null };
      if (command === "person_faces_remove") return { removed: 1, journalId: 5 };
      if (command === "person_undo") return { restoredIds: [3], personDeleted: false, personIds: [1] };
      return null;
    });
    let undo: (() => Promise<{ restored: number; personDeleted: boolean }>) | null = null;
    act(() =>
      dom.root.render(
        <PersonFacesDialog personId={1} name="Ann" onClose={() => {}} onRemoved={(_c, u) => (undo = u)} onSplit={() => {}} />,
      ),
    );
    await settle();
    click($$("face-tile")[0]);
    click($("faces-remove")!);
    await settle();
    act(() => dom.root.render(<div />));
    let r: { restored: number; personDeleted: boolean } | undefined;
    await act(async () => {
      r = await undo!();
    });
    expect(calls("person_undo")[0][1]).toEqual({ journalId: 5 });
    expect(r).toEqual({ restored: 1, personDeleted: false });
  });

  it("splits with the trimmed name or none; Escape in the name field closes only the bar", async () => {
    platform.invoke.mockImplementation(async (command, args) => {
      if (command === "person_faces_page") return { faces: page(3, 3), nextCursor: null };
      if (command === "person_split") return { personId: 9, moved: (args?.faceIds as number[]).length, journalId: 3 };
      return null;
    });
    const splits: unknown[][] = [];
    const closed = vi.fn();
    act(() =>
      dom.root.render(
        <PersonFacesDialog personId={1} name="Ann" onClose={closed} onRemoved={() => {}} onSplit={(...a) => splits.push(a.slice(0, 3))} />,
      ),
    );
    await settle();
    click($$("face-tile")[2]);
    click($("faces-split-open")!);
    const input = document.querySelector<HTMLInputElement>('[data-testid="faces-split"] input')!;
    expect(document.activeElement).toBe(input);
    type(input, "Cy");
    act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect($("faces-split")).toBeNull();
    expect(closed).not.toHaveBeenCalled();
    click($("faces-split-open")!);
    type(document.querySelector<HTMLInputElement>('[data-testid="faces-split"] input')!, "   ");
    click(button("拆分"));
    await settle();
    expect(calls("person_split")[0][1]).toEqual({ personId: 1, faceIds: [1], name: null });
    expect(splits).toEqual([[1, 9, null]]);
    expect($$("face-tile")).toHaveLength(2);
  });
});

describe("person picker", () => {
  it("lists at once for an empty search, waits 160 ms after typing, and never lists the merge source", async () => {
    vi.useFakeTimers();
    platform.invoke.mockImplementation(async (command, args) => {
      if (command !== "persons_page") return null;
      const all = [
        { id: 1, name: "Ann", photoCount: 5 },
        { id: 2, name: "Bo", photoCount: 2 },
      ];
      const search = (args?.request as { search: string | null }).search;
      return { persons: search ? all.filter((p) => p.name.includes(search)) : all, nextCursor: null };
    });
    act(() => dom.root.render(<PersonPicker mode="merge" source={{ id: 1, name: "Ann" }} onPick={async () => {}} onClose={() => {}} />));
    await act(async () => vi.advanceTimersByTime(0));
    expect($$("picker-row").map((r) => r.dataset.personId)).toEqual(["2"]);
    type(document.querySelector<HTMLInputElement>('input[type="search"]')!, "An");
    await act(async () => vi.advanceTimersByTime(150));
    expect(calls("persons_page")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(20));
    expect(calls("persons_page")).toHaveLength(2);
    expect(calls("persons_page")[1][1]).toEqual({ request: { search: "An", limit: 100, cursor: null } });
    expect($$("picker-row")).toHaveLength(0);
    expect(document.querySelector(".picker-empty")!.textContent).toBe("没有其他人物可以合并");
  });
});

describe("person row", () => {
  it("commits a new name once on Enter, and nothing for an unchanged one", async () => {
    const renames: string[] = [];
    const person = { id: 3, name: "Ann", photoCount: 4 };
    act(() =>
      dom.root.render(
        <PersonRow person={person} active={false} onOpen={() => {}} onRename={async (n) => void renames.push(n)} />,
      ),
    );
    click(document.querySelector<HTMLElement>(".person-rename")!);
    let input = document.querySelector<HTMLInputElement>('[data-testid="person-edit"] input')!;
    expect(document.activeElement).toBe(input);
    type(input, " Ann ");
    key(input, "Enter");
    await settle();
    expect(renames).toEqual([]);
    expect($("person-edit")).toBeNull();

    act(() => {
      document.querySelector<HTMLElement>(".person-open")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }));
    });
    input = document.querySelector<HTMLInputElement>('[data-testid="person-edit"] input')!;
    type(input, "Anna");
    key(input, "Enter");
    act(() => input.blur());
    await settle();
    expect(renames).toEqual(["Anna"]);
    expect($("person-edit")).toBeNull();
  });

  it("stays in edit mode when the rename fails", async () => {
    act(() =>
      dom.root.render(
        <PersonRow
          person={{ id: 3, name: null }}
          active
          onOpen={() => {}}
          onRename={() => Promise.reject(new Error("no"))}
        />,
      ),
    );
    expect(document.querySelector(".side-label")!.textContent).toBe("人物 3");
    click(document.querySelector<HTMLElement>(".person-rename")!);
    const input = document.querySelector<HTMLInputElement>('[data-testid="person-edit"] input')!;
    type(input, "Cy");
    key(input, "Enter");
    await settle();
    expect($("person-edit")).not.toBeNull();
  });
});

describe("search notice", () => {
  const base = { term: "beach", count: 7, onTextOnly: () => {}, onStartIndex: () => {} };
  it.each([
    [{ fallback: true, visual: true, noModel: false, noIndex: false, indexing: false }, "文件名里没有「beach」，已按画面内容找到 7 张只看文件名"],
    [{ fallback: false, visual: true, noModel: false, noIndex: true, indexing: false }, "建立画面索引"],
    [{ fallback: false, visual: true, noModel: false, noIndex: true, indexing: true }, "正在建立…"],
    [{ fallback: false, visual: true, noModel: true, noIndex: true, indexing: false }, "画面搜索还没有模型"],
    [{ fallback: true, visual: false, noModel: false, noIndex: false, indexing: false }, null],
  ])("%j", (flags, want) => {
    act(() => dom.root.render(<SearchNotice {...base} {...flags} />));
    const notice = $("search-notice");
    if (want === null) expect(notice).toBeNull();
    else expect(notice!.textContent).toContain(want);
    if (flags.noIndex && flags.visual && !flags.noModel)
      expect(notice!.querySelector("button")!.disabled).toBe(flags.indexing);
    // Without a model: what to run, and nothing to press that would fail.
    if (flags.noModel && flags.visual) {
      expect($("model-command")!.textContent).toBe("sh scripts/download-theme-model.sh");
      expect(notice!.querySelector("button")).toBeNull();
    }
  });
});
