import { beforeEach, describe, expect, it, vi } from "vitest";

const platform = vi.hoisted(() => ({
  invoke: vi.fn<(command: string, args?: object) => Promise<unknown>>(),
  listen: vi.fn<(event: string, handler: (payload: unknown) => void) => Promise<() => void>>(),
}));
vi.mock("../ipc", () => platform);

import { resetRecorderForTests } from "../ipc/client";
import { useReportDialogStore } from "./reportDialog";
import { resetSettingsStoreForTests, useSettingsStore, type SettingsSnapshot } from "./settings";

const snapshot = (theme: "light" | "dark"): SettingsSnapshot => ({
  settings: { appearance: { theme, language: "en" } },
  explicit: ["appearance.theme"],
});

const sent = (command: string) => platform.invoke.mock.calls.filter(([c]) => c === command);

beforeEach(() => {
  resetRecorderForTests();
  resetSettingsStoreForTests();
  platform.invoke.mockReset();
  platform.listen.mockReset();
  platform.listen.mockResolvedValue(() => {});
});

describe("settings store", () => {
  it("loads once for two quick calls, then follows settings://changed", async () => {
    let answer!: (v: unknown) => void;
    platform.invoke.mockImplementation((command) =>
      command === "settings_get" ? new Promise((r) => (answer = r)) : Promise.resolve(null),
    );
    const first = useSettingsStore.getState().load();
    const second = useSettingsStore.getState().load();
    expect(useSettingsStore.getState().loading).toBe(true);
    // (Bounded only to say what never came; a loaded machine stays far below.)
    await vi.waitFor(() => expect(sent("settings_get")).toHaveLength(1), { timeout: 60000 });
    answer(snapshot("light"));
    await Promise.all([first, second]);
    expect(sent("settings_get")).toHaveLength(1);
    expect(useSettingsStore.getState()).toMatchObject({ snapshot: snapshot("light"), loading: false, error: null });

    await useSettingsStore.getState().load();
    expect(sent("settings_get")).toHaveLength(1);
    expect(platform.listen).toHaveBeenCalledTimes(1);
    const [event, handler] = platform.listen.mock.calls[0];
    expect(event).toBe("settings://changed");
    handler(snapshot("dark"));
    expect(useSettingsStore.getState().snapshot).toEqual(snapshot("dark"));
  });

  it("keeps the failure's message, or its own text when there is none", async () => {
    platform.invoke.mockRejectedValueOnce({ code: "database", message: "数据库打不开" });
    await useSettingsStore.getState().load();
    expect(useSettingsStore.getState()).toMatchObject({ snapshot: null, loading: false, error: "数据库打不开" });
    platform.invoke.mockRejectedValueOnce({ code: "io", message: "" });
    await useSettingsStore.getState().load();
    expect(useSettingsStore.getState().error).toBe("设置读取失败");
    expect(platform.listen).not.toHaveBeenCalled();
  });

  it("patches, and on refusal keeps the snapshot and rethrows", async () => {
    platform.invoke.mockResolvedValueOnce(snapshot("dark"));
    await expect(useSettingsStore.getState().patch({ "appearance.theme": "dark" })).resolves.toEqual(snapshot("dark"));
    expect(platform.invoke).toHaveBeenLastCalledWith("settings_patch", { patch: { "appearance.theme": "dark" } });
    platform.invoke.mockRejectedValueOnce({ code: "invalid_argument", message: "外观只能是 system、light 或 dark" });
    await expect(useSettingsStore.getState().patch({ "appearance.theme": "x" })).rejects.toBeTruthy();
    expect(useSettingsStore.getState()).toMatchObject({
      snapshot: snapshot("dark"),
      error: "外观只能是 system、light 或 dark",
    });
    platform.invoke.mockRejectedValueOnce(undefined);
    await expect(useSettingsStore.getState().resetAll()).rejects.toMatchObject({ code: "internal" });
    expect(useSettingsStore.getState().error).toBe("未知错误");
  });
});

describe("report dialog store", () => {
  it("opens and closes", () => {
    expect(useReportDialogStore.getState().open).toBe(false);
    useReportDialogStore.getState().openReport();
    expect(useReportDialogStore.getState().open).toBe(true);
    useReportDialogStore.getState().close();
    expect(useReportDialogStore.getState().open).toBe(false);
  });
});
