import { beforeAll, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import type { LibraryRoot } from "../library/useLibrary";
import { matchesFilter, panelKeeps } from "../sidebar/sidebarModel";
import { breadcrumbParts } from "./BrowserToolbar";
import { locationHintText, toggleChip } from "./LocationBars";
import { DEFAULT_MEDIA_FILTER } from "./location";

const roots: LibraryRoot[] = [
  { id: 1, path: "/home/me/Photos", enabled: true, online: true, assetCount: 5 },
  { id: 2, path: "/media/disk/Old", enabled: true, online: false, assetCount: 3 },
];

beforeAll(() => applyLanguage("zh-Hans"));

describe("video chips", () => {
  it("toggle their own value, one duration and one orientation at a time", () => {
    const short = toggleChip(DEFAULT_MEDIA_FILTER, "short");
    expect(short.duration).toBe("short");
    expect(toggleChip(short, "short").duration).toBeNull();
    expect(toggleChip(short, "long").duration).toBe("long");
    const both = toggleChip(toggleChip(short, "portrait"), "external");
    expect(both).toEqual({ duration: "short", orientation: "portrait", playable: false });
    expect(toggleChip(both, "all")).toEqual(DEFAULT_MEDIA_FILTER);
  });
});

describe("location bars", () => {
  it("spell a folder below its root as a path of buttons", () => {
    const parts = breadcrumbParts({ kind: "folder", rootId: 1, path: "/home/me/Photos/2024/Trip", name: "Trip" }, roots);
    expect(parts.map((p) => p.label)).toEqual(["Photos", "2024", "Trip"]);
    expect(parts[1].go).toEqual({ kind: "folder", rootId: 1, path: "/home/me/Photos/2024", name: "2024" });
    // An unknown root leaves the folder's own name.
    expect(breadcrumbParts({ kind: "folder", rootId: 9, path: "/x/y", name: "y" }, roots).map((p) => p.label)).toEqual(["y"]);
    expect(breadcrumbParts({ kind: "home" }, roots)).toEqual([]);
    expect(breadcrumbParts({ kind: "theme", theme: "food", label: "美食" }, roots).map((p) => p.label)).toEqual(["照片分类", "美食"]);
  });

  it("hint offline folders and the lists that need attention", () => {
    expect(locationHintText({ kind: "folder", rootId: 2, path: "/media/disk/Old/a", name: "a" }, roots)).toBe(
      "这个文件夹在离线磁盘上，显示的是上次索引",
    );
    expect(locationHintText({ kind: "folder", rootId: 1, path: "/home/me/Photos", name: "Photos" }, roots)).toBeNull();
    expect(locationHintText({ kind: "missing-place" }, roots)).toBe("这些照片还没有地点信息，可以手动设置。");
    expect(locationHintText({ kind: "all" }, roots)).toBeNull();
  });
});

describe("sidebar panels", () => {
  it("stay open only for their own locations", () => {
    expect(panelKeeps("places", { kind: "missing-place" })).toBe(true);
    expect(panelKeeps("places", { kind: "camera", camera: "x", label: "x" })).toBe(false);
    expect(panelKeeps("persons", { kind: "unassigned-faces" })).toBe(true);
    expect(panelKeeps("time", { kind: "missing-date" })).toBe(true);
  });

  it("filter by a trimmed, lower-cased text", () => {
    expect(matchesFilter("Canon EOS R5", "  eos ")).toBe(true);
    expect(matchesFilter("Canon EOS R5", "nikon")).toBe(false);
    expect(matchesFilter("杭州", "")).toBe(true);
  });
});
