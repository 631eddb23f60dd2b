import { describe, expect, it } from "vitest";
import en from "./en.json";
import enPlural from "./en.plural.json";
import { choosePlural, translate } from ".";
import zhHans from "./zh-Hans.json";

const zh = zhHans as Record<string, string>;
const english = en as Record<string, string>;

// Keys per area of the interface.
const AREAS: Record<string, number> = {
  workbench: 271,
  settings: 149,
  inspector: 125,
  duplicates: 117,
  browser: 113,
  people: 81,
  home: 48,
  cull: 45,
  library: 48,
  update: 38,
  diagnostics: 25,
  map: 24,
  viewer: 24,
  metadata: 73,
  theme: 25,
  onboarding: 22,
  shortcut: 21,
  actions: 19,
  folder: 16,
  trash: 19,
  edit: 13,
  organize: 12,
  video: 11,
  common: 11,
  discover: 10,
  suggest: 10,
  scan: 9,
  rename: 8,
  dateSource: 6,
  history: 6,
  app: 5,
  gallery: 3,
  toast: 4,
  dialog: 2,
  move: 2,
  stats: 2,
  nav: 1,
  refusal: 16,
};

// The month texts name the month differently: a number in Chinese, the
// localised name in English; their callers pass both.
const MONTH_TEXTS = new Set(["library.month", "home.openMonth", "home.monthMeta"]);

const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

describe("dictionaries", () => {
  it("hold the same 1,434 keys, counted per area", () => {
    expect(Object.keys(zh)).toHaveLength(1434);
    expect(Object.keys(english).sort()).toEqual(Object.keys(zh).sort());
    const counts: Record<string, number> = {};
    for (const key of Object.keys(zh)) {
      const area = key.slice(0, key.indexOf("."));
      counts[area] = (counts[area] ?? 0) + 1;
    }
    expect(counts).toEqual(AREAS);
  });

  it("have a plain one-line text for every key in both languages", () => {
    for (const dictionary of [zh, english])
      for (const [key, text] of Object.entries(dictionary)) {
        expect(text.trim(), key).not.toBe("");
        expect(text, key).not.toMatch(/[\n\r]/);
        expect(text, key).not.toMatch(/<\/?[a-z][^>]*>/i);
      }
  });

  it("use the same placeholders in both languages, the month texts aside", () => {
    for (const key of Object.keys(zh)) {
      if (MONTH_TEXTS.has(key)) continue;
      expect(placeholders(english[key]), key).toEqual(placeholders(zh[key]));
    }
    expect(zh["library.month"]).toContain("{month}");
    expect(english["library.month"]).toContain("{monthName}");
  });

  it.each([
    ["common.unknownError", "未知错误", "Something went wrong"],
    ["common.photos", "{count} 张", "{count} photos"],
    ["toast.failed", "操作失败", "Something went wrong"],
    ["app.name", "Tavrin", "Tavrin"],
    ["update.toastAvailable", "Tavrin v{version} 已发布", "Tavrin v{version} is available"],
    ["video.chip.short", "短视频 <15s", "Short <15s"],
    ["dialog.pickTargetFolder", "选择目标文件夹", "Choose a destination folder"],
    ["browser.group.unknownDateHeading", "时间未知 · {count} 项", "Unknown date · {count} items"],
    ["workbench.sources", "本次来源", "Sources for this session"],
    ["workbench.history.title", "操作历史", "Action history"],
    ["workbench.confirmStale", "配方已经改过了，请确认新的预演再执行", "The recipe changed. Review the new preview before executing."],
    ["workbench.preview.conflictTag", "已改名避让", "Renamed to avoid conflict"],
    ["workbench.free.someMoving", "这些照片已经在移动队列里了", "Those photos are already in the move queue"],
    // The number is the map's real limit of location cells.
    ["map.truncated", "位置太多，只显示了前 4000 个位置格", "Too many locations; only the first 4,000 location cells are shown"],
    ["metadata.giveBackAnyway", "仍然恢复原来的日期", "Give back the old date anyway"],
  ])("%s reads as agreed", (key, chinese, englishText) => {
    expect(zh[key]).toBe(chinese);
    expect(english[key]).toBe(englishText);
  });

  it("give English counts of one their singular, and read as the dictionary otherwise", () => {
    const forms = enPlural as Record<string, string>;
    for (const [key, form] of Object.entries(forms)) {
      expect(english[key], key).toBeDefined();
      const names = placeholders(english[key]).map((p) => p.slice(1, -1));
      const many = Object.fromEntries(names.map((n) => [n, 7]));
      expect(placeholders(choosePlural(form, {})), key).toEqual(placeholders(english[key]));
      expect(translate(key, many, "en"), key).toBe(english[key].replace(/\{(\w+)\}/g, "7"));
    }
    expect(translate("common.photos", { count: 1 }, "en")).toBe("1 photo");
    expect(translate("common.photos", { count: 0 }, "en")).toBe("0 photos");
    expect(translate("workbench.headerMeta", { count: 411, sources: 1 }, "en")).toBe("411 photos · 1 source");
    expect(translate("cull.resultTitle", { count: 1 }, "en")).toBe("You have seen the 1 photo of this range");
    expect(translate("home.peopleMeta", { count: "1" }, "en")).toBe("1 person");
    expect(translate("common.photos", { count: 1 }, "zh-Hans")).toBe("1 张");
  });
});
