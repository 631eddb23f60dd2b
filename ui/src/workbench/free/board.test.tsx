import { assetRow } from "../../testing/rows";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
const platform = vi.hoisted(() => ({
  invoke: vi.fn<Invoke>(),
  listen: vi.fn(async () => () => {}),
  connectEvents: vi.fn(async () => {}),
  makeChannel: vi.fn(async (onMessage: (m: unknown) => void) => ({ channelId: 1, onMessage })),
  openDialog: vi.fn(async () => null),
}));
vi.mock("../../ipc", () => platform);

import { FreeBoard } from "./FreeBoard";
import type { FreeBoardProps, SourceAssets } from "../types";
import type { AssetSummary } from "../../browse/types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const calls = (command: string) => platform.invoke.mock.calls.filter(([c]) => c === command);
const flush = () =>
  act(async () => {
    for (let i = 0; i < 12; i++) await Promise.resolve();
  });
const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init })));

const row = (id: number): AssetSummary =>
  assetRow({ id, path: `/src/IMG_${id}.jpg`, filename: `IMG_${id}.jpg`, capturedAtLocal: null, kind: "image", mtime: 1 });
const assets = (rows: AssetSummary[]): SourceAssets => ({
  rows,
  total: rows.length,
  loading: false,
  ready: true,
  error: null,
  loadMore: () => {},
  reload: vi.fn(),
  patchFavorite: () => {},
  query: { search: "", sort: "name", direction: "asc", filter: "all" },
  setQuery: vi.fn(),
  resetQuery: vi.fn(),
});
const plan = (id: number, count: number) => ({
  id, kind: "move", status: "draft", createdAt: 0, root: null, items: [], itemsTruncated: false,
  summary: { count, conflicts: 0, bytes: 30, copying: 0, bytesNeeded: 0, freeBytes: 1000, already: 0, skipped: 0, unknown: 0 },
});

let host: HTMLDivElement;
let root: Root;
let escape: (() => boolean) | null;
const props = (over: Partial<FreeBoardProps> = {}): FreeBoardProps => ({
  source: { id: "folder:/src", kind: "subtree", label: "src", subtitle: "/src", rootId: 1, path: "/src", includeChildren: true, assetIds: null, defaultDestination: "/src", count: 3 },
  sessionId: "s-1",
  refreshKey: 0,
  assets: assets([row(1), row(2), row(3)]),
  historyOpen: false,
  historyPanel: null,
  onOpenHistory: () => {},
  viewerOpen: false,
  onOpenViewer: vi.fn(),
  onExecuted: vi.fn(),
  onUndone: vi.fn(),
  onError: vi.fn(),
  onReveal: vi.fn(),
  undonePlanIds: [],
  bindEscape: (h) => (escape = h),
  ...over,
});
const title = () => host.querySelector('[data-testid="free-bar-title"]')!.textContent;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  escape = null;
  localStorage.clear();
  platform.invoke.mockReset();
  platform.invoke.mockImplementation(async (command, args) => {
    switch (command) {
      case "destinations_list":
        return [];
      case "destinations_browse":
        return [{ path: "/src/keep", name: "keep", count: 0, offline: false }];
      case "destinations_inspect":
        return (args!.paths as string[]).map((p) => ({ path: p, name: "keep", online: true, writable: true, freeBytes: 1000, assetCount: 0 }));
      case "plan_preview":
        return plan(0, (args!.request as { scope: { ids: number[] } }).scope.ids.length);
      case "plan_create":
        return plan(9, 3);
      case "plan_execute":
        return { planId: 9, done: 3, failed: 0, cancelled: false, failures: [] };
      default:
        return null;
    }
  });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("freeform board", () => {
  it("Ctrl+A, the key 1 and Enter move the selection to slot 1 and report the plan", async () => {
    const p = props();
    act(() => root.render(<FreeBoard {...p} />));
    await flush();
    expect(host.querySelector('[data-drop-path="/src/keep"] .free-tile-slot')!.textContent).toBe("1");
    press("a", { ctrlKey: true });
    expect(title()).toBe("已选 3 张 · 拖到目标或按数字键投递，空格看大图");
    press("1");
    expect(title()).toBe("移动 3 张到「keep」");
    let answer: boolean | undefined;
    act(() => void (answer = escape!()));
    expect(answer).toBe(true);
    expect(title()).toBe("已选 3 张 · 拖到目标或按数字键投递，空格看大图");
    act(() => void (answer = escape!()));
    expect(answer).toBe(false);

    press("1");
    await flush();
    press("Enter");
    await flush();
    expect(calls("plan_create")[0][1]).toMatchObject({ sessionId: "s-1", request: { kind: "move", destinationRoot: "/src/keep" } });
    expect(p.onExecuted).toHaveBeenCalledWith({ planId: 9, kind: "move", count: 3, failed: 0, size: 30, destinationPaths: ["/src/keep"] });
    expect(title()).toBe("空白处拖动可框选，点选后用数字键投递；拖到目标卡松手即移动，空格看大图。");
    expect(host.textContent).toContain("本次已移动 3 张");
  });

  it("Space opens the viewer at the first selected photo; keys are ignored in fields and while the viewer is open", async () => {
    const p = props();
    act(() => root.render(<FreeBoard {...p} />));
    await flush();
    press(" ");
    expect(p.onOpenViewer).not.toHaveBeenCalled();
    press("a", { ctrlKey: true });
    press(" ");
    expect(p.onOpenViewer).toHaveBeenCalledWith(0, [1, 2, 3]);

    const input = host.querySelector<HTMLInputElement>(".free-search input")!;
    press("1", {}, input);
    expect(title()).not.toContain("移动 3 张");
    act(() => root.render(<FreeBoard {...p} viewerOpen />));
    press("1");
    expect(title()).not.toContain("移动 3 张");
  });

  it("reads a stored tile size of 150 as 112 and cycles the size", async () => {
    localStorage.setItem("tavrin.freeTile", "150");
    act(() => root.render(<FreeBoard {...props()} />));
    await flush();
    const button = host.querySelector<HTMLButtonElement>('button[aria-label="缩略图大小"]')!;
    expect(button.dataset.size).toBe("112");
    act(() => button.click());
    expect([button.dataset.size, localStorage.getItem("tavrin.freeTile")]).toEqual(["148", "148"]);
  });

  it("shows the history panel in place of the destinations while it is open", async () => {
    act(() => root.render(<FreeBoard {...props({ historyOpen: true, historyPanel: <div data-testid="history-stub" /> })} />));
    await flush();
    expect(host.querySelector('[data-testid="history-stub"]')).not.toBeNull();
    expect(host.querySelector('[data-testid="free-destinations"]')).toBeNull();
  });

  it("puts its bar into the strip the workbench offers under its body", async () => {
    const slot = document.createElement("div");
    document.body.appendChild(slot);
    act(() => root.render(<FreeBoard {...props({ barSlot: slot })} />));
    await flush();
    expect(slot.querySelector('[data-testid="free-bar"]')).not.toBeNull();
    expect(host.querySelector('[data-testid="free-bar"]')).toBeNull();
    act(() => root.render(<FreeBoard {...props()} />));
    slot.remove();
  });
});
