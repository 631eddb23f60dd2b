import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { resetRecorderForTests } from "../ipc/client";
import type { Library } from "../library/useLibrary";
import { resetSettingsStoreForTests, type SettingsSnapshot } from "../stores/settings";
import { SettingsDialog } from "./SettingsDialog";

const dom = testHost();
let stored: SettingsSnapshot;
let failPatch = false;

const library = {
  ready: true,
  roots: [],
  stats: null,
  suggestions: null,
  progress: null,
  scanning: false,
  busy: false,
  adding: false,
  discovering: false,
  discovered: null,
  error: null,
  refresh: async () => {},
} as unknown as Library;

const flush = () => act(async () => {});
const byText = (text: string, selector = "button") =>
  [...document.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent?.trim() === text)!;
const click = (el: HTMLElement) => act(() => el.click());
const press = (key: string, mods: KeyboardEventInit = {}) =>
  act(() => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods }));
  });
const patches = () => platform.invoke.mock.calls.filter(([c]) => c === "settings_patch").map(([, a]) => (a as { patch: object }).patch);
const row = (id: string) => document.querySelector<HTMLElement>(`[data-testid="shortcut-${id}"]`)!;

async function openOn(category: "general" | "shortcuts" | "about", onReset = () => {}) {
  act(() =>
    dom.root.render(
      <SettingsDialog
        library={library}
        onClose={() => {}}
        onLibraryChanged={() => {}}
        onBrowseSettingsChanged={onReset}
        initialCategory={category}
      />,
    ),
  );
  await flush();
}

beforeEach(() => {
  stored = { settings: {}, explicit: [] };
  failPatch = false;
  resetSettingsStoreForTests();
  resetRecorderForTests();
  platform.invoke.mockReset();
  platform.invoke.mockImplementation(async (command, args) => {
    if (command === "settings_get") return stored;
    if (command === "settings_patch") {
      if (failPatch) throw { code: "invalid_argument", message: "no" };
      const patch = (args as { patch: Record<string, unknown> }).patch;
      if ("shortcuts" in patch) stored = { settings: { ...stored.settings, shortcuts: patch.shortcuts as Record<string, string> }, explicit: ["shortcuts"] };
      else stored = { settings: stored.settings, explicit: [...stored.explicit, ...Object.keys(patch)] };
      return stored;
    }
    if (command === "detached_marks_stats") return { count: 3, bytes: 2048 };
    if (command === "detached_marks_clear") throw { code: "io", message: "磁盘已满" };
    if (command === "settings_reset_all") return (stored = { settings: {}, explicit: [] });
    return null;
  });
});


describe("the settings overlay", () => {
  it("lists nine categories in four groups and resets all only when something is set", async () => {
    const onReset = vi.fn();
    await openOn("general", onReset);
    const groups = [...document.querySelectorAll(".settings-nav-group")];
    expect(groups.map((g) => g.getAttribute("aria-label"))).toEqual(["应用", "图库", "系统", "关于"]);
    expect(document.querySelectorAll(".settings-nav-item")).toHaveLength(9);
    expect(byText("全部恢复默认").hasAttribute("disabled")).toBe(true);

    const dark = [...document.querySelectorAll<HTMLInputElement>('input[name="settings-theme"]')].find((i) => i.value === "dark")!;
    await act(async () => dark.click());
    expect(patches()).toEqual([{ "appearance.theme": "dark" }]);
    expect(byText("全部恢复默认").hasAttribute("disabled")).toBe(false);

    click(byText("全部恢复默认"));
    const confirm = [...document.querySelectorAll<HTMLElement>(".modal-footer button")].filter((b) => b.textContent === "全部恢复默认").pop()!;
    await act(async () => confirm.click());
    expect(platform.invoke.mock.calls.some(([c, a]) => c === "settings_reset_all" && (a as { scope?: string }).scope === undefined)).toBe(true);
    expect(onReset).toHaveBeenCalledOnce();
    expect(byText("全部恢复默认").hasAttribute("disabled")).toBe(true);
  });
});

describe("the shortcuts page", () => {
  it("binds a key, stores only overrides, and binding the default back removes the entry", async () => {
    await openOn("shortcuts");
    click(row("cull.keep").querySelector("button")!);
    expect(row("cull.keep").textContent).toContain("按下新的组合键…");
    await press("Shift", { shiftKey: true });
    expect(row("cull.keep").textContent).toContain("按下新的组合键…");
    await act(async () => press("k"));
    await flush();
    expect(patches().at(-1)).toEqual({ shortcuts: { "cull.keep": "k" } });
    expect(row("cull.keep").textContent).toContain("已修改");
    expect(row("cull.keep").querySelector("kbd")!.textContent).toBe("K");

    click(row("cull.keep").querySelector("button")!);
    await act(async () => press("p"));
    await flush();
    expect(patches().at(-1)).toEqual({ shortcuts: {} });
    expect(row("cull.keep").textContent).not.toContain("已修改");
  });

  it("refuses Tab, Esc-like keys and taken combinations, and keeps capturing", async () => {
    await openOn("shortcuts");
    click(row("nav.home").querySelector("button")!);
    await press("Tab", { shiftKey: true });
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("Tab 与 Esc 不能作为快捷键。");
    await press("O", { ctrlKey: true, shiftKey: true });
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("「Ctrl+Shift+O」已用于「打开整理台」，请换一个组合。");
    click(row("nav.search").querySelector("button")!);
    await press(" ");
    expect(document.querySelector('[role="alert"]')!.textContent).toContain("「打开预览」");
    expect(row("nav.search").textContent).toContain("按下新的组合键…");
    await press("Escape");
    expect(row("nav.search").textContent).not.toContain("按下新的组合键…");
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(patches()).toEqual([]);
  });

  it("a failed save keeps the capture open with its message", async () => {
    await openOn("shortcuts");
    failPatch = true;
    click(row("cull.keep").querySelector("button")!);
    await act(async () => press("k"));
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("快捷键没有保存成功，请再试一次。");
    expect(row("cull.keep").textContent).toContain("按下新的组合键…");
  });
});

describe("the about page", () => {
  it("shows the marks archive and a failed clearing with its message", async () => {
    await openOn("about");
    expect(document.querySelector('[data-testid="archive-marks"]')!.textContent).toMatch(/^3 条 · 约 /);
    click(byText("清理存档"));
    const confirm = [...document.querySelectorAll<HTMLElement>(".modal-footer button")].filter((b) => b.textContent === "清理存档").pop()!;
    await act(async () => confirm.click());
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("清理存档失败：磁盘已满");
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
  });
});
