import { afterEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import {
  applyLanguage,
  currentLanguage,
  intlLocale,
  monthName,
  onLanguageChange,
  resolveLanguage,
  restoreLanguage,
  setLanguagePreference,
  translate,
} from ".";
import { keyText } from "./keys";

afterEach(() => {
  localStorage.clear();
  applyLanguage("zh-Hans");
});

describe("translate", () => {
  it.each([
    ["fills a parameter", "common.photos", { count: 3 }, "zh-Hans", "3 张"],
    ["fills it in English", "common.photos", { count: 3 }, "en", "3 photos"],
    ["keeps placeholders without parameters", "common.photos", undefined, "zh-Hans", "{count} 张"],
    ["substitutes 0", "common.photos", { count: 0 }, "en", "0 photos"],
    ["substitutes an empty string", "common.photos", { count: "" }, "en", " photos"],
    ["leaves an absent parameter visible", "common.photos", { other: 1 }, "en", "{count} photos"],
    ["answers an unknown key with the key", "no.such.key", { count: 1 }, "en", "no.such.key"],
    ["falls back to Chinese for another language", "common.cancel", undefined, "de", "取消"],
    [
      "fills in one pass, so a value naming a placeholder stays as it is",
      "trash.undoPartial",
      { done: "{failed}", failed: 2, message: "{done}" },
      "en",
      "Restored {failed}; 2 could not be restored: {done}",
    ],
  ])("%s", (_name, key, params, language, expected) => {
    expect(translate(key, params, language)).toBe(expected);
  });

  it("uses the current language by default", () => {
    applyLanguage("en");
    expect(translate("common.cancel")).toBe("Cancel");
  });

  it("gives texts that render as text, never as markup", () => {
    const name = '<img src=x onerror="alert(1)">';
    const html = renderToStaticMarkup(<p>{translate("people.renamed", { name }, "en")}</p>);
    expect(html).not.toContain("<img");
    expect(html).toContain("&lt;img");
  });
});

describe("language", () => {
  it.each([
    ["system", "zh-TW", "zh-Hans"],
    ["system", "zh-CN", "zh-Hans"],
    ["system", "ZH", "zh-Hans"],
    ["system", "fr-FR", "en"],
    ["system", "en-US", "en"],
    ["system", "", "zh-Hans"],
    ["en", "zh-CN", "en"],
    ["zh-Hans", "fr", "zh-Hans"],
  ])("resolves %s with the system in %s to %s", (setting, system, expected) => {
    expect(resolveLanguage(setting, system)).toBe(expected);
  });

  it("stores the resolved language, sets the page's lang and tells the listeners once", () => {
    const heard = vi.fn();
    const stop = onLanguageChange(heard);
    expect(setLanguagePreference("system", "fr")).toBe("en");
    expect(localStorage.getItem("tavrin.locale")).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(currentLanguage()).toBe("en");
    setLanguagePreference("en");
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
    setLanguagePreference("zh-Hans");
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["en", "en"],
    ["de", "zh-Hans"],
    ["system", "zh-Hans"],
    [null, "zh-Hans"],
  ])("restores a stored %s as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("tavrin.locale", stored);
    expect(restoreLanguage()).toBe(expected);
  });

  it("survives storage that refuses to work", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(restoreLanguage()).toBe("zh-Hans");
    expect(setLanguagePreference("en")).toBe("en");
    get.mockRestore();
    set.mockRestore();
  });

  it("formats under the language's locale", () => {
    expect(intlLocale("en")).toBe("en-US");
    expect(intlLocale("zh-Hans")).toBe("zh-CN");
    expect(intlLocale("de")).toBe("zh-CN");
    applyLanguage("en");
    expect(monthName(3)).toBe("Mar");
    expect(monthName(12, "long")).toBe("December");
  });
});

describe("key names", () => {
  it.each([
    ["⌘Z（撤销上一步）", "Ctrl+Z（撤销上一步）"],
    ["⌫ 只入托盘，⌘⌫ 才真删。", "⌫ 只入托盘，Ctrl+⌫ 才真删。"],
    ["拖动平移 · ⌘滚轮缩放", "拖动平移 · Ctrl+滚轮缩放"],
    ["⌘ 点击多留一张", "Ctrl 点击多留一张"],
    ["⌘/⇧ 单击多选", "Ctrl/⇧ 单击多选"],
    ["⌘-click keeps another", "Ctrl-click keeps another"],
    ["(⌘F)", "(Ctrl+F)"],
    ["⌘⌥K", "Ctrl+Alt+K"],
    ["no keys", "no keys"],
  ])("%s reads %s away from Apple systems", (text, linux) => {
    expect(keyText(text, false)).toBe(linux);
    expect(keyText(text, true)).toBe(text);
  });

  it("name the keys in dictionary texts, never in the values filled in", () => {
    expect(translate("browser.searchHint", undefined, "zh-Hans")).toBe("搜索文件名、路径、地点或标签（Ctrl+F）");
    expect(translate("common.photos", { count: "⌘" }, "zh-Hans")).toBe("⌘ 张");
  });
});
