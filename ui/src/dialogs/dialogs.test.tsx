import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform, calls } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { FolderNameDialog } from "./FolderNameDialog";
import { TrashDialog } from "./TrashDialog";

const dom = testHost(() => vi.useRealTimers());
beforeEach(() => {
  platform.invoke.mockReset();
});

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("folder name dialog", () => {
  const folder = { path: "/photos/2024 trip", name: "2024 trip" };

  it("checks the name once, 220 ms after the last key, and a blocked name keeps rename off", async () => {
    vi.useFakeTimers();
    platform.invoke.mockImplementation(async (command, args) => {
      if (command !== "folders_rename_preview") return null;
      const blocked = args?.name === "Taken" ? "有一份整理计划还在用这个文件夹" : null;
      return { path: folder.path, newPath: `/photos/${args?.name}`, assetCount: 12, blocked };
    });
    act(() => dom.root.render(<FolderNameDialog mode="rename" folder={folder} onClose={() => {}} onDone={() => {}} />));
    const input = $("folder-name") as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    for (const v of ["T", "Ta", "Tak", "Taken"]) {
      type(input, v);
      await act(async () => vi.advanceTimersByTime(100));
    }
    expect(calls("folders_rename_preview")).toHaveLength(0);
    expect($("folder-status")?.textContent).toBe("正在检查同名文件夹…");
    await act(async () => vi.advanceTimersByTime(220));
    expect(calls("folders_rename_preview")).toEqual([["folders_rename_preview", { path: folder.path, name: "Taken" }]]);
    expect($("folder-status")?.textContent).toBe("有一份整理计划还在用这个文件夹");
    expect(button("重命名").disabled).toBe(true);

    type(input, "Free ");
    await act(async () => vi.advanceTimersByTime(220));
    expect($("folder-status")?.textContent).toBe("将同步更新 12 张照片的路径");
    expect(button("重命名").disabled).toBe(false);

    type(input, "   ");
    expect($("folder-status")?.textContent).toBe("输入新名称后会先检查同名冲突。");
    expect(button("重命名").disabled).toBe(true);
  });

  it("renames with the trimmed name and shows a failure in the dialog until the next key", async () => {
    const record = { id: 9, oldPath: folder.path, newPath: "/photos/Trip", assets: 12 };
    let fail = true;
    platform.invoke.mockImplementation(async (command) => {
      if (command === "folders_rename_preview") return { path: folder.path, newPath: "/photos/Trip", assetCount: 12, blocked: null };
      if (command === "folders_rename") {
        if (fail) throw { code: "invalid_argument", message: "同名文件夹已经存在" };
        return record;
      }
      return null;
    });
    const onDone = vi.fn();
    vi.useFakeTimers();
    act(() => dom.root.render(<FolderNameDialog mode="rename" folder={folder} onClose={() => {}} onDone={onDone} />));
    type($("folder-name") as HTMLInputElement, " Trip ");
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(async () => button("重命名").click());
    expect($("dialog-error")?.textContent).toBe("同名文件夹已经存在");
    type($("folder-name") as HTMLInputElement, "Trip");
    expect($("dialog-error")).toBeNull();
    fail = false;
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(async () => button("重命名").click());
    expect(calls("folders_rename").at(-1)).toEqual(["folders_rename", { path: folder.path, name: "Trip" }]);
    expect(onDone).toHaveBeenCalledWith({ mode: "rename", report: record });
  });

  it("creates under the parent without a check", async () => {
    platform.invoke.mockImplementation(async (command) => (command === "folders_create" ? "/photos/New" : null));
    const onDone = vi.fn();
    act(() => dom.root.render(<FolderNameDialog mode="create" parent="/photos" onClose={() => {}} onDone={onDone} />));
    expect(document.body.textContent).toContain("会在「photos」里创建一个新文件夹。");
    expect(button("新建").disabled).toBe(true);
    type($("folder-name") as HTMLInputElement, "New");
    await act(async () => button("新建").click());
    expect(calls("folders_rename_preview")).toHaveLength(0);
    expect(onDone).toHaveBeenCalledWith({ mode: "create", path: "/photos/New" });
  });
});

describe("trash dialog", () => {
  const item = (assetId: number, role: string, filename: string, size: number, kind = role === "motion" ? "video" : "image") => ({
    assetId,
    role,
    path: `/p/${filename}`,
    filename,
    size,
    kind,
  });

  it.each([
    {
      name: "a Live pair",
      preview: {
        items: [item(1, "primary", "IMG_1.HEIC", 1024 * 1024), item(1, "motion", "IMG_1.MOV", 1024 * 1024)],
        blocked: [],
        assetIds: [1],
        totalBytes: 2 * 1024 * 1024,
      },
      summary: "1 张照片2 个文件 · 2.0 MB",
      live: true,
      enabled: true,
    },
    {
      name: "one blocked item",
      preview: {
        items: [item(1, "primary", "a.jpg", 10)],
        blocked: [{ assetId: 2, filename: "b.jpg", reason: "磁盘离线" }],
        assetIds: [1, 2],
        totalBytes: 10,
      },
      summary: "2 张照片1 个文件 · 10 B",
      live: false,
      enabled: false,
    },
    {
      name: "a photo and a video, counted apart",
      preview: {
        items: [item(1, "primary", "a.jpg", 10), item(2, "primary", "b.mp4", 20, "video")],
        blocked: [],
        assetIds: [1, 2],
        totalBytes: 30,
      },
      summary: "1 张照片、1 个视频2 个文件 · 30 B",
      live: false,
      enabled: true,
    },
    {
      name: "two videos",
      preview: {
        items: [item(1, "primary", "a.mp4", 10, "video"), item(2, "primary", "b.mp4", 20, "video")],
        blocked: [],
        assetIds: [1, 2],
        totalBytes: 30,
      },
      summary: "2 个视频2 个文件 · 30 B",
      live: false,
      enabled: true,
    },
  ])("previews $name", async ({ preview, summary, live, enabled }) => {
    platform.invoke.mockImplementation(async (command) => (command === "trash_preview" ? preview : null));
    act(() => dom.root.render(<TrashDialog assetIds={preview.assetIds} onClose={() => {}} onTrashed={() => {}} />));
    expect(document.body.textContent).toContain("正在加载…");
    await act(async () => {});
    expect($("trash-summary")?.textContent).toBe(summary);
    expect(!!$("trash-live-note")).toBe(live);
    expect(($("trash-confirm") as HTMLButtonElement).disabled).toBe(!enabled);
    if (!enabled) expect($("trash-blocked")?.textContent).toBe("有 1 项不能删除b.jpg · 磁盘离线");
  });

  it("moves the ids and hands the outcome on; a failure stays in the dialog", async () => {
    const outcome = { batchId: 4, assets: 1, assetIds: [1], files: 1, bytes: 10, failed: 0, unrestorable: 0 };
    let fail = true;
    platform.invoke.mockImplementation(async (command) => {
      if (command === "trash_preview")
        return { items: [item(1, "primary", "a.jpg", 10)], blocked: [], assetIds: [1], totalBytes: 10 };
      if (command === "trash_assets") {
        if (fail) throw { code: "invalid_argument", message: "正在扫描，稍后再试" };
        return outcome;
      }
      return null;
    });
    const onTrashed = vi.fn();
    act(() => dom.root.render(<TrashDialog assetIds={[1]} onClose={() => {}} onTrashed={onTrashed} />));
    await act(async () => {});
    await act(async () => $("trash-confirm")!.click());
    expect($("dialog-error")?.textContent).toBe("正在扫描，稍后再试");
    fail = false;
    await act(async () => $("trash-confirm")!.click());
    expect(onTrashed).toHaveBeenCalledWith(outcome);
  });

  it("says when nothing can be moved", async () => {
    platform.invoke.mockResolvedValue({ items: [], blocked: [], assetIds: [], totalBytes: 0 });
    act(() => dom.root.render(<TrashDialog assetIds={[7]} onClose={() => {}} onTrashed={() => {}} />));
    await act(async () => {});
    expect(document.body.textContent).toContain("没有可删除的文件");
    expect(($("trash-confirm") as HTMLButtonElement).disabled).toBe(true);
  });
});
