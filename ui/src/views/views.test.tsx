import { assetRow } from "../testing/rows";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import type { AssetSummary, FolderEntry } from "../browse/types";
import { DEFAULT_DISPLAY } from "../browse/useBrowserState";
import { GalleryView, type GalleryViewProps } from "./GalleryView";
import { listColumns, PhotoList, type PhotoListProps } from "./PhotoList";

const photo = (id: number, over: Partial<AssetSummary> = {}): AssetSummary =>
  assetRow({
    id,
    path: `/lib/IMG_${id}.jpg`,
    filename: `IMG_${id}.jpg`,
    capturedAtLocal: 1_700_000_000 + id,
    kind: "image",
    mtime: 1,
    size: 1000,
    ...over,
  });
const folder = (name: string): FolderEntry => ({ rootId: 1, path: `/lib/${name}`, name, count: 4 });

const noop = () => {};
const callbacks = {
  onOpen: vi.fn(),
  onSelect: vi.fn(),
  onToggleFavorite: noop,
  onArrowSelect: noop,
  onBlankClick: noop,
  onSelectFolder: noop,
  onOpenFolder: noop,
  onLoadMore: noop,
  onMarqueeSelect: noop,
  onSort: vi.fn(),
};

function render(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  act(() => root.render(node));
  return { host, rerender: (n: React.ReactNode) => act(() => root.render(n)), unmount: () => act(() => root.unmount()) };
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

beforeEach(() => {
  platform.invoke.mockReset();
  platform.invoke.mockImplementation(async () => []);
  Object.values(callbacks).forEach((f) => "mockReset" in f && (f as ReturnType<typeof vi.fn>).mockReset());
});

describe("gallery", () => {
  const base: GalleryViewProps = {
    folders: [],
    photos: [],
    total: null,
    selected: new Set(),
    activeId: null,
    loading: false,
    ready: true,
    arrowKeysEnabled: false,
    ...callbacks,
  };

  it("asks to pick a folder when there are only folders, then stages the selected one", () => {
    const v = render(<GalleryView {...base} folders={[folder("trip"), folder("home")]} />);
    expect(v.host.textContent).toContain("从下方选择文件夹，或双击打开");
    v.rerender(<GalleryView {...base} folders={[folder("trip"), folder("home")]} selectedFolderPath="/lib/home" />);
    expect(v.host.querySelector('[data-testid="gallery-folder-stage"]')?.textContent).toContain("home4 项 · 双击打开文件夹");
    v.unmount();
  });

  it("stages the first photo with its position, and disables next on the last loaded one", () => {
    const photos = [photo(1), photo(2), photo(3)];
    const v = render(<GalleryView {...base} photos={photos} total={40} />);
    expect(v.host.querySelector('[data-testid="gallery-stage"]')?.getAttribute("data-asset-id")).toBe("1");
    expect(v.host.querySelector('[data-testid="gallery-position"]')?.textContent).toMatch(/· 1 \/ 40$/);
    const next = () => v.host.querySelector('[aria-label="下一张"]') as HTMLButtonElement;
    const prev = () => v.host.querySelector('[aria-label="上一张"]') as HTMLButtonElement;
    expect(prev().disabled).toBe(true);
    act(() => next().click());
    expect(callbacks.onSelect).toHaveBeenCalledWith(2, { meta: false, shift: false });
    v.rerender(<GalleryView {...base} photos={photos} total={40} activeId={3} />);
    expect(next().disabled).toBe(true);
    expect(v.host.querySelector('[data-testid="gallery-position"]')?.textContent).toMatch(/· 3 \/ 40$/);
    v.unmount();
  });

  it("looks up faces only for online, unedited photos, and draws them once the image is ready", async () => {
    const asked = () => platform.invoke.mock.calls.filter((c) => c[0] === "faces_for_asset").map((c) => c[1]?.assetId);
    const cases: [AssetSummary, boolean][] = [
      [photo(1, { kind: "video" }), false],
      [photo(2, { offline: true }), false],
      [photo(3, { hasEdit: true, editRevision: 2 }), false],
      [photo(4), true],
    ];
    platform.invoke.mockImplementation(async (command) =>
      command === "faces_for_asset"
        ? [{ id: 9, personId: null, personName: null, confidence: 0.9, rect: { x: 0.2, y: 0.2, width: 0.3, height: 0.3 } }]
        : [],
    );
    for (const [p, wanted] of cases) {
      platform.invoke.mockClear();
      const v = render(<GalleryView {...base} photos={[p]} />);
      await flush();
      expect(asked()).toEqual(wanted ? [p.id] : []);
      if (p.offline) expect(v.host.querySelector(".gallery-image")).toBeNull();
      if (wanted) {
        expect(v.host.querySelector('[data-testid="face-overlay"]')).toBeNull(); // still loading
        const img = v.host.querySelector(".gallery-image") as HTMLImageElement;
        Object.defineProperty(img, "offsetWidth", { value: 400 });
        Object.defineProperty(img, "offsetHeight", { value: 300 });
        act(() => void img.dispatchEvent(new Event("load")));
        expect(v.host.querySelectorAll('[data-testid="face-box"]')).toHaveLength(1);
      }
      v.unmount();
    }
  });
});

describe("list", () => {
  const base: PhotoListProps = {
    folders: [],
    photos: [],
    selected: new Set(),
    activeId: null,
    loading: false,
    ready: true,
    sort: "captured",
    direction: "asc",
    group: "none",
    display: DEFAULT_DISPLAY,
    arrowKeysEnabled: false,
    ...callbacks,
  };

  it("lays out the shown columns", () => {
    expect(listColumns({ date: false, place: false, camera: false, size: false })).toBe("32px minmax(0,1fr) 70px 100px 34px");
    expect(listColumns({ date: true, place: true, camera: true, size: true })).toBe(
      "32px minmax(0,1fr) 150px 130px 140px 100px 70px 100px 34px",
    );
  });

  it("sorts by a header click without touching the direction, and marks the current column", () => {
    const v = render(<PhotoList {...base} photos={[photo(1)]} sort="name" direction="asc" />);
    const heads = [...v.host.querySelectorAll('[data-testid="list-head"] .list-cell')].map((e) => e.textContent);
    expect(heads).toEqual(["", "名称↑", "拍摄时间", "时长", "尺寸", ""]);
    act(() => (v.host.querySelector('[data-sort="captured"]') as HTMLButtonElement).click());
    expect(callbacks.onSort).toHaveBeenCalledWith("captured");
    v.unmount();
  });

  it("shows a date the library does not trust with its source, in amber, and no date as unknown", () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
    const v = render(
      <PhotoList
        {...base}
        photos={[
          photo(1, { dateSource: "exif_original" }),
          photo(2, { dateSource: "file_modified" }),
          photo(3, { capturedAtLocal: null }),
        ]}
      />,
    );
    const cells = [...v.host.querySelectorAll<HTMLElement>('[data-col="date"]')];
    expect(cells.map((c) => c.textContent)).toEqual(["2023/11/14 22:13", "2023/11/14 22:13文件修改时间", "时间未知"]);
    expect(cells.map((c) => c.classList.contains("list-amber"))).toEqual([false, true, false]);
    expect(cells[1].querySelector('[data-testid="list-date-source"]')?.textContent).toBe("文件修改时间");
    v.unmount();
    vi.restoreAllMocks();
  });

  it("opens a row with Enter, and selects an offline one instead", () => {
    // The rows are virtual: give the scroller a size.
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
    const v = render(<PhotoList {...base} photos={[photo(1), photo(2, { offline: true })]} />);
    const rows = v.host.querySelectorAll<HTMLElement>('[data-testid="list-row"]');
    expect(rows).toHaveLength(2);
    const enter = (el: HTMLElement) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    enter(rows[0]);
    expect(callbacks.onOpen).toHaveBeenCalledWith(1);
    enter(rows[1]);
    expect(callbacks.onOpen).toHaveBeenCalledTimes(1);
    expect(callbacks.onSelect).toHaveBeenCalledWith(2, { meta: false, shift: false });
    v.unmount();
    vi.restoreAllMocks();
  });
});
