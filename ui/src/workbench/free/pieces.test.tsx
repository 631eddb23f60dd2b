import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DestinationTile, type DestinationTileProps } from "./DestinationTile";
import { FreeBoardBar, type FreeBoardBarProps } from "./FreeBoardBar";
import { MoveQueuePanel } from "./MoveQueuePanel";
import { FreeDestinationsPanel } from "./FreeDestinationsPanel";
import { makeTarget, newJob, type MoveJob, type MovePlan } from "./model";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: [Root, HTMLElement][] = [];
afterEach(() => {
  for (const [root, el] of roots.splice(0)) {
    act(() => root.unmount());
    el.remove();
  }
});
function render(node: ReactNode): HTMLElement {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const root = createRoot(el);
  roots.push([root, el]);
  act(() => root.render(node));
  return el;
}
const buttons = (el: Element) => [...el.querySelectorAll("button")].map((b) => b.textContent);

function renderTile(over: Partial<DestinationTileProps>) {
  const onHover = vi.fn();
  const props: DestinationTileProps = {
    target: makeTarget("/d/keep", { path: "/d/keep", name: "keep", online: true, writable: true, assetCount: 4, freeBytes: 2048 }, null),
    slot: 1,
    hovered: false,
    short: false,
    preflight: null,
    dragging: false,
    selectionSize: 0,
    onHover,
    onMoveHere: vi.fn(),
    onReveal: vi.fn(),
    ...over,
  };
  const el = render(<DestinationTile {...props} />);
  return { el, onHover, props };
}

describe("destination tile", () => {
  it("names an offline or read-only target and is not hovered by the pointer", () => {
    for (const [record, text] of [
      [{ online: false, writable: true }, "离线"],
      [{ online: true, writable: false }, "不可写"],
    ] as const) {
      const { el, onHover } = renderTile({
        target: makeTarget("/gone", { path: "/gone", name: "gone", ...record }, null),
        selectionSize: 2,
      });
      const tile = el.querySelector<HTMLElement>("[data-drop-path]")!;
      expect(tile.dataset.dropPath).toBe("/gone");
      expect(tile.textContent).toContain(text);
      act(() => tile.dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
      expect(onHover).not.toHaveBeenCalled();
    }
  });

  it("shows count and free space, and offers 'move here' to the hovered target with a selection", () => {
    const plain = renderTile({ selectionSize: 3 });
    act(() => plain.el.querySelector("[data-drop-path]")!.dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
    expect(plain.onHover).toHaveBeenCalledWith("/d/keep");
    const { el } = renderTile({ hovered: true, selectionSize: 3 });
    expect(el.querySelector(".free-tile-line")!.textContent).toBe("4 张 · 剩余 2.0 KB");
    expect(buttons(el)).toContain("移到这里 · 3");
    const dragging = renderTile({ hovered: true, selectionSize: 3, dragging: true });
    expect(buttons(dragging.el)).not.toContain("移到这里 · 3");
  });

  it("a hovered target short of space says so in red and offers no move", () => {
    const preflight: MovePlan = {
      id: 0, kind: "move", status: "draft", createdAt: 0, root: null, items: [], itemsTruncated: false,
      summary: { count: 1, conflicts: 0, bytes: 4096, copying: 0, bytesNeeded: 4096, freeBytes: 1024, already: 0, skipped: 0, unknown: 0 },
    };
    const { el } = renderTile({ hovered: true, short: true, preflight, selectionSize: 1 });
    expect(el.querySelector(".free-tile-bad")!.textContent).toBe("空间不足 · 需要 4.0 KB，可用 1.0 KB");
    expect(el.querySelector(".free-tile")!.className).toContain("is-short");
    expect(buttons(el).some((b) => b?.startsWith("移到这里"))).toBe(false);
  });
});

describe("bar and queue", () => {
  const base: FreeBoardBarProps = {
    pending: null,
    pendingShort: false,
    dragCount: null,
    hoverTarget: null,
    hoverShort: false,
    preflight: null,
    preflightLoading: false,
    preflightError: null,
    activeJob: null,
    pendingCount: 0,
    failedCount: 0,
    jobCount: 0,
    selectionSize: 0,
    sessionMoved: 0,
    canUndo: false,
    undoing: false,
    onConfirm: vi.fn(),
    onCancel: vi.fn(),
    onStop: vi.fn(),
    onClearSelection: vi.fn(),
    onToggleQueue: vi.fn(),
    onUndo: vi.fn(),
    onHistory: vi.fn(),
  };
  const keep = makeTarget("/d/keep", { path: "/d/keep", name: "keep", online: true }, null);
  const bar = (over: Partial<FreeBoardBarProps>) =>
    render(<FreeBoardBar {...base} {...over} />).querySelector<HTMLElement>('[data-testid="free-bar"]')!;

  it("a pending drop names the count and target and keeps confirm off while it previews", () => {
    const el = bar({ pending: { ids: [1, 2, 3], target: keep, plan: null, loading: true, error: null } });
    expect(el.dataset.mode).toBe("pending");
    expect(el.querySelector('[data-testid="free-bar-title"]')!.textContent).toBe("移动 3 张到「keep」");
    const confirm = [...el.querySelectorAll("button")].find((b) => b.textContent === "Enter 确认移动")!;
    expect(confirm.disabled).toBe(true);
    expect(buttons(el)).not.toContain("撤销最近一次");
  });

  it("a running job shows its progress, waiting jobs and the stop button; idle offers the session summary", () => {
    const job: MoveJob = { ...newJob("drop-1", [1, 2], { path: "/d/keep", name: "keep" }), status: "running", done: 1, failed: 1 };
    const running = bar({ activeJob: job, pendingCount: 2, jobCount: 3, canUndo: true });
    expect(running.className).toContain("tone-primary");
    expect(running.textContent).toContain("正在移动 2 张 → keep");
    expect(running.textContent).toContain("1 / 2");
    expect(running.textContent).toContain("失败 1");
    expect(running.textContent).toContain("还有 2 个在排队");
    expect(buttons(running)).toEqual(expect.arrayContaining(["停下来", "队列2", "撤销最近一次", "历史"]));

    const idle = bar({ sessionMoved: 5, failedCount: 1, jobCount: 2 });
    expect(idle.className).toContain("tone-plain");
    expect(buttons(idle)).toContain("本次已移动 5 张 · 失败 1");
    const undo = [...idle.querySelectorAll("button")].find((b) => b.textContent === "撤销最近一次")!;
    expect(undo.disabled).toBe(true);
  });

  it("the queue lists newest first; failed jobs retry, cancelled ones do not", () => {
    const jobs: MoveJob[] = [
      { ...newJob("drop-1", [1], { path: "/a", name: "a" }), status: "done", done: 1, total: 1 },
      { ...newJob("drop-2", [2], { path: "/b", name: "b" }), status: "failed", error: "x" },
      { ...newJob("drop-3", [3], { path: "/c", name: "c" }), status: "cancelled" },
    ];
    const onRetry = vi.fn();
    const panel = render(
      <MoveQueuePanel jobs={jobs} pendingCount={0} failedCount={1} onRetry={onRetry} onRetryAll={vi.fn()} onCollapse={vi.fn()} />,
    ).querySelector('[data-testid="free-queue"]')!;
    const rows = [...panel.querySelectorAll(".free-queue-row")];
    expect(rows.map((r) => r.getAttribute("data-status"))).toEqual(["cancelled", "failed", "done"]);
    expect(rows[0].querySelector("button")).toBeNull();
    expect(panel.textContent).toContain("队列空闲");
    act(() => rows[1].querySelector("button")!.click());
    expect(onRetry).toHaveBeenCalledWith("drop-2");
  });
});

describe("destination column", () => {
  it("the new-folder form creates on Enter, closes when made, and keeps its Escape from the workbench", async () => {
    const onCreate = vi.fn(async (name: string) => name === "picked");
    const el = render(
      <FreeDestinationsPanel
        sections={[]}
        count={0}
        loading={false}
        error={null}
        hoverPath={null}
        hoverShort={false}
        preflight={null}
        dragging={false}
        selectionSize={0}
        onHover={vi.fn()}
        onMoveHere={vi.fn()}
        onReveal={vi.fn()}
        onAdd={vi.fn()}
        onCreate={onCreate}
      />,
    );
    expect(el.textContent).toContain("还没有投放目标");
    const open = () => act(() => el.querySelector<HTMLButtonElement>(".free-newfolder-open")!.click());
    const field = () => el.querySelector<HTMLInputElement>(".free-newfolder input");
    const type = (value: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      act(() => {
        setter.call(field()!, value);
        field()!.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    const key = (k: string) =>
      act(() => void field()!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));

    open();
    const create = () => [...el.querySelectorAll("button")].find((b) => b.textContent === "创建")!;
    expect(create().disabled).toBe(true);
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    key("Escape");
    window.removeEventListener("keydown", windowKeys);
    expect(field()).toBeNull();
    expect(windowKeys).not.toHaveBeenCalled();

    open();
    type("taken");
    await act(async () => key("Enter"));
    expect(onCreate).toHaveBeenLastCalledWith("taken");
    expect(field()!.value).toBe("taken");
    type("picked");
    await act(async () => key("Enter"));
    expect(field()).toBeNull();
  });
});
