import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { DateEditDialog } from "./CorrectionPanels";

const dom = testHost();

// 2030-01-01 20:00 on the wall clock.
const FILE_TIME = Date.UTC(2030, 0, 1, 20) / 1000;

async function open(assets: { id: number; capturedAtLocal: number | null; dateSource?: string | null }[]) {
  await act(async () => dom.root.render(<DateEditDialog assets={assets} onApplied={() => {}} onClose={() => {}} />));
  const field = dom.host.querySelector<HTMLInputElement>('[data-testid="date-field"]')!;
  const source = () => dom.host.querySelector('[data-testid="date-field-source"]');
  return { field, source };
}

describe("the date editor", () => {
  beforeEach(() => {
    platform.invoke.mockReset();
    platform.invoke.mockResolvedValue([]);
  });

  // The pre-filled time says where it comes from as the inspector says it, in
  // amber when the library does not trust it, and only while the field holds it.
  it.each([
    ["file_modified", "文件修改时间", true],
    ["file_name", "文件名", true],
    ["exif_original", "EXIF 拍摄时间", false],
  ])("marks a pre-filled date from %s", async (dateSource, label, warn) => {
    const { field, source } = await open([{ id: 1, capturedAtLocal: FILE_TIME, dateSource }]);
    expect(field.value).toBe("2030-01-01 20:00");
    expect(source()?.textContent).toBe(label);
    expect(source()?.classList.contains("warn")).toBe(warn);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(field, "2030-01-02 08:00");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(source()).toBeNull();
  });

  it("leaves a field without a shared time blank and unmarked", async () => {
    const none = await open([{ id: 1, capturedAtLocal: null, dateSource: "file_modified" }]);
    expect(none.field.value).toBe("");
    expect(none.source()).toBeNull();
    const mixed = await open([
      { id: 1, capturedAtLocal: FILE_TIME, dateSource: "file_modified" },
      { id: 2, capturedAtLocal: FILE_TIME + 60, dateSource: "file_modified" },
    ]);
    expect(mixed.field.value).toBe("");
    expect(mixed.source()).toBeNull();
  });
});
