import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import {
  captureDateText,
  doubtfulDateReason,
  folderSegments,
  formatBytes,
  formatCaptureDateTime,
  formatDimensions,
  formatDuration,
  lastSegment,
  parseDateInput,
  startOfNextMonth,
  toDateTimeInput,
  yearTree,
} from "./format";
import { groupHeading, groupKey, groupRuns, type GroupBy, type GroupedRow } from "./grouping";
import { buildGridRows, buildListRows, gridLayout, snapTileSize } from "./layout";
import { sameLocation, scopeOfLocation, videoFilters, DEFAULT_MEDIA_FILTER, type Location } from "./location";
import { selectIds, selectMany, updateSelection, type Selection } from "./selection";

afterEach(() => applyLanguage("zh-Hans"));

// 2024-12-31 23:30 on the camera's clock.
const NEW_YEARS_EVE = Date.UTC(2024, 11, 31, 23, 30) / 1000;

const row = (id: number, extra: Partial<GroupedRow> = {}): GroupedRow => ({
  id,
  path: `/Photos/Trip/IMG_${id}.jpg`,
  kind: "image",
  capturedAtLocal: NEW_YEARS_EVE,
  ...extra,
});

describe("grid geometry", () => {
  it.each([
    [101, 104],
    [500, 360],
    [10, 96],
    [176, 176],
    [Number.NaN, 176],
    ["200", 176],
  ])("snaps a tile size of %s to %s", (size, expected) => {
    expect(snapTileSize(size)).toBe(expected);
  });

  it.each([
    [1000, 176, { columns: 5, tile: 190 }],
    [0, 176, { columns: 1, tile: 176 }],
    [-5, 101, { columns: 1, tile: 104 }],
    [100, 176, { columns: 1, tile: 100 }],
    [376, 176, { columns: 2, tile: 182 }],
  ])("lays out %s px with tiles of %s", (width, tile, expected) => {
    expect(gridLayout(width, tile)).toEqual(expected);
  });

  it("builds folder rows, then photo rows, with a header per run when grouped", () => {
    const folders = [{ path: "/a" }, { path: "/b" }, { path: "/c" }];
    const photos = [row(1), row(2), row(3, { kind: "video" })];
    const flat = buildGridRows(folders, photos, 2, 100, "none", 20);
    expect(flat.map((r) => [r.kind, r.key, r.height])).toEqual([
      ["folders", "folders-0", 112],
      ["folders", "folders-2", 112],
      ["photos", "photos-0", 132],
      ["photos", "photos-2", 132],
    ]);
    const grouped = buildGridRows([], photos, 4, 100, "kind", -50);
    expect(grouped.map((r) => [r.kind, r.key, r.height])).toEqual([
      ["header", "header-kind-0", 34],
      ["photos", "photos-kind-0", 112],
      ["header", "header-kind-2", 34],
      ["photos", "photos-kind-2", 112],
    ]);
    expect(grouped[0]).toMatchObject({ label: "照片 · 2 项", count: 2 });
    const list = buildListRows(folders.slice(0, 1), photos, "kind");
    expect(list.map((r) => [r.key, r.height])).toEqual([
      ["folder-/a", 48],
      ["header-kind-0", 30],
      ["photo-1", 48],
      ["photo-2", 48],
      ["header-kind-2", 30],
      ["photo-3", 48],
    ]);
  });
});

describe("formatting", () => {
  it.each([
    [1536, "1.5 KB"],
    [1023, "1023 B"],
    [0, "0 B"],
    [-2048, "-2.0 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [3 * 1024 ** 5, "3072.0 TB"],
  ])("formatBytes(%s) is %s", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });

  it.each([
    [3725000, "1:02:05"],
    [65400, "1:05"],
    [999, "0:01"],
    [0, "0:00"],
    [-1, "--:--"],
    [Number.NaN, "--:--"],
    [null, "--:--"],
  ])("formatDuration(%s) is %s", (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });

  it("reads dates, paths and the year tree", () => {
    expect(formatDimensions(4032, 3024)).toBe("4032×3024");
    expect(formatDimensions(4032, 0)).toBe("");
    expect(parseDateInput("2024-12-31 23:30")).toBe(NEW_YEARS_EVE);
    expect(parseDateInput("2024-12-31T23:30")).toBe(NEW_YEARS_EVE);
    expect(parseDateInput("2024-12-31")).toBe(Date.UTC(2024, 11, 31) / 1000);
    for (const bad of ["2024-02-30", "2024-13-01", "24-12-31", "2024-12-31 24:00", "yesterday"])
      expect(parseDateInput(bad), bad).toBeNull();
    expect(toDateTimeInput(NEW_YEARS_EVE)).toBe("2024-12-31T23:30");
    expect(startOfNextMonth(2024, 12)).toBe(Date.UTC(2025, 0, 1) / 1000);
    expect(lastSegment("/Photos/Trip//")).toBe("Trip");
    expect(folderSegments("/Photos", "/Photos/2024/Trip")).toEqual([
      { name: "2024", path: "/Photos/2024" },
      { name: "Trip", path: "/Photos/2024/Trip" },
    ]);
    expect(folderSegments("/Photos", "/Photos")).toEqual([]);
    expect(
      yearTree([
        { year: 2023, month: 1, count: 2 },
        { year: 2024, month: 3, count: 1 },
        { year: 2023, month: 5, count: 4 },
      ]),
    ).toEqual([
      { year: 2024, count: 1, months: [{ month: 3, count: 1 }] },
      { year: 2023, count: 6, months: [{ month: 1, count: 2 }, { month: 5, count: 4 }] },
    ]);
  });

  // A date the library does not trust is a date with its source, never "unknown".
  it.each([
    ["zh-Hans", NEW_YEARS_EVE, "exif_original", "2024/12/31 23:30"],
    ["zh-Hans", NEW_YEARS_EVE, "user_override", "2024/12/31 23:30"],
    ["zh-Hans", NEW_YEARS_EVE, "file_modified", "2024/12/31 23:30（文件修改时间）"],
    ["zh-Hans", NEW_YEARS_EVE, "exif_digitized", "2024/12/31 23:30（EXIF 数字化时间）"],
    ["en", NEW_YEARS_EVE, "file_name", "12/31/2024 23:30 (File name)"],
    ["zh-Hans", null, "file_modified", "时间未知"],
    ["en", null, "exif_original", "Unknown date"],
  ] as const)("captures in %s: %s from %s read %s", (lang, seconds, source, text) => {
    applyLanguage(lang);
    expect(captureDateText(seconds, source)).toBe(text);
  });

  // Why a date is doubted, by the doubtful-date list's rule: a weak source says
  // where the date comes from; a video dated by its metadata whose zone is this
  // computer's says so; a trusted date, or none at all, has no reason.
  it.each([
    ["zh-Hans", NEW_YEARS_EVE, "file_modified", "image", null, false, "文件修改时间"],
    ["en", NEW_YEARS_EVE, "file_name", "video", "system", false, "File name"],
    ["zh-Hans", NEW_YEARS_EVE, "exif_original", "video", "system", false, "按本机时区推测"],
    ["en", NEW_YEARS_EVE, "exif_original", "video", "system", false, "Assumed from this computer's zone"],
    ["en", NEW_YEARS_EVE, "exif_original", "video", "system", true, "Local zone assumed"],
    ["en", NEW_YEARS_EVE, "user_override", "video", "system", false, "Assumed from this computer's zone"],
    ["en", NEW_YEARS_EVE, "exif_original", "video", "metadata", false, null],
    ["en", NEW_YEARS_EVE, "exif_original", "image", "system", false, null],
    ["en", null, "file_modified", "image", null, false, null],
  ] as const)("doubts in %s a date %s from %s of a %s with zone %s (brief %s): %s", (lang, seconds, source, kind, zone, brief, want) => {
    applyLanguage(lang);
    expect(doubtfulDateReason({ capturedAtLocal: seconds, dateSource: source, kind, tzSource: zone }, { brief })).toBe(want);
  });

  // The machine's zone must never move a camera's wall-clock reading.
  it.each(["Pacific/Kiritimati", "Pacific/Pago_Pago"])("shows capture times unchanged in %s", (zone) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(new Date(0).getTimezoneOffset()).not.toBe(0);
      expect(formatCaptureDateTime(NEW_YEARS_EVE)).toBe("2024/12/31 23:30");
      expect(groupKey(row(1), "day")).toBe("2024-12-31");
      expect(groupKey(row(1), "year")).toBe("2024");
      applyLanguage("en");
      expect(groupHeading("day", row(1), 2)).toBe("Tue, December 31, 2024 · 2 items");
    } finally {
      // An unset zone stays unset: the string "undefined" would be a zone of no
      // name for every file this worker runs next.
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
  });
});

describe("grouping", () => {
  const undated = row(9, { capturedAtLocal: null });
  const negative = row(8, { capturedAtLocal: -5 });
  it.each<[GroupBy, GroupedRow, string, string | null]>([
    ["none", row(1), "", null],
    ["folder", row(1, { path: "/Photos/ÉTÉ Trip/a.jpg" }), "/photos/ÉtÉ trip", "ÉTÉ Trip · 3 项"],
    ["folder", row(1, { path: "a.jpg" }), "", "/ · 3 项"],
    ["kind", row(1, { kind: "live_pair" }), "2", "实况照片 · 3 项"],
    ["year", undated, "0000", "时间未知 · 3 项"],
    ["year", row(1), "2024", "2024年 · 3 项"],
    ["month", row(1), "2024-12", "2024年12月 · 3 项"],
    ["day", negative, "0000-00-00", "时间未知 · 3 项"],
    ["place", row(1, { place: "Kyoto" }), "kyoto", "Kyoto · 3 项"],
    ["place", row(1), "\u{10FFFF}", "未标注地点 · 3 项"],
    ["camera", row(1), "\u{10FFFF}", "未知相机 · 3 项"],
    ["favorite", row(1, { favorite: true }), "0", "已收藏"],
    ["favorite", row(1), "1", "未收藏"],
    ["cull", row(1, { cullState: "reject" }), "2", "待删除"],
    ["cull", row(1, { cullState: "unreviewed" }), "3", "未审"],
  ])("%s: key and heading", (group, r, key, heading) => {
    expect(groupKey(r, group)).toBe(key);
    expect(groupHeading(group, r, 3)).toBe(heading);
  });

  it("cuts rows into runs of equal keys", () => {
    const rows = [row(1, { place: "A" }), row(2, { place: "a" }), row(3), row(4, { place: "A" })];
    expect(groupRuns(rows, "place").map((r) => [r.key, r.start, r.rows.map((x) => x.id)])).toEqual([
      ["a", 0, [1, 2]],
      ["\u{10FFFF}", 2, [3]],
      ["a", 3, [4]],
    ]);
  });
});

describe("selection", () => {
  const rows = [1, 2, 3, 4, 5].map((id) => ({ id }));
  const sel = (ids: number[], activeId: number | null, anchorId: number | null): Selection => ({
    ids,
    activeId,
    anchorId,
  });
  it.each<[string, Selection, number, { shift?: boolean; meta?: boolean }, Selection]>([
    ["a plain click selects one", sel([1, 2], 2, 1), 4, {}, sel([4], 4, 4)],
    ["Shift extends from the anchor", sel([2], 2, 2), 4, { shift: true }, sel([2, 3, 4], 4, 2)],
    ["Shift extends backwards", sel([4], 4, 4), 2, { shift: true }, sel([2, 3, 4], 2, 4)],
    ["Shift without an anchor selects one", sel([], null, null), 3, { shift: true }, sel([3], 3, 3)],
    ["Shift from an anchor no longer loaded", sel([9], 9, 9), 3, { shift: true }, sel([3], 3, 9)],
    ["⌘ adds", sel([1], 1, 1), 3, { meta: true }, sel([1, 3], 3, 3)],
    ["⌘ removes", sel([1, 3], 3, 3), 1, { meta: true }, sel([3], 1, 1)],
  ])("%s", (_name, before, id, modifiers, after) => {
    expect(updateSelection(before, rows, id, modifiers)).toEqual(after);
  });

  it("returns the same selection when nothing changes", () => {
    const one = sel([2], 2, 2);
    expect(updateSelection(one, rows, 2)).toBe(one);
    const many = sel([1, 2], 2, 1);
    expect(selectMany(many, [1, 2, 1])).toBe(many);
    expect(selectMany(many, [2, 5])).toEqual(sel([2, 5], 2, 2));
    expect(selectMany(many, [])).toEqual(sel([], null, null));
  });

  it("selects only usable ids", () => {
    expect(selectIds([0, -1, Number.NaN])).toBeNull();
    expect(selectIds([3, 3, 5, 0], 5)).toEqual(sel([3, 5], 5, 5));
    expect(selectIds([3, 5], 9)).toEqual(sel([3, 5], 3, 3));
  });
});

describe("locations", () => {
  it.each<[Location, unknown]>([
    [{ kind: "home" }, { kind: "all" }],
    [{ kind: "videos" }, { kind: "all" }],
    [{ kind: "folder", rootId: 1, path: "/p", name: "p" }, { kind: "folder", path: "/p" }],
    [{ kind: "date", start: 1, end: 2, label: "" }, { kind: "date_range", start: 1, end: 2 }],
    [{ kind: "low-confidence" }, { kind: "low_confidence_date" }],
    [{ kind: "selection", ids: [3], label: "" }, { kind: "assets", ids: [3] }],
    [{ kind: "person", personId: 4, name: "" }, { kind: "person", personId: 4 }],
  ])("%j is browsed as %j", (location, scope) => {
    expect(scopeOfLocation(location)).toEqual(scope);
  });

  it("compares locations by their identity, not their labels", () => {
    expect(sameLocation({ kind: "place", place: "k", label: "A" }, { kind: "place", place: "k", label: "B" })).toBe(true);
    expect(sameLocation({ kind: "selection", ids: [1, 2], label: "" }, { kind: "selection", ids: [2, 1], label: "" })).toBe(false);
    expect(sameLocation({ kind: "folder", rootId: 1, path: "/p", name: "" }, { kind: "folder", rootId: 2, path: "/p", name: "" })).toBe(false);
    expect(sameLocation({ kind: "all" }, { kind: "all" })).toBe(true);
    expect(sameLocation({ kind: "all" }, { kind: "favorites" })).toBe(false);
  });

  it("narrows Videos by its chips and review mode by its state", () => {
    expect(videoFilters({ kind: "all" }, DEFAULT_MEDIA_FILTER)).toBeNull();
    expect(videoFilters({ kind: "videos" }, { duration: "short", orientation: "portrait", playable: false })).toEqual({
      kinds: ["video"],
      minDurationMs: 0,
      maxDurationMs: 15000,
      orientation: "portrait",
      playable: false,
    });
    expect(videoFilters({ kind: "videos" }, { ...DEFAULT_MEDIA_FILTER, duration: "long" }, "keep")).toMatchObject({
      minDurationMs: 300000,
      maxDurationMs: null,
      cullStates: ["keep"],
    });
    expect(videoFilters({ kind: "all" }, DEFAULT_MEDIA_FILTER, "reject")).toEqual({ cullStates: ["reject"] });
  });
});
