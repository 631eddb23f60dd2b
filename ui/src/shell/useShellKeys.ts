// Which panel the shell shows, and the shell's keys past onboarding.
import { useEffect, useRef } from "react";
import { focusBrowserSearch } from "../browse/searchFocus";
import { translate } from "../i18n";
import { cullActionForKey } from "../review/cull";
import { findShortcutAction, isUndoKey } from "../shortcuts/shortcuts";
import { isAnyModalOpen } from "../ui/modalStack";
import type { ShellState } from "./useShellState";
import type { ShellSelection } from "./useShellSelection";

export function useShellKeys(shell: ShellState, picks: ShellSelection) {
  const { library, browser, location, actions, organize, settingsOpen, setSettingsOpen, shortcuts, navigateTo } = shell;
  const { setSelectedFolder, notify, dismiss } = shell;
  // The one "nothing to undo" toast shown: pressing again replaces it.
  const nothingToast = useRef<number | null>(null);
  const { forgetRemembered } = actions;
  const { close: inspectorClose, toggle: inspectorToggle } = shell.inspector;
  const { clearSelection, cullMode } = browser;
  const { runSelectAll, setCull, undoCullMark } = picks;

  const onboarding =
    library.ready && (library.roots.length === 0 || !library.stats || !(library.stats.total > 0));
  const atHome = location.kind === "home";
  const browsing = library.ready && !onboarding && !atHome && location.kind !== "unassigned-faces";

  // Visual results have no places to show: the map gives way to the grid.
  const { semanticActive, viewMode, setViewMode } = browser;
  useEffect(() => {
    if (semanticActive && viewMode === "map") setViewMode("grid");
  }, [semanticActive, viewMode, setViewMode]);

  const { setCullMode, cullMode: cullModeOn } = browser;

  // Keys of the shell, past onboarding: the rebindable shortcuts (Ctrl counts
  // as ⌘), then Escape. Nothing while typing or while an overlay is open.
  useEffect(() => {
    if (!library.ready || onboarding) return;
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = !!t?.closest?.("input,textarea,select,[contenteditable=''],[contenteditable='true']");
      // ⌘Z outside a text field belongs to the program's own undo and to
      // nothing else: the web view would otherwise undo the last edit of a
      // field out of sight (a search cleared a while ago comes back). The
      // workbench handles it itself.
      const undoKey = isUndoKey(e) && !typing;
      if (settingsOpen || isAnyModalOpen() || actions.overlayOpen || organize.open) {
        if (undoKey && !organize.open) e.preventDefault();
        return;
      }
      if (typing) return;
      if (e.key === " " && t?.closest?.("button,a")) return;
      // In review mode the review's undo key takes the last mark back first.
      const reviewUndo = cullMode && browsing && cullActionForKey(e, shortcuts)?.kind === "undo";
      if (reviewUndo && undoCullMark()) {
        e.preventDefault();
        return;
      }
      // Undo of the last change: once per press.
      if (undoKey) {
        e.preventDefault();
        if (e.repeat) return;
        if (actions.lastAction) actions.undoLast();
        else {
          if (nothingToast.current !== null) dismiss(nothingToast.current);
          const id = notify(translate("actions.nothingToUndo"));
          nothingToast.current = typeof id === "number" ? id : null;
        }
        return;
      }
      const action = findShortcutAction(shortcuts, e);
      // The review keys mark the target; the clear key takes its mark off.
      const verdict =
        action === "cull.keep"
          ? "keep"
          : action === "cull.maybe"
            ? "maybe"
            : action === "cull.reject"
              ? "reject"
              : action === "cull.clear"
                ? "unreviewed"
                : null;
      if (verdict) {
        const target =
          browser.selection.ids.length > 0
            ? browser.selection.ids
            : browser.selection.activeId !== null
              ? [browser.selection.activeId]
              : [];
        if (!cullMode || !browsing || target.length === 0) return;
        e.preventDefault();
        if (!e.repeat) void setCull(target, verdict);
        return;
      }
      if (!action) {
        if (e.key === "Escape" && !atHome) {
          forgetRemembered();
          clearSelection();
          setSelectedFolder(null);
          inspectorClose();
        }
        return;
      }
      switch (action) {
        case "cull.toggle":
          if (atHome) return;
          e.preventDefault();
          setCullMode(!cullModeOn);
          break;
        case "nav.inspector":
          e.preventDefault();
          if (!atHome) inspectorToggle();
          break;
        case "nav.settings":
          e.preventDefault();
          setSettingsOpen(true);
          break;
        case "nav.home":
          e.preventDefault();
          navigateTo({ kind: "home" });
          break;
        case "nav.all":
          e.preventDefault();
          navigateTo({ kind: "all" });
          break;
        case "nav.videos":
          e.preventDefault();
          navigateTo({ kind: "videos" });
          break;
        case "nav.search": {
          e.preventDefault();
          if (atHome) {
            const field = document.getElementById("home-search") as HTMLInputElement | null;
            field?.focus();
            field?.select();
          } else focusBrowserSearch();
          break;
        }
        case "file.selectAll":
          e.preventDefault();
          if (browsing) void runSelectAll();
          break;
        case "file.trash":
          if (atHome || browser.selectionIds.length === 0) return;
          e.preventDefault();
          actions.openTrash(browser.selectionIds);
          break;
        case "nav.workbench":
          e.preventDefault();
          organize.openWorkbench();
          break;
        case "file.rename":
          if (atHome) return;
          e.preventDefault();
          organize.requestRename();
          break;
        case "file.open":
          if (atHome || e.repeat || e.defaultPrevented) return;
          if (actions.openFromKey()) e.preventDefault();
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [
    library.ready,
    onboarding,
    browsing,
    atHome,
    settingsOpen,
    shortcuts,
    clearSelection,
    runSelectAll,
    navigateTo,
    inspectorClose,
    inspectorToggle,
    setCullMode,
    cullModeOn,
    actions,
    forgetRemembered,
    browser.selectionIds,
    cullMode,
    setCull,
    undoCullMark,
    browser,
    organize,
    setSelectedFolder,
    setSettingsOpen,
    notify,
    dismiss,
  ]);

  return { onboarding, atHome, browsing };
}
