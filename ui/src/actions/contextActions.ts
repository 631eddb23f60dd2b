// The actions offered on a folder or on photos, wherever they are shown: one
// list built from the clicked target and the handlers the shell provides.
import { Check, CircleQuestionMark, Eraser, ExternalLink, FolderOpen, FolderPlus, Heart, PencilLine, Trash, X, type LucideIcon } from "lucide-react";
import { translate } from "../i18n";
import type { CullState } from "../browse/location";
import type { FolderEntry } from "../browse/types";
import { formatShortcut, parseShortcut, shortcutTable, type ShortcutMap } from "../shortcuts/shortcuts";

export type ContextTarget =
  | { kind: "folder"; folder: FolderEntry; isRoot: boolean }
  | {
      kind: "assets";
      ids: number[];
      activeId: number;
      offline: boolean;
      favorite?: boolean;
      cullState?: CullState | string;
      path?: string;
    };

export type ActionHandlers = {
  openFolder: (folder: FolderEntry) => void;
  reveal: (path: string) => void;
  renameFolder?: (folder: FolderEntry) => void;
  newFolder?: (folder: FolderEntry) => void;
  openAssets: (ids: number[], activeId: number) => void;
  revealAsset: (id: number) => void;
  setFavorite?: (ids: number[], favorite: boolean) => void;
  setCull?: (ids: number[], state: CullState) => void;
  renameAssets: (ids: number[], activeId: number) => void;
  trashAssets?: (ids: number[]) => void;
};

export type MenuEntry = {
  id: string;
  label: string;
  icon: LucideIcon;
  shortcut?: string;
  separatorBefore: boolean;
  disabledReason?: string;
  tone?: "danger";
  run: () => void;
};

/** The display text of a shortcut: the effective binding, else the table's default. */
export function shortcutLabel(map: ShortcutMap | null | undefined, id: string): string | undefined {
  const combo = map?.[id];
  if (combo && combo.key) return formatShortcut(combo);
  const fallback = shortcutTable.find((a) => a.id === id);
  const parsed = fallback ? parseShortcut(fallback.defaultText) : null;
  return parsed ? formatShortcut(parsed) : undefined;
}

export function contextActions(target: ContextTarget, handlers: ActionHandlers, map?: ShortcutMap | null): MenuEntry[] {
  const offlineReason = () => translate("actions.offline");
  const entries: MenuEntry[] = [];
  const add = (entry: Omit<MenuEntry, "separatorBefore"> & { separatorBefore?: boolean }) =>
    entries.push({ separatorBefore: false, ...entry });

  if (target.kind === "folder") {
    const { folder, isRoot } = target;
    const offline = !!folder.offline;
    add({ id: "open", label: translate("actions.openFolder"), icon: FolderOpen, run: () => handlers.openFolder(folder) });
    add({
      id: "reveal",
      label: translate("actions.reveal"),
      icon: ExternalLink,
      disabledReason: offline ? offlineReason() : undefined,
      run: () => handlers.reveal(folder.path),
    });
    const renameFolder = handlers.renameFolder;
    if (renameFolder)
      add({
        id: "rename",
        label: translate("actions.rename"),
        icon: PencilLine,
        separatorBefore: true,
        disabledReason: isRoot ? translate("actions.rootReadonly") : offline ? offlineReason() : undefined,
        run: () => renameFolder(folder),
      });
    const newFolder = handlers.newFolder;
    if (newFolder)
      add({
        id: "newFolder",
        label: translate("actions.newFolder"),
        icon: FolderPlus,
        disabledReason: offline ? offlineReason() : undefined,
        run: () => newFolder(folder),
      });
    return entries;
  }

  const { ids, activeId, offline } = target;
  const whenOffline = offline ? offlineReason() : undefined;
  add({
    id: "open",
    label: translate("actions.openPreview"),
    icon: FolderOpen,
    disabledReason: whenOffline,
    run: () => handlers.openAssets(ids, activeId),
  });
  add({
    id: "reveal",
    label: translate("actions.reveal"),
    icon: ExternalLink,
    disabledReason: whenOffline,
    run: () => (target.path ? handlers.reveal(target.path) : handlers.revealAsset(activeId)),
  });
  const setFavorite = handlers.setFavorite;
  if (setFavorite)
    add({
      id: "favorite",
      label: translate(target.favorite ? "actions.unfavorite" : "actions.favorite"),
      icon: Heart,
      run: () => setFavorite(ids, !target.favorite),
    });
  const setCull = handlers.setCull;
  if (setCull) {
    add({ id: "cullKeep", label: translate("actions.cullKeep"), icon: Check, shortcut: shortcutLabel(map, "cull.keep"), run: () => setCull(ids, "keep") });
    add({
      id: "cullMaybe",
      label: translate("actions.cullMaybe"),
      icon: CircleQuestionMark,
      shortcut: shortcutLabel(map, "cull.maybe"),
      run: () => setCull(ids, "maybe"),
    });
    add({ id: "cullReject", label: translate("actions.cullReject"), icon: X, shortcut: shortcutLabel(map, "cull.reject"), run: () => setCull(ids, "reject") });
    if (target.cullState && target.cullState !== "unreviewed")
      add({ id: "cullClear", label: translate("actions.cullClear"), icon: Eraser, run: () => setCull(ids, "unreviewed") });
  }
  add({
    id: "rename",
    label: translate("actions.rename"),
    icon: PencilLine,
    shortcut: shortcutLabel(map, "file.rename"),
    separatorBefore: true,
    disabledReason: whenOffline,
    run: () => handlers.renameAssets(ids, activeId),
  });
  const trashAssets = handlers.trashAssets;
  if (trashAssets)
    add({
      id: "trash",
      label: translate("actions.trash"),
      icon: Trash,
      tone: "danger",
      separatorBefore: true,
      shortcut: shortcutLabel(map, "file.trash"),
      disabledReason: whenOffline,
      run: () => trashAssets(ids),
    });
  return entries;
}
