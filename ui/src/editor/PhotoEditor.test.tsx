import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform, calls } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { PhotoEditor } from "./PhotoEditor";

const dom = testHost();
beforeEach(() => {
  platform.invoke.mockReset();
});

const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
const click = (el: HTMLElement) => act(() => el.click());
const settle = () => act(async () => {});
const photo = { id: 7, mtime: 100, fileVersion: 0, filename: "a.jpg" };

function open(targetIds = [7], edit: unknown = { recipe: { rotation: 0, crop: null }, hasEdit: false }) {
  const onClose = vi.fn();
  const onChanged = vi.fn();
  platform.invoke.mockImplementation(async (command) => {
    if (command === "edit_get") {
      if (edit instanceof Error) throw edit;
      return edit;
    }
    if (command === "edit_apply_many") return { done: 1, failed: 1, failures: [{ assetId: 8, message: "不支持" }] };
    return null;
  });
  act(() => dom.root.render(<PhotoEditor photo={photo} targetIds={targetIds} onClose={onClose} onChanged={onChanged} />));
  return { onClose, onChanged };
}

describe("photo editor", () => {
  it("writes a quarter turn after the confirmation, then refreshes and closes", async () => {
    const { onClose, onChanged } = open();
    await settle();
    expect(button("写入原文件").disabled).toBe(true);
    click(button("向右旋转"));
    expect(document.querySelector('[data-testid="editor-state"]')!.textContent).toBe("未保存");
    click(button("写入原文件"));
    expect(document.querySelector('[data-testid="editor-confirm"]')!.textContent).toContain("确定改写原文件？无法撤销");
    click(button("确认写回"));
    await settle();
    expect(calls("edit_apply")[0][1]).toEqual({ assetId: 7, recipe: { rotation: 90, crop: null } });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes without a write when a stored edit is saved back to nothing", async () => {
    const { onClose } = open([7], { recipe: { rotation: 0, crop: null }, hasEdit: true });
    await settle();
    click(button("写入原文件"));
    click(button("确认写回"));
    await settle();
    expect(calls("edit_apply")).toHaveLength(0);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps a partly failed batch open with the counts and still refreshes", async () => {
    const { onClose, onChanged } = open([7, 8]);
    await settle();
    const box = document.querySelector<HTMLInputElement>(".editor-apply-all input")!;
    expect(box.parentElement!.textContent).toBe("同时应用到 2 张");
    click(box);
    click(button("向左旋转"));
    click(button("写入原文件"));
    click(button("确认写回"));
    await settle();
    expect(calls("edit_apply_many")[0][1]).toEqual({ assetIds: [7, 8], recipe: { rotation: 270, crop: null } });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector('[data-testid="editor-error"]')!.textContent).toBe("已写回 1 张，1 张失败");
    expect(button("写入原文件")).toBeTruthy();
  });

  it("shows why the stored edit could not be read and still lets the user edit", async () => {
    open([7], new Error("读不到"));
    await settle();
    expect(document.querySelector('[data-testid="editor-error"]')!.textContent).toBe("读不到");
    click(button("向右旋转"));
    expect(document.querySelector('[data-testid="editor-error"]')).toBeNull();
    expect(button("写入原文件").disabled).toBe(false);
  });

  it("Escape closes the editor and stops there", async () => {
    const { onClose } = open();
    await settle();
    const below = vi.fn();
    window.addEventListener("keydown", below);
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    window.removeEventListener("keydown", below);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(below).not.toHaveBeenCalled();
  });
});
