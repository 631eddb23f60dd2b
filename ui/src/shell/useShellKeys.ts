// Which panel the shell shows, and the shell's keys past onboarding.
import { useEffect } from "react";
import { focusBrowserSearch } from "../browse/searchFocus";
import { findShortcutAction } from "../shortcuts/shortcuts";
import { isAnyModalOpen } from "../ui/modalStack";
import type { ShellState } from "./useShellState";
import type { ShellSelection } from "./useShellSelection";

export function useShellKeys(shell: ShellState, picks: ShellSelection) {
  const { library, browser, location, actions, organize, settingsOpen, setSettingsOpen, shortcuts, navigateTo } = shell;
  const { setSelectedFolder } = shell;
  const { forgetRemembered } = actions;
  const { close: inspectorClose, toggle: inspectorToggle } = shell.inspector;
  const { clearSelection, cullMode } = browser;
  const { runSelectAll, setCull } = picks;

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
      if (settingsOpen || isAnyModalOpen() || actions.overlayOpen || organize.open) return;
      const t = e.target as HTMLElement | null;
      if (t?.closest?.("input,textarea,select")) return;
      if (e.key === " " && t?.closest?.("button,a")) return;
      // Undo of the last change: once per press, never with Shift (redo) or Alt.
      if ((e.metaKey || e.ctrlKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "z") {
        if (e.repeat || !actions.lastAction) return;
        e.preventDefault();
        actions.undoLast();
        return;
      }
      const action = findShortcutAction(shortcuts, e);
      const verdict =
        action === "cull.keep" ? "keep" : action === "cull.maybe" ? "maybe" : action === "cull.reject" ? "reject" : null;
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
    browser,
    organize,
    setSelectedFolder,
    setSettingsOpen,
  ]);

  return { onboarding, atHome, browsing };
}
