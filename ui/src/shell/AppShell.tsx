// The one screen: the main panel (onboarding, Home or the browser), the
// overlays on top, the automatic scan at launch and the one refresh of
// everything.
import { AlertCircle, Loader2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate, useLanguage } from "../i18n";
import { api } from "../ipc/api";
import { listenEvent, toIpcError } from "../ipc/client";
import { useBrowserState } from "../browse/useBrowserState";
import type { FolderEntry } from "../browse/types";
import { BrowserToolbar } from "../browse/BrowserToolbar";
import { CullBar, LocationHint, VideoFilterBar, type VideoStats } from "../browse/LocationBars";
import { scopeOfLocation as browserScope, videoFilters, type Location } from "../browse/location";
import "../browse/toolbar.css";
import { useLibrary, type Library } from "../library/useLibrary";
import { useCullStats, useFaceIndex, useLibraryData, useThemeIndex } from "../library/useLibraryData";
import { SidebarColumn } from "../sidebar/Sidebar";
import { formatShortcut } from "../shortcuts/shortcuts";
import { useInspectorPanel, useSidebarPanel } from "./usePanels";
import { OnboardingView } from "../onboarding/OnboardingView";
import { PhotoGrid } from "../grid/PhotoGrid";
import { MapPane } from "../map/MapPane";
import { HomeScreen } from "../home/HomeScreen";
import { Inspector } from "../inspector/Inspector";
import { useReviewHold } from "../inspector/useReviewHold";
import { useSettingsStore } from "../stores/settings";
import { SettingsDialog, type SettingsCategory } from "../settings/SettingsDialog";
import { UpdateNotesDialog } from "../update/UpdateNotesDialog";
import { useUpdateAvailableToast } from "../update/useUpdateAvailableToast";
import { useWindowInset } from "./windowInset";
import { findShortcutAction, useShortcutMap } from "../shortcuts/shortcuts";
import { isAnyModalOpen } from "../ui/modalStack";
import { ToastStack } from "../ui/ToastStack";
import { useToasts } from "../ui/toasts";
import { useShellActions } from "./useShellActions";
import { ActionsProvider } from "../actions/ContextMenu";
import { useActionHandlers } from "../actions/useActionHandlers";
import type { CullState } from "../browse/location";
import { isMarked } from "../review/cull";
import { useMarkPulse } from "../review/useMarkPulse";
import { reviewScopeLabel } from "../review/scopeLabel";
import type { ReviewContext } from "../review/useViewerReview";
import { GalleryView } from "../views/GalleryView";
import { PhotoList } from "../views/PhotoList";
import { useOrganizeHost } from "../workbench/useOrganizeHost";
import { usePeopleActions } from "../people/usePeopleActions";
import { UnassignedFacesWall } from "../people/UnassignedFacesWall";
import { SearchNotice } from "../people/SearchNotice";
import { browseEmptyState } from "./emptyState";
import { usePlaceNamesLoader } from "../library/placeNames";
import "../people/people.css";

/** How long a card that no longer matches the review filter stays after a mark. */
const CULL_LINGER_MS = 520;

type ScanStatus = { running: boolean; cancelled: boolean; rootsTotal: number };

/** The automatic scan, once per page load: only when no scan runs already (one
 * started elsewhere is left alone and is not an error) and a root is online. */
function useLaunchScan(library: Library) {
  const started = useRef(false);
  const { ready, roots, startScan } = library;
  useEffect(() => {
    if (!ready || started.current) return;
    started.current = true;
    if (library.scanning || !roots.some((r) => r.online && r.enabled !== false)) return;
    void (async () => {
      try {
        const status = await api.scanStatus<ScanStatus>();
        if (status?.running) return;
      } catch {
        // Without an answer the start itself tells whether a scan runs.
      }
      await startScan();
    })();
    // Only the first report of a loaded library counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready]);
}

type CommonViewProps = Omit<
  React.ComponentProps<typeof GalleryView>,
  "total" | "emptyTitle" | "emptyHint" | "emptyAction" | "onOpenPerson" | "onOpenUnassigned"
>;

type EmptyProps = Pick<React.ComponentProps<typeof GalleryView>, "emptyTitle" | "emptyHint" | "emptyAction">;

/** The browse view of the chosen mode over the same rows; the grid is the default. */
function BrowseView({
  mode,
  common,
  empty,
  grid,
  list,
  total,
}: {
  mode: string;
  common: CommonViewProps;
  empty: EmptyProps;
  grid: () => React.ReactNode;
  list: Pick<
    React.ComponentProps<typeof PhotoList>,
    "sort" | "direction" | "group" | "display" | "initialScrollTop" | "onScrollTop" | "onSort" | "onMarqueeSelect"
  >;
  total: number | null;
}) {
  if (mode === "list") return <PhotoList {...common} {...empty} {...list} />;
  if (mode === "gallery") return <GalleryView {...common} {...empty} total={total} />;
  return <>{grid()}</>;
}

function Spinner({ text }: { text: string }) {
  return (
    <div className="panel-spinner" role="status">
      <Loader2 size={18} className="animate-spin" />
      <span>{text}</span>
    </div>
  );
}

export function AppShell() {
  const language = useLanguage();
  const library = useLibrary();
  const browser = useBrowserState();
  const { toasts, notify, dismiss } = useToasts();
  const [refreshKey, setRefreshKey] = useState(0);
  const [selectedFolder, setSelectedFolder] = useState<FolderEntry | null>(null);
  // Offsets live in a ref: they matter only when a view mounts again.
  const scrollMemory = useRef({ grid: 0, list: 0 });
  const [scrollReset, setScrollReset] = useState(0);
  const showFaces = useSettingsStore((s) => s.snapshot?.settings.preview?.showFaces ?? true);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsCategory, setSettingsCategory] = useState<SettingsCategory | undefined>();
  const shortcuts = useShortcutMap();
  const sidebarSize = useSidebarPanel();
  const inspector = useInspectorPanel();
  const libraryData = useLibraryData();

  useUpdateAvailableToast(notify);
  useWindowInset();
  // The English names follow the library's places.
  usePlaceNamesLoader(libraryData.places.map((p) => p.key).join("\n"));

  const { refresh: refreshLibrary } = library;
  const { refresh: refreshBrowser, refreshFolders, invalidateSemanticStatus } = browser;
  const { refresh: refreshLibraryData } = libraryData;
  const refreshAll = useCallback(() => {
    setRefreshKey((k) => k + 1);
    refreshBrowser();
    refreshFolders();
    void refreshLibrary();
    void refreshLibraryData();
  }, [refreshBrowser, refreshFolders, refreshLibrary, refreshLibraryData]);
  const themeIndex = useThemeIndex(
    useCallback(() => {
      invalidateSemanticStatus();
      refreshAll();
    }, [invalidateSemanticStatus, refreshAll]),
  );
  const faceIndex = useFaceIndex(refreshAll, (message) => notify(message, { tone: "error" }));

  useLaunchScan(library);

  const actions = useShellActions({
    browser,
    notify,
    refreshAll,
    navigateTo: (target) => navigateTo(target),
    setSelectedFolder,
    reloadLibrary: () => {
      void refreshLibrary();
      void refreshLibraryData();
    },
    bumpRefresh: () => setRefreshKey((k) => k + 1),
  });
  const { forgetRemembered } = actions;
  const organize = useOrganizeHost({
    library,
    location: browser.location,
    rows: browser.page.rows,
    selectedIds: browser.selectionIds,
    refreshKey,
    refreshAll,
    reloadSidebar: () => void refreshLibraryData(),
    planExecuted: actions.planExecuted,
    afterMove: () => {
      browser.clearSelection();
      setSelectedFolder(null);
      inspector.close();
    },
    notifyError: (message) => notify(message, { tone: "error" }),
  });
  const people = usePeopleActions({
    notify,
    reloadPeople: () => void refreshLibraryData(),
    reloadPage: refreshBrowser,
    bumpRefresh: () => setRefreshKey((k) => k + 1),
    navigateTo: (target) => navigateTo(target),
    openFacePhotos: (ids, focus, face) => void actions.openFacePhotos(ids, focus, face),
  });

  // New place names change what every view shows.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    listenEvent("places://done", () => refreshAll()).then(
      (unsubscribe) => (live ? (stop = unsubscribe) : unsubscribe()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [refreshAll]);

  // A scan that ends done refreshes everything and the place names, once.
  const lastPhase = useRef<string | null>(null);
  useEffect(() => {
    const phase = library.progress?.phase ?? null;
    if (phase === lastPhase.current) return;
    lastPhase.current = phase;
    if (phase === "done") {
      refreshAll();
      api.placesRefresh().catch(() => {});
    }
  }, [library.progress, refreshAll]);

  // Scroll memory returns to the top when what is shown changes.
  const { location, searchTerm, sort, direction, group } = browser;
  useEffect(() => {
    scrollMemory.current = { grid: 0, list: 0 };
    setScrollReset((n) => n + 1);
  }, [location, searchTerm, sort, direction, group]);
  useEffect(() => {
    setSelectedFolder((f) =>
      f && location.kind === "folder" && location.path === f.path && searchTerm === "" ? f : null,
    );
  }, [location, searchTerm]);

  const { navigate } = browser;
  const navigateTo = useCallback(
    (target: Location) => {
      navigate(target);
      setRefreshKey((k) => k + 1);
    },
    [navigate],
  );
  const goBack = useCallback(() => {
    browser.back();
    setRefreshKey((k) => k + 1);
  }, [browser]);
  const goForward = useCallback(() => {
    browser.forward();
    setRefreshKey((k) => k + 1);
  }, [browser]);

  // --- selection handlers ----------------------------------------------------
  const { select, selectMany, clearSelection, selectAll } = browser;
  const onSelect = useCallback(
    (id: number, modifiers: { meta: boolean; shift: boolean }) => {
      setSelectedFolder(null);
      forgetRemembered();
      select(id, modifiers);
      inspector.open();
    },
    [select, forgetRemembered, inspector.open],
  );
  const onArrowSelect = useCallback(
    (id: number, shift: boolean) => {
      forgetRemembered();
      select(id, { shift });
    },
    [select, forgetRemembered],
  );
  const onMarqueeSelect = useCallback(
    (ids: number[]) => {
      forgetRemembered();
      selectMany(ids);
    },
    [selectMany, forgetRemembered],
  );
  const onBlankClick = useCallback(() => {
    forgetRemembered();
    clearSelection();
    setSelectedFolder(null);
    inspector.close();
  }, [clearSelection, forgetRemembered, inspector.close]);
  const onSelectFolder = useCallback(
    (folder: FolderEntry) => {
      clearSelection();
      setSelectedFolder(folder);
      inspector.open();
    },
    [clearSelection, inspector.open],
  );
  const onOpenFolder = useCallback(
    (folder: FolderEntry) => {
      if (folder.rootId === undefined) return;
      navigateTo({ kind: "folder", rootId: folder.rootId, path: folder.path, name: folder.name });
    },
    [navigateTo],
  );
  const runSelectAll = useCallback(async () => {
    forgetRemembered();
    try {
      const result = await selectAll();
      if (result.cut)
        notify(
          translate("browser.selectAllLimit", {
            count: browser.page.total ?? result.count,
            limit: result.count,
          }),
        );
    } catch (e) {
      notify(toIpcError(e).message || translate("toast.failed"), { tone: "error" });
    }
  }, [selectAll, notify, browser.page.total, forgetRemembered]);

  const { patchCards } = browser;
  const onToggleFavorite = useCallback(
    async (ids: number[], favorite: boolean) => {
      try {
        await api.assetsSetFavorite(ids, favorite);
        patchCards(ids, { favorite });
        void refreshLibrary();
        setRefreshKey((k) => k + 1);
      } catch (e) {
        notify(toIpcError(e).message || translate("toast.failed"), { tone: "error" });
      }
    },
    [patchCards, refreshLibrary, notify],
  );

  const openPhoto = actions.openViewerAt;
  const rememberGridScroll = useCallback((offset: number) => {
    scrollMemory.current.grid = offset;
  }, []);
  const rememberListScroll = useCallback((offset: number) => {
    scrollMemory.current.list = offset;
  }, []);

  // --- review marks -------------------------------------------------------------------
  const { pulse: cullPulse, fire: fireCullPulse } = useMarkPulse();
  const { cullMode, advanceAfterCull } = browser;
  const setCull = useCallback(
    async (ids: number[], state: CullState) => {
      if (ids.length === 0) return;
      if (isMarked(state)) {
        if (cullMode) fireCullPulse(ids, state);
        advanceAfterCull(ids);
      }
      try {
        await api.assetsSetCull(ids, state);
        patchCards(ids, { cullState: state }, CULL_LINGER_MS);
        setRefreshKey((k) => k + 1);
      } catch {
        notify(translate("cull.markFailed"), { tone: "error" });
      }
    },
    [cullMode, fireCullPulse, advanceAfterCull, patchCards, notify],
  );

  const inspectorSelection = useReviewHold(browser.selection.ids, browser.selection.activeId, cullPulse);

  const actionHandlers = useActionHandlers({
    rows: browser.page.rows,
    openFolder: onOpenFolder,
    selectIds: browser.selectIds,
    setFavorite: onToggleFavorite,
    setCull: cullMode ? setCull : undefined,
    notify,
    dialogs: {
      openViewerAt: openPhoto,
      openTrash: actions.openTrash,
      renameFolder: actions.renameFolder,
      newFolder: (folder) => actions.newFolder(folder.path),
      renameSelection: organize.requestRename,
    },
  });

  const onboarding =
    library.ready && (library.roots.length === 0 || !library.stats || !(library.stats.total > 0));
  const atHome = location.kind === "home";
  const browsing = library.ready && !onboarding && !atHome && location.kind !== "unassigned-faces";

  // Visual results have no places to show: the map gives way to the grid.
  const { semanticActive, viewMode, setViewMode } = browser;
  useEffect(() => {
    if (semanticActive && viewMode === "map") setViewMode("grid");
  }, [semanticActive, viewMode, setViewMode]);

  const { close: inspectorClose, toggle: inspectorToggle } = inspector;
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
          const field = document.getElementById(atHome ? "home-search" : "browser-search") as HTMLInputElement | null;
          field?.focus();
          field?.select();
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
  ]);

  // The map is made the first time it is shown and then only hidden, so it
  // keeps its position.
  const mapMade = useRef(false);
  const mapShown = browsing && browser.viewMode === "map";
  if (mapShown) mapMade.current = true;

  const selectedSet = useMemo(() => new Set(browser.selection.ids), [browser.selection.ids]);
  const page = browser.page;

  // --- review bar ---------------------------------------------------------------
  const reviewBar = browser.cullMode && browsing;
  const countFilters = useMemo(() => videoFilters(location, browser.mediaFilter, null), [location, browser.mediaFilter]);
  const browseScope = useMemo(() => browserScope(location), [location]);
  const cullCounts = useCullStats(reviewBar, browseScope, countFilters, searchTerm || null, refreshKey);
  const fetchTrashIds = useCallback(
    () =>
      api.assetsIds<number[]>({
        scope: browseScope,
        sort,
        direction,
        search: searchTerm || null,
        filters: { ...(countFilters ?? {}), cullStates: ["reject"] },
      }),
    [browseScope, sort, direction, searchTerm, countFilters],
  );
  const clearMarks = useCallback(
    () => api.cullClear<number>(browseScope, countFilters, searchTerm || null).then((n) => Number(n) || 0),
    [browseScope, countFilters, searchTerm],
  );
  const { cullFilter } = browser;
  const onMarksCleared = useCallback(
    (count: number) => {
      clearSelection();
      if (cullFilter === null || cullFilter === "unreviewed") {
        patchCards(page.rows.map((r) => r.id), { cullState: "unreviewed" });
        setRefreshKey((k) => k + 1);
      } else refreshAll();
      if (count > 0) notify(translate("cull.cleared", { count }));
    },
    [clearSelection, cullFilter, patchCards, page.rows, refreshAll, notify],
  );
  const { closeViewer } = actions;
  const { setCullFilter } = browser;
  const viewerReview = useMemo<ReviewContext | null>(
    () =>
      reviewBar
        ? {
            scope: browseScope,
            filters: countFilters,
            search: searchTerm || null,
            label: reviewScopeLabel(location),
            counts: cullCounts,
            onOpenState: (state) => {
              closeViewer();
              setCullFilter(state);
            },
          }
        : null,
    // The range's name is worded in the current language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [reviewBar, browseScope, countFilters, searchTerm, location, cullCounts, closeViewer, setCullFilter, language],
  );
  const cullShortcut = formatShortcut(shortcuts["cull.toggle"]);
  const scanLabel = library.progress ? `${library.progress.indexed} / ${library.progress.candidates}` : null;
  // The current location, for handlers that finish after it may have changed.
  const locationRef = useRef(location);
  locationRef.current = location;
  const { replaceLocation } = browser;
  const renamePerson = useCallback(
    async (personId: number, name: string) => {
      type Renamed = { journalId?: number; name?: string; previousName?: string | null };
      let renamed: Renamed | null;
      try {
        renamed = await api.personRename<Renamed>(personId, name);
      } catch (e) {
        notify(toIpcError(e).message || translate("toast.failed"), { tone: "error" });
        throw e;
      }
      const newName = renamed?.name ?? name;
      const here = locationRef.current;
      if (here.kind === "person" && here.personId === personId) replaceLocation({ ...here, name: newName });
      void refreshLibraryData();
      const journalId = renamed?.journalId;
      const previous = renamed?.previousName ?? null;
      const undo = async () => {
        if (journalId === undefined) return;
        try {
          const r = await api.personUndo<{ personDeleted?: boolean }>(journalId);
          const back = locationRef.current;
          if (!r?.personDeleted && back.kind === "person" && back.personId === personId)
            replaceLocation({ ...back, name: previous || translate("people.unnamed", { id: personId }) });
          void refreshLibraryData();
          if (r?.personDeleted) notify(translate("people.renameUndoneMissing"));
          else if (previous) notify(translate("people.renameUndone", { name: previous }));
          else notify(translate("people.renameUndoneUnnamed", { name: newName }));
        } catch (e) {
          notify(toIpcError(e).message || translate("toast.failed"), { tone: "error" });
        }
      };
      notify(translate("people.renamed", { name: newName }), {
        actionLabel: journalId === undefined ? undefined : translate("toast.undo"),
        onAction: journalId === undefined ? undefined : () => void undo(),
      });
    },
    [replaceLocation, refreshLibraryData, notify],
  );
  const addFolder = useCallback(async () => {
    const added = await library.addRoot();
    if (added) {
      void library.startScan();
      void refreshLibraryData();
    }
  }, [library, refreshLibraryData]);

  const emptyState = browseEmptyState({
    location,
    searchTerm,
    visual: browser.semanticActive,
    cullFilter: cullMode ? browser.cullFilter : null,
  });
  const { setSearchInput } = browser;
  const emptyProps: EmptyProps = {
    emptyTitle: emptyState.title,
    emptyHint: emptyState.hint,
    emptyAction: emptyState.clearSearch ? (
      <button type="button" className="btn btn-secondary btn-sm" data-testid="empty-clear-search" onClick={() => setSearchInput("")}>
        {translate("library.clearSearch")}
      </button>
    ) : undefined,
  };
  // A visual search that cannot run for want of a model: the search notice
  // says what to install, and no empty view pretends that nothing matched.
  const visualNoModel =
    browser.semanticActive && page.ready && page.rows.length === 0 && browser.semanticStatus?.modelAvailable === false;

  let content: React.ReactNode;
  if (!library.ready) content = <Spinner text={translate("common.loading")} />;
  else if (onboarding) content = <OnboardingView library={library} onRefresh={refreshAll} active={!organize.workbenchOpen} />;
  else if (atHome)
    content = (
      <HomeScreen
        library={library}
        libraryData={libraryData}
        refreshKey={refreshKey}
        onRefresh={refreshAll}
        navigate={navigateTo}
        onOpenMap={() => {
          navigateTo({ kind: "all" });
          browser.setViewMode("map");
        }}
        onOpenPhoto={(photo) => {
          navigateTo({ kind: "all" });
          openPhoto(photo.id);
        }}
        onSearch={(text) => {
          browser.setSearchInput(text);
          navigateTo({ kind: "all" });
        }}
      />
    );
  else
    content = (
      <div className="browser" data-testid="browser" data-refresh-key={refreshKey}>
        <BrowserToolbar
          location={location}
          roots={library.roots}
          canBack={browser.canBack}
          canForward={browser.canForward}
          onBack={goBack}
          onForward={goForward}
          viewMode={browser.viewMode}
          sort={sort}
          direction={direction}
          group={group}
          display={browser.display}
          tileSize={browser.tileSize}
          setViewMode={browser.setViewMode}
          setSort={browser.setSort}
          setDirection={browser.setDirection}
          setGroup={browser.setGroup}
          setDisplay={browser.setDisplay}
          setTileSize={browser.setTileSize}
          flushBrowse={browser.flushBrowse}
          searchInput={browser.searchInput}
          searchMode={browser.searchMode}
          setSearchInput={browser.setSearchInput}
          setSearchMode={browser.setSearchMode}
          semanticActive={browser.semanticActive}
          inspectorOpen={inspector.isOpen}
          onToggleInspector={inspector.toggle}
          onRefresh={refreshAll}
          navigate={navigateTo}
          selectedCount={browser.selection.ids.length}
          onClearSelection={clearSelection}
          undoLabel={actions.lastAction?.label ?? null}
          onUndo={actions.undoLast}
          cullMode={browser.cullMode}
          cullShortcut={cullShortcut}
          onToggleCull={() => setCullMode(!browser.cullMode)}
          unassignedWall={location.kind === "unassigned-faces"}
        />
        {people.header(location, libraryData.persons, page.total)}
        {location.kind === "videos" && (
          <VideoFilterBar
            stats={library.stats as VideoStats | null}
            filter={browser.mediaFilter}
            total={page.total}
            setFilter={browser.setMediaFilter}
          />
        )}
        {reviewBar && (
          <CullBar
            counts={cullCounts}
            filter={browser.cullFilter}
            setFilter={browser.setCullFilter}
            fetchTrashIds={fetchTrashIds}
            onTrash={actions.openTrash}
            clearMarks={clearMarks}
            onCleared={onMarksCleared}
            onExit={() => setCullMode(false)}
          />
        )}
        <LocationHint location={location} roots={library.roots} />
        {page.error && (
          <div className="browse-error" role="alert" data-testid="browse-error">
            <AlertCircle size={14} style={{ flex: "none" }} />
            {page.error.message}
          </div>
        )}
        <SearchNotice
          term={searchTerm}
          count={page.total ?? page.rows.length}
          fallback={browser.semanticFallback}
          visual={browser.semanticActive}
          noModel={visualNoModel}
          noIndex={
            browser.semanticStatus?.modelAvailable === true && !((browser.semanticStatus.stats?.embeddedAssets ?? 0) > 0)
          }
          indexing={themeIndex.status?.running === true}
          onTextOnly={browser.dismissSemanticFallback}
          onStartIndex={() => void themeIndex.start((themeIndex.status?.stats?.processedAssets ?? 0) > 0)}
        />
        {location.kind === "unassigned-faces" && (
          <UnassignedFacesWall
            modelMissing={libraryData.faceStats?.modelAvailable === false && !(libraryData.faceStats.totalFaces ?? 0)}
            onAssigned={people.onAssigned}
            onOpenPhotos={(ids, focus, face) => void actions.openFacePhotos(ids, focus, face)}
          />
        )}
        {mapMade.current && (
          <MapPane browser={browser} refreshKey={refreshKey} hidden={!mapShown} onSelect={(id) => onSelect(id, { meta: false, shift: false })} onOpen={(id) => openPhoto(id)} />
        )}
        {mapShown || location.kind === "unassigned-faces" || visualNoModel ? null : !page.ready && page.loading ? (
          <Spinner text={translate("browser.loading")} />
        ) : (
          <BrowseView
            mode={browser.viewMode}
            common={{
              folders: browser.folders,
              photos: page.rows,
              selected: selectedSet,
              activeId: browser.selection.activeId,
              loading: page.loading,
              ready: page.ready,
              leavingIds: browser.leavingIds,
              showCull: cullMode,
              cullPulse,
              selectedFolderPath: selectedFolder?.path ?? null,
              resetKey: scrollReset,
              arrowKeysEnabled: browsing && !settingsOpen && !actions.overlayOpen && !organize.open,
              onOpen: openPhoto,
              onSelect,
              onToggleFavorite,
              onArrowSelect,
              onBlankClick,
              onSelectFolder,
              onOpenFolder,
              onLoadMore: browser.loadMore,
            }}
            empty={emptyProps}
            grid={() => (
              <PhotoGrid
                {...emptyProps}
                folders={browser.folders}
                photos={page.rows}
                group={browser.semanticActive ? "none" : browser.group}
                minTile={browser.tileSize}
                selected={selectedSet}
                activeId={browser.selection.activeId}
                loading={page.loading}
                ready={page.ready}
                total={page.total}
                leavingIds={browser.leavingIds}
                showFaces={showFaces}
                showCull={cullMode}
                cullPulse={cullPulse}
                selectedFolderPath={selectedFolder?.path ?? null}
                initialScrollTop={scrollMemory.current.grid}
                resetKey={scrollReset}
                arrowKeysEnabled={browsing && !settingsOpen && !actions.overlayOpen && !organize.open}
                onOpen={openPhoto}
                onSelect={onSelect}
                onToggleFavorite={onToggleFavorite}
                onMarqueeSelect={onMarqueeSelect}
                onArrowSelect={onArrowSelect}
                onBlankClick={onBlankClick}
                onSelectFolder={onSelectFolder}
                onOpenFolder={onOpenFolder}
                onLoadMore={browser.loadMore}
                onScrollTop={rememberGridScroll}
              />
            )}
            list={{
              sort: browser.sort,
              direction: browser.direction,
              group: browser.semanticActive ? "none" : browser.group,
              display: browser.display,
              initialScrollTop: scrollMemory.current.list,
              onScrollTop: rememberListScroll,
              onSort: browser.setSort,
              onMarqueeSelect,
            }}
            total={page.total}
          />
        )}
      </div>
    );

  return (
    <div className="app-shell">
      <ActionsProvider handlers={actionHandlers}>
        <SidebarColumn
          data={libraryData}
          stats={library.stats}
          faceIndex={faceIndex}
          themeIndex={themeIndex}
          location={location}
          scanning={library.scanning}
          scanLabel={scanLabel}
          refreshKey={refreshKey}
          size={sidebarSize}
          navigate={navigateTo}
          renamePerson={renamePerson}
          openHome={() => navigateTo({ kind: "home" })}
          addFolder={() => void addFolder()}
          openSettings={() => setSettingsOpen(true)}
          openWorkbench={() => organize.openWorkbench()}
          startFaces={() => void faceIndex.start()}
          cancelFaces={faceIndex.cancel}
          startThemes={(force) => void themeIndex.start(force)}
          cancelThemes={() => void themeIndex.cancel()}
        />
        <main className="main-panel">{content}</main>
        {browsing && (
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label={translate("inspector.resize")}
            title={translate("inspector.resizeHint")}
            aria-valuemin={240}
            aria-valuemax={480}
            aria-valuenow={inspector.width}
            tabIndex={0}
            className="inspector-handle"
            data-testid="inspector-handle"
            {...inspector.handlers}
          />
        )}
        {browsing && (
          <Inspector
            selected={inspectorSelection.selected}
            activeId={inspectorSelection.activeId}
            cullPulse={cullPulse}
            folder={selectedFolder}
            open={inspector.isOpen}
            width={inspector.width}
            refreshKey={refreshKey}
            onOpen={openPhoto}
            onOpenFolder={onOpenFolder}
            onRename={() => organize.requestRename()}
            onRenameFolder={actions.renameFolder}
            onNewFolder={(f) => actions.newFolder(f.path)}
            onMetadataApplied={(r) => {
              refreshAll();
              actions.metadataApplied(r);
            }}
            onRefresh={refreshAll}
            onToggleFavorite={(ids, favorite) => void onToggleFavorite(ids, favorite)}
            onSetCull={(ids, state) => void setCull(ids, state)}
            onOpenPerson={(personId, name) => navigateTo({ kind: "person", personId, name })}
            onOpenUnassigned={() => navigateTo({ kind: "unassigned-faces" })}
            onNotify={(text) => notify(text)}
          />
        )}
      </ActionsProvider>
      {settingsOpen && (
        <SettingsDialog
          library={library}
          initialCategory={settingsCategory}
          onClose={() => {
            setSettingsOpen(false);
            setSettingsCategory(undefined);
          }}
          onLibraryChanged={refreshAll}
          onBrowseSettingsChanged={refreshAll}
        />
      )}
      {actions.overlays(viewerReview)}
      {organize.overlay}
      {people.overlays()}
      <UpdateNotesDialog
        onOpenSettings={() => {
          setSettingsCategory("updates");
          setSettingsOpen(true);
        }}
      />
      {toasts.length > 0 && <ToastStack toasts={toasts} onClose={dismiss} />}
    </div>
  );
}
