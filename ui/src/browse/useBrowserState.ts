// The one model of what the browser shows: where it is and where it was, the
// browse preferences (kept in step with the settings), the search, the loaded
// pages, the folder tiles, the selection, review mode and the optimistic card
// updates that run ahead of the next reload.
import { useCallback, useMemo, useState } from "react";
import type { GroupBy } from "./grouping";
import type { CullState } from "./location";
import { useBrowseLocation, useBrowseSelection, useCardUpdates, useFolderTiles } from "./useBrowseParts";
import { useBrowsePages } from "./useBrowsePages";
import { useBrowsePrefs, type Direction, type Display, type SortField, type ViewMode } from "./useBrowsePrefs";
import { useBrowseSearch } from "./useBrowseSearch";

export { DEFAULT_DISPLAY, type Direction, type Display, type SortField, type ViewMode } from "./useBrowsePrefs";
export { NO_SEARCH, type SavedSearch, type SearchMode } from "./useBrowseSearch";

export { PAGE_SIZE, type PageState } from "./useBrowsePages";

export type SelectAllResult = { count: number; cut: boolean };

export function useBrowserState() {
  // --- search (each place of the history keeps its own) -------------------------
  const {
    searchInput,
    setSearchInput,
    searchTerm,
    searchMode,
    setSearchMode,
    setFallbackTerm,
    triedTerms,
    semanticStatus,
    semanticStatusRef,
    loadSemanticStatus,
    invalidateSemanticStatus,
    dismissSemanticFallback,
    semanticActive,
    semanticFallback,
    saveSearch,
    restoreSearch,
  } = useBrowseSearch();

  // --- location and history -------------------------------------------------
  const { nav, location, mediaFilter, setMediaFilterState, startFirstPage, navigate, replaceLocation, back, forward } =
    useBrowseLocation(saveSearch, restoreSearch);

  // --- preferences, kept in step with the settings ----------------------------
  const { prefs, prefsRef, changePref, flushBrowse, setTileSize } = useBrowsePrefs();

  // --- review mode -------------------------------------------------------------
  const [cullMode, setCullModeState] = useState(false);
  const [cullFilter, setCullFilter] = useState<CullState | null>(null);
  const setCullMode = useCallback((on: boolean) => {
    setCullModeState(on);
    if (!on) setCullFilter(null);
  }, []);

  // --- pages ----------------------------------------------------------------------
  const { page, setPage, pageRef, reloadCounter, requestNumber, alive, browseRequest, loadMore, refresh } = useBrowsePages({
    location,
    prefs,
    prefsRef,
    searchTerm,
    semanticActive,
    mediaFilter,
    cullMode,
    cullFilter,
    startFirstPage,
    loadSemanticStatus,
    semanticStatusRef,
    triedTerms,
    setFallbackTerm,
  });

  // --- folder tiles -----------------------------------------------------------------
  const { folders, foldersLoading, refreshFolders } = useFolderTiles(location, reloadCounter);

  // --- selection ----------------------------------------------------------------------
  const { selection, select, selectIds, selectMany, clearSelection, setActiveId, selectAll, advanceAfterCull } = useBrowseSelection({
    location,
    searchTerm,
    semanticActive,
    mediaFilter,
    cullMode,
    cullFilter,
    rows: page.rows,
    view: prefs.view,
    pageRef,
    requestNumber,
    alive,
    browseRequest,
  });

  // --- optimistic card updates ----------------------------------------------------------
  const { leavingIds, removeCards, patchCards } = useCardUpdates({
    location,
    searchTerm,
    mediaFilter,
    cullMode,
    cullFilter,
    reloadCounter,
    pageRef,
    setPage,
  });

  const selectionIds = useMemo(
    () => (selection.ids.length > 0 ? selection.ids : selection.activeId !== null ? [selection.activeId] : []),
    [selection],
  );
  const photoIds = useMemo(() => page.rows.map((r) => r.id), [page.rows]);

  return {
    location,
    history: nav.history,
    historyIndex: nav.index,
    canBack: nav.index > 0,
    canForward: nav.index < nav.history.length - 1,
    navigate,
    replaceLocation,
    back,
    forward,
    viewMode: prefs.view,
    sort: prefs.sort,
    direction: prefs.direction,
    group: prefs.group,
    display: prefs.display,
    tileSize: prefs.tileSize,
    mediaFilter,
    setViewMode: useCallback((v: ViewMode) => changePref("view", v), [changePref]),
    setSort: useCallback((v: SortField) => changePref("sort", v), [changePref]),
    setDirection: useCallback((v: Direction) => changePref("direction", v), [changePref]),
    setGroup: useCallback((v: GroupBy) => changePref("group", v), [changePref]),
    setDisplay: useCallback((v: Display) => changePref("display", v), [changePref]),
    setMediaFilter: setMediaFilterState,
    setTileSize,
    flushBrowse,
    searchInput,
    searchTerm,
    searchMode,
    semanticActive,
    semanticFallback,
    semanticStatus,
    setSearchInput,
    setSearchMode,
    saveSearch,
    dismissSemanticFallback,
    invalidateSemanticStatus,
    loadSemanticStatus,
    cullMode,
    cullFilter,
    setCullMode,
    setCullFilter,
    page,
    loadMore,
    refresh,
    folders,
    foldersLoading,
    refreshFolders,
    selection,
    selectionIds,
    photoIds,
    select,
    selectIds,
    selectMany,
    selectAll,
    clearSelection,
    setActiveId,
    leavingIds,
    removeCards,
    patchCards,
    advanceAfterCull,
  };
}

export type BrowserState = ReturnType<typeof useBrowserState>;
