import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import type { Library } from "../library/useLibrary";
import { OnboardingView } from "./OnboardingView";

type Drop = { kind: "enter" } | { kind: "leave" } | { kind: "drop"; paths: string[] };
let dropHandler: ((e: Drop) => void) | null = null;
let unsubscribed = 0;
const dom = testHost();

function library(overrides: Partial<Library> = {}): Library {
  return {
    ready: true,
    roots: [],
    stats: { total: 0 },
    suggestions: {
      candidates: [
        { path: "/home/ann/Pictures", kind: "pictures", available: true, covered: false },
        { path: "/home/ann/Desktop", kind: "desktop", available: true, covered: false },
        { path: "/home/ann/Downloads", kind: "downloads", available: true, covered: false },
        { path: "/home/ann/Documents", kind: "documents", available: true, covered: true },
        { path: "/home/ann/Videos", kind: "movies", available: true, covered: false },
      ],
      photosLibrary: null,
    },
    progress: null,
    scanning: false,
    busy: false,
    adding: false,
    discovering: false,
    discovered: null,
    error: null,
    notice: null,
    refresh: vi.fn(async () => {}),
    addRoot: vi.fn(async () => false),
    addRootPath: vi.fn(async () => true),
    addRootPaths: vi.fn(async (paths: string[]) => paths.length - 1),
    removeRoot: vi.fn(async () => {}),
    discoverFolders: vi.fn(async () => {}),
    cancelDiscover: vi.fn(async () => {}),
    startScan: vi.fn(async () => true),
    cancelScan: vi.fn(async () => {}),
    ...overrides,
  };
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => {
  dropHandler = null;
  unsubscribed = 0;
  platform.onFileDrop.mockImplementation(async (cb: (e: Drop) => void) => {
    dropHandler = cb;
    return () => unsubscribed++;
  });
});

describe("onboarding", () => {
  it("offers at most three suggestions, shortened to ~", () => {
    act(() => dom.root.render(<OnboardingView library={library()} onRefresh={() => {}} active />));
    const paths = [...dom.host.querySelectorAll('[data-testid="suggestion-path"]')].map((e) => e.textContent);
    expect(paths).toEqual(["~/Pictures", "~/Desktop", "~/Downloads"]);
    expect(dom.host.querySelector(".onboarding-title")?.textContent).toBe("照片放在哪？");
  });

  it("highlights a drag, adds the dropped folders and scans when one was added", async () => {
    const lib = library();
    act(() => dom.root.render(<OnboardingView library={lib} onRefresh={() => {}} active />));
    await settle();
    act(() => dropHandler?.({ kind: "enter" }));
    expect(dom.host.querySelector('[data-testid="drop-line"]')?.textContent).toBe("松开即可开始扫描");
    expect(dom.host.querySelector(".pick-card-drag")).not.toBeNull();
    act(() => dropHandler?.({ kind: "drop", paths: ["/a", "/b"] }));
    await settle();
    expect(dom.host.querySelector('[data-testid="drop-line"]')?.textContent).toBe("也可以把文件夹直接拖进窗口");
    expect(lib.addRootPaths).toHaveBeenCalledWith(["/a", "/b"]);
    expect(lib.startScan).toHaveBeenCalledTimes(1);
  });

  it("starts nothing when every dropped folder is refused, and ignores drops while inactive", async () => {
    const lib = library({ addRootPaths: vi.fn(async () => 0) });
    act(() => dom.root.render(<OnboardingView library={lib} onRefresh={() => {}} active />));
    await settle();
    act(() => dropHandler?.({ kind: "drop", paths: ["/a"] }));
    await settle();
    expect(lib.startScan).not.toHaveBeenCalled();
    act(() => dom.root.render(<OnboardingView library={lib} onRefresh={() => {}} active={false} />));
    expect(unsubscribed).toBe(1);
  });

  it("shows the first scan with its progress, and the indeterminate bar without candidates", () => {
    const roots = [
      { id: 1, path: "/home/ann/Photos", enabled: true, online: true, assetCount: 0 },
      { id: 2, path: "/media/ann/CARD", enabled: true, online: false, assetCount: 0 },
    ];
    const progress = { phase: "probing" as const, indexed: 30, candidates: 120, currentRoot: "/home/ann/Photos" };
    act(() =>
      dom.root.render(<OnboardingView library={library({ roots, scanning: true, progress })} onRefresh={() => {}} active />),
    );
    expect(dom.host.querySelector('[data-testid="first-scan-title"]')?.textContent).toBe("正在整理你的照片");
    expect(dom.host.querySelector(".scan-phase")?.textContent).toBe("正在读取照片信息 · Photos");
    expect(dom.host.querySelector('[data-testid="scan-count"]')?.textContent).toBe("30 / 120");
    expect((dom.host.querySelector(".progress-fill") as HTMLElement).style.width).toBe("25%");
    // The scan's count is above; the roots' own counts are still those of before it.
    expect([...dom.host.querySelectorAll(".root-count")].map((e) => e.textContent)).toEqual(["", "离线"]);

    const empty = { phase: "walking" as const, indexed: 0, candidates: 0 };
    act(() =>
      dom.root.render(<OnboardingView library={library({ roots, scanning: true, progress: empty })} onRefresh={() => {}} active />),
    );
    expect(dom.host.querySelector(".onboarding-progress-indeterminate")).not.toBeNull();

    act(() => dom.root.render(<OnboardingView library={library({ roots })} onRefresh={() => {}} active />));
    expect(dom.host.querySelector('[data-testid="first-scan-title"]')?.textContent).toBe("文件夹里还没有照片");
    expect([...dom.host.querySelectorAll(".root-count")].map((e) => e.textContent)).toEqual(["还没有照片", "离线"]);
    expect([...dom.host.querySelectorAll(".pick-footer button")].map((b) => b.textContent)).toEqual([
      "重新扫描",
      "选择其他文件夹…",
    ]);
  });
});
