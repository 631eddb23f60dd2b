import { describe, expect, it } from "vitest";
import {
  effectiveShortcuts,
  eventToShortcut,
  findShortcutAction,
  findShortcutConflict,
  findShortcutInGroup,
  formatShortcut,
  formatShortcutText,
  parseShortcut,
  shortcutTable,
  shortcutText,
} from "./shortcuts";

const key = (k: string, mods: Partial<{ meta: boolean; ctrl: boolean; shift: boolean; alt: boolean }> = {}) => ({
  key: k,
  metaKey: !!mods.meta,
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
});

describe("combination texts", () => {
  it.each([
    ["meta+shift+c", "meta+shift+c", "⌘⇧C", "Ctrl+Shift+C"],
    ["shift+ctrl+C", "meta+shift+c", "⌘⇧C", "Ctrl+Shift+C"],
    ["option+control+f2", "meta+alt+f2", "⌘⌥F2", "Ctrl+Alt+F2"],
    ["meta+,", "meta+,", "⌘,", "Ctrl+,"],
    ["return", "enter", "⏎", "⏎"],
    ["Spacebar", "space", "Space", "Space"],
    ["meta+delete", "meta+backspace", "⌘⌫", "Ctrl+⌫"],
    ["pagedown", "pagedown", "Page ↓", "Page ↓"],
    ["+", "+", "+", "+"],
    ["shift++", "shift++", "⇧+", "Shift++"],
    ["meta+alt++", "meta+alt++", "⌘⌥+", "Ctrl+Alt++"],
  ])("%s reads as %s and shows as %s on Apple systems, else %s", (text, canonical, apple, other) => {
    const combo = parseShortcut(text)!;
    expect(combo).not.toBeNull();
    expect(shortcutText(combo)).toBe(canonical);
    expect(formatShortcut(combo, true)).toBe(apple);
    expect(formatShortcut(combo, false)).toBe(other);
    // The tests run on Linux.
    expect(formatShortcut(combo)).toBe(other);
    expect(parseShortcut(shortcutText(combo))).toEqual(combo);
  });

  it.each(["", "meta+", "hyper+k", "+k", "a++", "meta++shift"])("%j is invalid", (text) => {
    expect(parseShortcut(text)).toBeNull();
    expect(formatShortcutText(text)).toBe(text);
  });

  it("every default round-trips", () => {
    for (const action of shortcutTable) {
      expect(shortcutText(parseShortcut(action.defaultText)!)).toBe(action.defaultText);
    }
  });
});

describe("matching key presses", () => {
  const defaults = effectiveShortcuts();

  it("Control counts as Command and modifiers must match exactly", () => {
    expect(findShortcutAction(defaults, key("1", { ctrl: true }))).toBe("nav.home");
    expect(findShortcutAction(defaults, key("1", { meta: true }))).toBe("nav.home");
    expect(findShortcutAction(defaults, key("C", { ctrl: true, shift: true }))).toBe("cull.toggle");
    expect(findShortcutAction(defaults, key("1"))).toBeNull();
    expect(findShortcutAction(defaults, key("1", { ctrl: true, alt: true }))).toBeNull();
  });

  it("the table order decides, and a group narrows the search", () => {
    expect(findShortcutAction(defaults, key(" "))).toBe("file.open");
    expect(findShortcutInGroup(defaults, key(" "), "dedupe")).toBe("dedupe.keep");
    expect(findShortcutInGroup(defaults, key("Backspace", { meta: true }), "dedupe")).toBe("dedupe.confirm");
  });

  it("a shifted plus binding matches the key press that makes it", () => {
    const map = effectiveShortcuts({ "nav.search": "shift++" });
    expect(findShortcutAction(map, key("+", { shift: true }))).toBe("nav.search");
  });

  it("a modifier alone is no combination", () => {
    for (const k of ["Shift", "Control", "Meta", "Alt", "AltGraph", "CapsLock"]) {
      expect(eventToShortcut(key(k, { shift: true }))).toBeNull();
    }
    expect(eventToShortcut(key("K", { ctrl: true }))).toEqual({ key: "k", meta: true, shift: false, alt: false });
  });
});

describe("stored overrides", () => {
  it("valid overrides replace defaults; unknown ids and invalid texts are ignored", () => {
    const map = effectiveShortcuts({ "cull.keep": "k", "nav.home": "hyper+1", "no.such": "q" });
    expect(shortcutText(map["cull.keep"])).toBe("k");
    expect(shortcutText(map["nav.home"])).toBe("meta+1");
    expect(map["no.such"]).toBeUndefined();
    expect(Object.keys(map)).toHaveLength(21);
  });

  it("conflicts are found within a scope only", () => {
    const map = effectiveShortcuts();
    expect(findShortcutConflict(map, "nav.home", parseShortcut("meta+shift+o")!)?.id).toBe("nav.workbench");
    expect(findShortcutConflict(map, "dedupe.ignore", parseShortcut("space")!)?.id).toBe("dedupe.keep");
    expect(findShortcutConflict(map, "nav.search", parseShortcut("space")!)?.id).toBe("file.open");
    expect(findShortcutConflict(map, "cull.keep", parseShortcut("p")!)).toBeNull();
    expect(findShortcutConflict(map, "no.such", parseShortcut("space")!)).toBeNull();
  });
});
