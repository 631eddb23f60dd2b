import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { invokeCommand, toIpcError } from "../ipc/client";
import { UpdateNotesDialog } from "./UpdateNotesDialog";
import { UpdatePanel, UpdateStatusCard, formatPublished, releaseLine } from "./UpdatePanel";
import { useUpdateAvailableToast } from "./useUpdateAvailableToast";
import {
  checkErrorKey,
  failureKey,
  shownFailure,
  shownPhase,
  updateErrorCode,
  useUpdateStore,
  type UpdateProgress,
  type UpdateState,
  type UpdateStatus,
} from "./updateStore";

const dom = testHost();
let channelMessage: ((m: UpdateProgress) => void) | null = null;

const initial = useUpdateStore.getState();
beforeEach(() => {
  useUpdateStore.setState(initial, true);
  platform.invoke.mockReset();
  platform.makeChannel.mockReset();
  platform.makeChannel.mockImplementation(async (onmessage: (m: UpdateProgress) => void) => {
    channelMessage = onmessage;
    return { id: 3, toJSON: () => ({ channelId: 3 }) };
  });
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const text = () => dom.host.textContent ?? "";
const buttons = () => [...dom.host.querySelectorAll("button")].map((b) => b.textContent);
const refuse = (code: string, message = "refused") => Promise.reject({ code, message });

const available: UpdateStatus = {
  currentVersion: "0.1.4",
  lastCheckedAt: 1_700_000_000,
  latestVersion: "0.2.0",
  updateAvailable: true,
  publishedAt: "2026-12-01",
  notes: [{ title: "新功能", items: ["更快的扫描", "<b>粗体</b>"] }],
  size: 1024,
  update: { url: "http://127.0.0.1/pkg", signature: "sig", size: 52_428_800 },
};
const unsigned: UpdateStatus = { ...available, update: { url: "http://127.0.0.1/pkg", signature: null } };
const progress = (phase: UpdateProgress["phase"], extra: Partial<UpdateProgress> = {}): UpdateProgress => ({
  phase,
  downloaded: 0,
  total: 0,
  percent: 0,
  bytesPerSec: 0,
  ...extra,
});

describe("what the panel shows", () => {
  it("derives the phase and the failure from progress first, the local state second", () => {
    const local = (phase: string, errorCode: string | null = null): UpdateState => ({ phase, errorCode });
    const cases: [UpdateProgress | null, UpdateState | null, string | null, string | null | undefined][] = [
      [null, null, null, undefined],
      [null, local("ready"), "ready", undefined],
      [null, local("failed", "update_install_incomplete"), null, "update_install_incomplete"],
      [null, local("cancelled"), null, undefined],
      [progress("downloading"), local("ready"), "downloading", undefined],
      [progress("failed", { errorCode: "update_disk_full" }), local("ready"), "failed", "update_disk_full"],
      [progress("failed"), null, "failed", null],
      [progress("cancelled"), local("failed", "update_disk_full"), "cancelled", undefined],
    ];
    for (const [p, l, phase, code] of cases) {
      expect(shownPhase(p, l)).toBe(phase);
      expect(shownFailure(p, l)?.code).toBe(code);
    }
  });

  it("maps codes to the texts of the table", () => {
    const checks: [string, string][] = [
      ["update_network", "update.errorNetwork"],
      ["update_server", "update.errorServer"],
      ["update_unavailable", "update.errorUnknown"],
      ["internal", "update.errorUnknown"],
    ];
    for (const [code, key] of checks) expect(checkErrorKey(code)).toBe(key);
    const failures: [string | null, string][] = [
      ["update_signature_invalid", "update.signatureFailed"],
      ["update_disk_full", "update.diskFull"],
      ["update_busy", "update.busy"],
      ["update_no_artifact", "update.noArtifact"],
      ["update_download_network", "update.downloadFailed"],
      ["update_download_io", "update.downloadFailed"],
      ["update_install_incomplete", "update.installIncomplete"],
      ["update_something_new", "update.installFailed"],
      [null, "update.installFailed"],
    ];
    for (const [code, key] of failures) expect(failureKey(code)).toBe(key);
  });

  it("writes the release line from the date and the package's own size", () => {
    expect(formatPublished("2026-12-01")).toBe("2026年12月1日");
    expect(formatPublished("Winter 2026")).toBe("Winter 2026");
    expect(releaseLine(available)).toBe("2026年12月1日 · 50.0 MB");
    expect(releaseLine({ ...available, update: null })).toBe("2026年12月1日 · 1.0 KB");
    expect(releaseLine({ latestVersion: "0.2.0" })).toBe("");
  });
});

describe("update store", () => {
  it("keeps the back end's own update code while the command client keeps its generic one", async () => {
    platform.invoke.mockImplementation(() => refuse("update_busy", "已经有一个下载在进行"));
    const thrown = await invokeCommand("update_download").catch((e) => e);
    expect(toIpcError(thrown)).toMatchObject({ code: "internal", message: "未知错误" });
    expect(updateErrorCode(thrown)).toBe("update_busy");
    expect(updateErrorCode(new Error("boom"))).toBe("internal");
    expect(updateErrorCode({ code: "update_network", message: "x" })).toBe("update_network");

    useUpdateStore.setState({ status: available });
    await act(() => useUpdateStore.getState().download());
    expect(useUpdateStore.getState()).toMatchObject({ errorCode: "update_busy", progress: null });
    act(() => dom.root.render(<UpdatePanel />));
    expect(text()).toContain("已经有一个下载在进行。");
    expect(buttons()).toContain("重试");

    // A failed install keeps its own code too; one outside the table reads as a failed install.
    act(() => useUpdateStore.setState({ localState: { phase: "ready" } }));
    platform.invoke.mockImplementation(() => refuse("update_install_failed", "替换失败"));
    await act(() => useUpdateStore.getState().install());
    expect(useUpdateStore.getState()).toMatchObject({ errorCode: "update_install_failed", errorFrom: "action" });
    expect(text()).toContain("安装没有完成，当前仍在使用旧版本。");
    expect(buttons()).toEqual(["重启并安装"]);
  });

  it("follows a download on its channel and reads the local state when it ends", async () => {
    platform.invoke.mockImplementation(async (command) =>
      command === "update_local_state" ? { phase: "ready", errorCode: null } : null,
    );
    useUpdateStore.setState({ status: available });
    await act(() => useUpdateStore.getState().download());
    expect(platform.invoke).toHaveBeenCalledWith("update_download", expect.objectContaining({}));
    act(() => dom.root.render(<UpdatePanel />));
    act(() => channelMessage!(progress("downloading", { percent: 42.4, downloaded: 2048, total: 4096, bytesPerSec: 1024 })));
    expect(text()).toContain("正在下载 42%");
    expect(text()).toContain("2.0 KB / 4.0 KB · 1.0 KB/s");
    expect(dom.host.querySelector<HTMLElement>(".update-bar-fill")!.style.width).toBe("42.4%");
    expect(buttons()).toEqual(["取消下载"]);
    expect(platform.invoke.mock.calls.filter(([c]) => c === "update_local_state")).toHaveLength(0);
    act(() => channelMessage!(progress("verifying")));
    expect(text()).toContain("正在校验并解包…");
    act(() => channelMessage!(progress("failed", { errorCode: "update_disk_full" })));
    await settle();
    expect(text()).toContain("磁盘空间不足，清理后再试。");
    expect(buttons()).toContain("重试");
    expect(platform.invoke.mock.calls.filter(([c]) => c === "update_local_state")).toHaveLength(1);
  });

  it("shares one load between callers and keeps the status when the local state fails", async () => {
    let statusCalls = 0;
    platform.invoke.mockImplementation(async (command) => {
      if (command === "update_status") {
        statusCalls++;
        return available;
      }
      if (command === "update_local_state") throw { code: "io", message: "x" };
      return null;
    });
    const store = useUpdateStore.getState();
    await act(() => Promise.all([store.load(), store.load()]));
    expect(statusCalls).toBe(1);
    expect(useUpdateStore.getState()).toMatchObject({ status: available, localState: null, loading: false, errorCode: null });
  });

  it("checks with the page's language even when automatic checks are off", async () => {
    platform.invoke.mockImplementation(async (command) => (command === "update_check" ? { ...available, autoCheck: false } : null));
    await act(() => useUpdateStore.getState().check());
    expect(platform.invoke).toHaveBeenCalledWith("update_check", { manual: true, lang: "zh" });
    expect(useUpdateStore.getState().status?.latestVersion).toBe("0.2.0");
  });
});

describe("status card and panel", () => {
  const serve = (status: UpdateStatus | null, local: UpdateState | null, check?: () => unknown) =>
    platform.invoke.mockImplementation(async (command) => {
      if (command === "update_status") return status;
      if (command === "update_local_state") return local;
      if (command === "update_check") return check ? check() : status;
      return null;
    });

  it("shows a check error instead of the panel", async () => {
    const cases: [string, string][] = [
      ["update_network", "连不上更新服务，请检查网络后重试。"],
      ["update_server", "更新服务暂时不可用，请稍后再试。"],
      ["unsupported", "检查更新时出了点问题，请稍后再试。"],
    ];
    for (const [code, shown] of cases) {
      act(() => useUpdateStore.setState(initial, true));
      serve(available, null, () => refuse(code));
      act(() => dom.root.render(<UpdateStatusCard key={code} />));
      await settle();
      expect(dom.host.querySelector('[data-testid="update-panel"]')).not.toBeNull();
      await act(() => useUpdateStore.getState().check());
      expect(dom.host.querySelector('[data-testid="update-error"]')?.textContent).toBe(shown);
      expect(dom.host.querySelector('[data-testid="update-panel"]')).toBeNull();
    }
  });

  it("shows the version, the last check and up to date", async () => {
    serve({ ...available, updateAvailable: false }, null);
    act(() => dom.root.render(<UpdateStatusCard />));
    expect(text()).toContain("—");
    expect(text()).toContain("还没有检查过");
    await settle();
    expect(text()).toContain("v0.1.4");
    expect(text()).toContain("上次检查：");
    expect(text()).toContain("当前是最新版");
  });

  it("offers only the website and the notes for a release without a signed package", async () => {
    serve(unsigned, null);
    act(() => dom.root.render(<UpdateStatusCard />));
    await settle();
    expect(text()).toContain("v0.2.0 已发布");
    expect(buttons()).toEqual(["检查更新", "更新说明", "前往下载"]);
    expect(text()).toContain("再把安装目录中的 current 链接指向它");
  });

  it("shows a ready download from the local state alone", async () => {
    serve(available, { phase: "ready", errorCode: null });
    act(() => dom.root.render(<UpdateStatusCard />));
    await settle();
    expect(text()).toContain("更新已下载，重启后安装。");
    expect(buttons()).toEqual(["检查更新", "重启并安装"]);
    expect(text()).toContain("点击后 Tavrin 会退出");
  });
});

describe("update notes dialog", () => {
  it("lists the sections as text and offers the website for an unsigned release", () => {
    useUpdateStore.getState().openNotes(unsigned);
    act(() => dom.root.render(<UpdateNotesDialog onOpenSettings={() => {}} />));
    expect(dom.host.querySelector("h2")?.textContent).toBe("v0.2.0 已发布");
    expect(dom.host.querySelector("b")).toBeNull();
    expect([...dom.host.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["更快的扫描", "<b>粗体</b>"]);
    expect(buttons()).toContain("前往下载");
    expect(buttons()).not.toContain("下载并安装");
  });

  it("starts the download, closes itself and opens the updates page", async () => {
    platform.invoke.mockResolvedValue(null);
    const onOpenSettings = vi.fn();
    useUpdateStore.getState().openNotes({ ...available, notes: [] });
    act(() => dom.root.render(<UpdateNotesDialog onOpenSettings={onOpenSettings} />));
    expect(text()).toContain("这一版没有更新说明。");
    const start = [...dom.host.querySelectorAll("button")].find((b) => b.textContent === "下载并安装")!;
    await act(async () => start.click());
    expect(onOpenSettings).toHaveBeenCalledOnce();
    expect(useUpdateStore.getState().notesOpen).toBe(false);
    expect(platform.invoke).toHaveBeenCalledWith("update_download", expect.anything());
    expect(dom.host.querySelector('[role="dialog"]')).toBeNull();
  });

  it("stays closed without an available update", () => {
    useUpdateStore.getState().openNotes({ ...available, updateAvailable: false });
    act(() => dom.root.render(<UpdateNotesDialog onOpenSettings={() => {}} />));
    expect(dom.host.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe("new-version toast", () => {
  it("offers the notes of the event's release, and nothing without a version", async () => {
    let deliver: ((payload: unknown) => void) | null = null;
    platform.listen.mockImplementation((async (event: string, handler: (payload: unknown) => void) => {
      if (event === "update://available") deliver = handler;
      return () => {};
    }) as never);
    const notify = vi.fn();
    function Probe() {
      useUpdateAvailableToast(notify);
      return null;
    }
    act(() => dom.root.render(<Probe />));
    await settle();
    act(() => deliver!({ ...available, latestVersion: null }));
    expect(notify).not.toHaveBeenCalled();
    act(() => deliver!(unsigned));
    expect(notify).toHaveBeenCalledWith("Tavrin v0.2.0 已发布", expect.objectContaining({ actionLabel: "立即更新" }));
    act(() => notify.mock.calls[0][1].onAction());
    expect(useUpdateStore.getState()).toMatchObject({ notesOpen: true, status: unsigned });
  });
});
