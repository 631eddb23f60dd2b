// The keyboard actions of the page, their default combinations, and the
// text and display forms of a combination. Ctrl counts as ⌘ everywhere.

import { useMemo } from "react";
import { APPLE_KEYS } from "../i18n/keys";
import { useSettingsStore } from "../stores/settings";

export type Shortcut = { key: string; meta: boolean; shift: boolean; alt: boolean };

export type ShortcutGroup = "cull" | "files" | "dedupe" | "navigation";
export type ShortcutScope = "browser" | "workbench";

export const shortcutGroups: { id: ShortcutGroup; titleKey: string; scope: ShortcutScope }[] = [
  { id: "cull", titleKey: "settings.shortcuts.groupCull", scope: "browser" },
  { id: "files", titleKey: "settings.shortcuts.groupFiles", scope: "browser" },
  { id: "dedupe", titleKey: "settings.shortcuts.groupDedupe", scope: "workbench" },
  { id: "navigation", titleKey: "settings.shortcuts.groupNavigation", scope: "browser" },
];

export type ShortcutAction = { id: string; group: ShortcutGroup; labelKey: string; defaultText: string };

// The order decides which action wins when two match one key press.
export const shortcutTable: ShortcutAction[] = [
  { id: "cull.toggle", group: "cull", labelKey: "shortcut.cullToggle", defaultText: "meta+shift+c" },
  { id: "cull.keep", group: "cull", labelKey: "shortcut.cullKeep", defaultText: "p" },
  { id: "cull.maybe", group: "cull", labelKey: "shortcut.cullMaybe", defaultText: "m" },
  { id: "cull.reject", group: "cull", labelKey: "shortcut.cullReject", defaultText: "x" },
  { id: "cull.clear", group: "cull", labelKey: "shortcut.cullClear", defaultText: "u" },
  { id: "cull.undo", group: "cull", labelKey: "shortcut.cullUndo", defaultText: "meta+z" },
  { id: "cull.finish", group: "cull", labelKey: "shortcut.cullFinish", defaultText: "meta+enter" },
  { id: "file.open", group: "files", labelKey: "shortcut.fileOpen", defaultText: "space" },
  { id: "file.rename", group: "files", labelKey: "shortcut.fileRename", defaultText: "f2" },
  { id: "file.trash", group: "files", labelKey: "shortcut.fileTrash", defaultText: "meta+backspace" },
  { id: "file.selectAll", group: "files", labelKey: "shortcut.fileSelectAll", defaultText: "meta+a" },
  { id: "dedupe.keep", group: "dedupe", labelKey: "shortcut.dedupeKeep", defaultText: "space" },
  { id: "dedupe.confirm", group: "dedupe", labelKey: "shortcut.dedupeConfirm", defaultText: "meta+backspace" },
  { id: "dedupe.ignore", group: "dedupe", labelKey: "shortcut.dedupeIgnore", defaultText: "i" },
  { id: "nav.home", group: "navigation", labelKey: "shortcut.navHome", defaultText: "meta+1" },
  { id: "nav.all", group: "navigation", labelKey: "shortcut.navAll", defaultText: "meta+2" },
  { id: "nav.videos", group: "navigation", labelKey: "shortcut.navVideos", defaultText: "meta+3" },
  { id: "nav.search", group: "navigation", labelKey: "shortcut.navSearch", defaultText: "meta+f" },
  { id: "nav.inspector", group: "navigation", labelKey: "shortcut.navInspector", defaultText: "meta+i" },
  { id: "nav.workbench", group: "navigation", labelKey: "shortcut.navWorkbench", defaultText: "meta+shift+o" },
  { id: "nav.settings", group: "navigation", labelKey: "shortcut.navSettings", defaultText: "meta+," },
];

export type ShortcutMap = Record<string, Shortcut>;

type KeyEventLike = { key: string; metaKey: boolean; ctrlKey: boolean; shiftKey: boolean; altKey: boolean };

const keyAliases: Record<string, string> = {
  " ": "space",
  spacebar: "space",
  delete: "backspace",
  return: "enter",
  esc: "escape",
};

export function normalizeKey(key: string): string {
  const lower = key.toLowerCase();
  return keyAliases[lower] ?? lower;
}

const modifierWords: Record<string, "meta" | "alt" | "shift"> = {
  meta: "meta",
  ctrl: "meta",
  control: "meta",
  alt: "alt",
  option: "alt",
  shift: "shift",
};

/** Reads a stored combination; a "+" after the last separator is the key itself ("shift++"). */
export function parseShortcut(text: string): Shortcut | null {
  if (typeof text !== "string") return null;
  const lower = text.trim().toLowerCase();
  if (!lower) return null;
  let key: string;
  let head: string;
  if (lower === "+") {
    key = "+";
    head = "";
  } else if (lower.endsWith("++")) {
    key = "+";
    head = lower.slice(0, -2);
  } else {
    const cut = lower.lastIndexOf("+");
    key = lower.slice(cut + 1);
    head = cut < 0 ? "" : lower.slice(0, cut);
    if (cut >= 0 && !head) return null;
  }
  if (!key) return null;
  const combo: Shortcut = { key: normalizeKey(key), meta: false, shift: false, alt: false };
  if (head) {
    for (const word of head.split("+")) {
      const flag = modifierWords[word];
      if (!flag) return null;
      combo[flag] = true;
    }
  }
  return combo;
}

export function shortcutText(combo: Shortcut): string {
  const words: string[] = [];
  if (combo.meta) words.push("meta");
  if (combo.alt) words.push("alt");
  if (combo.shift) words.push("shift");
  words.push(combo.key);
  return words.join("+");
}

const keySymbols: Record<string, string> = {
  space: "Space",
  backspace: "⌫",
  enter: "⏎",
  escape: "Esc",
  tab: "Tab",
  arrowleft: "←",
  arrowright: "→",
  arrowup: "↑",
  arrowdown: "↓",
  pageup: "Page ↑",
  pagedown: "Page ↓",
  home: "Home",
  end: "End",
};

/** The display form: Apple's modifier symbols on an Apple system, elsewhere the
 * names printed on the keys ("Ctrl+Shift+O"). */
export function formatShortcut(combo: Shortcut, apple: boolean = APPLE_KEYS): string {
  const key = keySymbols[combo.key] ?? combo.key.toUpperCase();
  if (apple) return (combo.meta ? "⌘" : "") + (combo.alt ? "⌥" : "") + (combo.shift ? "⇧" : "") + key;
  const words: string[] = [];
  if (combo.meta) words.push("Ctrl");
  if (combo.alt) words.push("Alt");
  if (combo.shift) words.push("Shift");
  words.push(key);
  return words.join("+");
}

export function formatShortcutText(text: string): string {
  const combo = parseShortcut(text);
  return combo ? formatShortcut(combo) : text;
}

const modifierKeys = new Set(["meta", "shift", "control", "alt", "altgraph", "capslock", "fn", "os"]);

export function eventToShortcut(event: KeyEventLike): Shortcut | null {
  const key = normalizeKey(event.key);
  if (modifierKeys.has(key)) return null;
  return { key, meta: event.metaKey || event.ctrlKey, shift: event.shiftKey, alt: event.altKey };
}

export function matchesShortcut(combo: Shortcut, event: KeyEventLike): boolean {
  return (
    !!combo.key &&
    normalizeKey(event.key) === combo.key &&
    combo.meta === (event.metaKey || event.ctrlKey) &&
    combo.shift === event.shiftKey &&
    combo.alt === event.altKey
  );
}

/** ⌘Z (Ctrl+Z): the fixed undo of the last action; never with Shift (redo) or Alt. */
export const isUndoKey = (event: KeyEventLike): boolean =>
  (event.metaKey || event.ctrlKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "z";

export function effectiveShortcuts(overrides?: Record<string, string> | null): ShortcutMap {
  const map: ShortcutMap = {};
  for (const action of shortcutTable) {
    const stored = overrides && Object.hasOwn(overrides, action.id) ? overrides[action.id] : undefined;
    map[action.id] =
      (typeof stored === "string" ? parseShortcut(stored) : null) ??
      parseShortcut(action.defaultText) ?? { key: "", meta: false, shift: false, alt: false };
  }
  return map;
}

export function findShortcutAction(map: ShortcutMap, event: KeyEventLike): string | null {
  for (const action of shortcutTable) {
    const combo = map[action.id];
    if (combo && matchesShortcut(combo, event)) return action.id;
  }
  return null;
}

export function findShortcutInGroup(map: ShortcutMap, event: KeyEventLike, group: ShortcutGroup): string | null {
  for (const action of shortcutTable) {
    if (action.group !== group) continue;
    const combo = map[action.id];
    if (combo && matchesShortcut(combo, event)) return action.id;
  }
  return null;
}

const scopeOf = (group: ShortcutGroup) => shortcutGroups.find((g) => g.id === group)!.scope;

export function findShortcutConflict(map: ShortcutMap, id: string, combo: Shortcut): ShortcutAction | null {
  const own = shortcutTable.find((a) => a.id === id);
  if (!own) return null;
  const text = shortcutText(combo);
  const scope = scopeOf(own.group);
  for (const action of shortcutTable) {
    if (action.id === id || scopeOf(action.group) !== scope) continue;
    const other = map[action.id];
    if (other && other.key && shortcutText(other) === text) return action;
  }
  return null;
}

/** The effective combinations of the current settings; follows every change. */
export function useShortcutMap(): ShortcutMap {
  const overrides = useSettingsStore((s) => s.snapshot?.settings.shortcuts);
  return useMemo(() => effectiveShortcuts(overrides), [overrides]);
}
