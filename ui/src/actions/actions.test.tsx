import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { effectiveShortcuts } from "../shortcuts/shortcuts";
import { contextActions, type ActionHandlers, type ContextTarget } from "./contextActions";
import { ActionsProvider, ContextMenu, placeMenu } from "./ContextMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function stubs(over: Partial<ActionHandlers> = {}): ActionHandlers {
  return {
    openFolder: vi.fn(),
    reveal: vi.fn(),
    renameFolder: vi.fn(),
    newFolder: vi.fn(),
    openAssets: vi.fn(),
    revealAsset: vi.fn(),
    setFavorite: vi.fn(),
    renameAssets: vi.fn(),
    trashAssets: vi.fn(),
    ...over,
  };
}

const photo = (over: Partial<Extract<ContextTarget, { kind: "assets" }>> = {}): ContextTarget => ({
  kind: "assets",
  ids: [4],
  activeId: 4,
  offline: false,
  favorite: false,
  path: "/p/a.jpg",
  ...over,
});
const folder = (over: { offline?: boolean; isRoot?: boolean } = {}): ContextTarget => ({
  kind: "folder",
  folder: { rootId: 1, path: "/p/trip", name: "trip", count: 3, offline: over.offline },
  isRoot: !!over.isRoot,
});

const view = (entries: ReturnType<typeof contextActions>) =>
  entries.map((e) => [e.label, e.shortcut ?? "", e.disabledReason ?? "", e.separatorBefore ? "|" : ""].join(" ").trim());

describe("context actions", () => {
  it("offers a photo's actions in order with their key texts, and follows a rebinding", () => {
    const handlers = stubs();
    const entries = contextActions(photo(), handlers, effectiveShortcuts(null));
    expect(view(entries)).toEqual(["打开预览", "在文件管理器中显示", "收藏", "重命名 F2  |", "移到废纸篓 Ctrl+⌫  |"]);
    expect(entries.find((e) => e.id === "trash")?.tone).toBe("danger");
    const rebound = contextActions(photo(), handlers, effectiveShortcuts({ "file.trash": "meta+shift+d" }));
    expect(rebound.find((e) => e.id === "trash")?.shortcut).toBe("Ctrl+Shift+D");
    // Without a map the table's defaults are written.
    expect(contextActions(photo(), handlers).find((e) => e.id === "rename")?.shortcut).toBe("F2");

    entries.find((e) => e.id === "favorite")!.run();
    expect(handlers.setFavorite).toHaveBeenCalledWith([4], true);
    entries.find((e) => e.id === "reveal")!.run();
    expect(handlers.reveal).toHaveBeenCalledWith("/p/a.jpg");
    contextActions(photo({ path: undefined, favorite: true }), handlers)
      .filter((e) => e.id === "reveal" || e.id === "favorite")
      .forEach((e) => e.run());
    expect(handlers.revealAsset).toHaveBeenCalledWith(4);
    expect(handlers.setFavorite).toHaveBeenLastCalledWith([4], false);
  });

  it("adds the review entries only with a review handler, and the clear entry only for a marked photo", () => {
    const setCull = vi.fn();
    expect(contextActions(photo({ cullState: "keep" }), stubs()).some((e) => e.id.startsWith("cull"))).toBe(false);
    const unmarked = contextActions(photo({ cullState: "unreviewed" }), stubs({ setCull }), effectiveShortcuts(null));
    expect(unmarked.filter((e) => e.id.startsWith("cull")).map((e) => `${e.label} ${e.shortcut}`)).toEqual([
      "标为留 P",
      "标为待定 M",
      "标为待删除 X",
    ]);
    const marked = contextActions(photo({ ids: [4, 5], cullState: "reject" }), stubs({ setCull }));
    const clear = marked.find((e) => e.id === "cullClear")!;
    expect(clear.label).toBe("清除审片标记");
    clear.run();
    expect(setCull).toHaveBeenCalledWith([4, 5], "unreviewed");
  });

  it("disables what an offline photo or folder cannot do, and renaming a root", () => {
    expect(view(contextActions(photo({ offline: true }), stubs())).map((t) => t.includes("所在磁盘未连接"))).toEqual([
      true,
      true,
      false,
      true,
      true,
    ]);
    const offline = contextActions(folder({ offline: true }), stubs());
    expect(offline.filter((e) => !e.disabledReason).map((e) => e.id)).toEqual(["open"]);
    expect(offline.slice(1).every((e) => e.disabledReason === "所在磁盘未连接")).toBe(true);
    const root = contextActions(folder({ isRoot: true }), stubs());
    expect(view(root)).toEqual(["打开文件夹", "在文件管理器中显示", "重命名  来源根目录不支持这个操作 |", "新建文件夹"]);
    // Handlers the shell lacks leave their entries out.
    const bare = stubs({ renameFolder: undefined, newFolder: undefined, trashAssets: undefined, setFavorite: undefined });
    expect(contextActions(folder(), bare).map((e) => e.id)).toEqual(["open", "reveal"]);
    expect(contextActions(photo(), bare).map((e) => e.id)).toEqual(["open", "reveal", "rename"]);
  });
});

describe("menu placement", () => {
  const view = { width: 1000, height: 700 };
  const size = { width: 220, height: 260 };
  it.each([
    ["at the pointer", { x: 100, y: 100, align: "start" as const }, { left: 100, top: 100 }],
    ["near the bottom right corner: above the pointer, 8 px inside", { x: 995, y: 695, align: "start" as const }, { left: 772, top: 431 }],
    ["aligned to its end", { x: 500, y: 100, align: "end" as const }, { left: 280, top: 100 }],
    ["kept off the top when there is no room above", { x: 10, y: 600, align: "start" as const }, { left: 10, top: 336 }],
  ])("%s", (_, anchor, expected) => {
    expect(placeMenu(anchor, size, view)).toEqual(expected);
  });
  it("never leaves the window for a menu taller than the room above and below", () => {
    const p = placeMenu({ x: 5, y: 200, align: "start" }, { width: 220, height: 650 }, view);
    expect(p.top).toBe(8);
    expect(p.left).toBe(8);
  });
});

describe("context menu", () => {
  function open(target: ContextTarget, handlers = stubs()) {
    const onClose = vi.fn();
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    act(() =>
      root.render(
        <ActionsProvider handlers={handlers}>
          <ContextMenu target={target} anchor={{ x: 20, y: 20, align: "start" }} onClose={onClose} />
        </ActionsProvider>,
      ),
    );
    const menu = document.querySelector('[role="menu"]') as HTMLElement;
    const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true })));
    const focused = () => (document.activeElement as HTMLElement | null)?.dataset.action;
    return { menu, onClose, key, focused, unmount: () => act(() => root.unmount()) };
  }

  it("moves among the enabled items with the arrows, Home and End, and closes on Escape", () => {
    const m = open(photo({ offline: true, ids: [4, 5] }));
    expect(m.menu.getAttribute("aria-label")).toBe("操作菜单");
    expect(m.menu.textContent).toContain("已选 2 项");
    m.key("ArrowUp");
    expect(m.focused()).toBe("favorite"); // the only enabled entry of an offline photo
    m.unmount();

    const n = open(photo());
    n.key("ArrowUp");
    expect(n.focused()).toBe("trash");
    n.key("ArrowDown");
    expect(n.focused()).toBe("open");
    n.key("End");
    expect(n.focused()).toBe("trash");
    n.key("Home");
    expect(n.focused()).toBe("open");
    n.key("Escape");
    expect(n.onClose).toHaveBeenCalledTimes(1);
    n.unmount();
  });

  it("closes, then runs an entry on a click; a disabled one shows its reason", () => {
    const handlers = stubs();
    const m = open(folder({ isRoot: true }), handlers);
    const rename = m.menu.querySelector('[data-action="rename"]') as HTMLButtonElement;
    expect(rename.disabled).toBe(true);
    expect(rename.title).toBe("来源根目录不支持这个操作");
    act(() => (m.menu.querySelector('[data-action="open"]') as HTMLButtonElement).click());
    expect(m.onClose).toHaveBeenCalled();
    expect(handlers.openFolder).toHaveBeenCalledWith(expect.objectContaining({ path: "/p/trip" }));
    m.unmount();
  });
});
