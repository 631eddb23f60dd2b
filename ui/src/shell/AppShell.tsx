// The one screen: the main panel (onboarding, Home or the browser), the
// overlays on top, the automatic scan at launch and the one refresh of
// everything.
import { AlertCircle, Images, Loader2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { listenEvent, toIpcError } from "../ipc/client";
import { useBrowserState } from "../browse/useBrowserState";
import type { FolderEntry } from "../browse/types";
import { useLibrary, type Library } from "../library/useLibrary";
import { OnboardingView } from "../onboarding/OnboardingView";
import { PhotoGrid } from "../grid/PhotoGrid";
import { useSettingsStore } from "../stores/settings";
import { SettingsDialog } from "../settings/SettingsDialog";
import { findShortcutAction, useShortcutMap } from "../shortcuts/shortcuts";
import { isAnyModalOpen } from "../ui/modalStack";
import { ToastStack } from "../ui/ToastStack";
import { useToasts } from "../ui/toasts";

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

function HeaderFrame({ children }: { children?: React.ReactNode }) {
  // The window's own title bar sits above the page; the inset keeps the
  // layout of a window whose buttons float over the top-left corner.
  return (
    <div className="header-frame" data-drag-region="deep">
      {children}
    </div>
  );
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
  const shortcuts = useShortcutMap();

  const { refresh: refreshLibrary } = library;
  const { refresh: refreshBrowser, refreshFolders } = browser;
  const refreshAll = useCallback(() => {
    setRefreshKey((k) => k + 1);
    refreshBrowser();
    refreshFolders();
    void refreshLibrary();
  }, [refreshBrowser, refreshFolders, refreshLibrary]);

  useLaunchScan(library);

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

  const navigateTo = useCallback(
    (target: Parameters<typeof browser.navigate>[0]) => {
      browser.navigate(target);
      setRefreshKey((k) => k + 1);
    },
    [browser],
  );

  // --- selection handlers ----------------------------------------------------
  const { select, selectMany, clearSelection, selectAll } = browser;
  const onSelect = useCallback(
    (id: number, modifiers: { meta: boolean; shift: boolean }) => {
      setSelectedFolder(null);
      select(id, modifiers);
    },
    [select],
  );
  const onArrowSelect = useCallback((id: number, shift: boolean) => select(id, { shift }), [select]);
  const onMarqueeSelect = useCallback((ids: number[]) => selectMany(ids), [selectMany]);
  const onBlankClick = useCallback(() => {
    clearSelection();
    setSelectedFolder(null);
  }, [clearSelection]);
  const onSelectFolder = useCallback(
    (folder: FolderEntry) => {
      clearSelection();
      setSelectedFolder(folder);
    },
    [clearSelection],
  );
  const onOpenFolder = useCallback(
    (folder: FolderEntry) => {
      if (folder.rootId === undefined) return;
      navigateTo({ kind: "folder", rootId: folder.rootId, path: folder.path, name: folder.name });
    },
    [navigateTo],
  );
  const runSelectAll = useCallback(async () => {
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
  }, [selectAll, notify, browser.page.total]);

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

  // The viewer is not part of this screen yet: opening a photo selects it.
  const openPhoto = useCallback((id: number) => select(id, {}), [select]);
  const rememberGridScroll = useCallback((offset: number) => {
    scrollMemory.current.grid = offset;
  }, []);

  const onboarding =
    library.ready && (library.roots.length === 0 || !library.stats || !(library.stats.total > 0));
  const atHome = location.kind === "home";
  const browsing = library.ready && !onboarding && !atHome && location.kind !== "unassigned-faces";

  // Keys of the shell, past onboarding: the rebindable shortcuts (Ctrl counts
  // as ⌘), then Escape. Nothing while typing or while an overlay is open.
  useEffect(() => {
    if (!library.ready || onboarding) return;
    const onKey = (e: KeyboardEvent) => {
      if (settingsOpen || isAnyModalOpen()) return;
      const t = e.target as HTMLElement | null;
      if (t?.closest?.("input,textarea,select")) return;
      if (e.key === " " && t?.closest?.("button,a")) return;
      const action = findShortcutAction(shortcuts, e);
      if (!action) {
        if (e.key === "Escape" && browsing) {
          clearSelection();
          setSelectedFolder(null);
        }
        return;
      }
      switch (action) {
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
          if (!browsing) return;
          e.preventDefault();
          void runSelectAll();
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [library.ready, onboarding, browsing, atHome, settingsOpen, shortcuts, clearSelection, runSelectAll, navigateTo]);

  const selectedSet = useMemo(() => new Set(browser.selection.ids), [browser.selection.ids]);
  const page = browser.page;

  let content: React.ReactNode;
  if (!library.ready) content = <Spinner text={translate("common.loading")} />;
  else if (onboarding) content = <OnboardingView library={library} onRefresh={refreshAll} active />;
  else if (atHome)
    content = (
      <div className="home-placeholder" data-testid="home">
        <HeaderFrame />
        <div className="home-center">
          <button
            type="button"
            className="btn btn-primary btn-lg"
            data-testid="open-all"
            onClick={() => navigateTo({ kind: "all" })}
          >
            <Images size={16} />
            {translate("browser.allPhotos")}
          </button>
        </div>
      </div>
    );
  else
    content = (
      <div className="browser" data-testid="browser" data-refresh-key={refreshKey}>
        <HeaderFrame>
          <span className="browser-title">{translate("browser.allPhotos")}</span>
          {page.total !== null && (
            <span className="browser-count tabular-nums">{translate("common.photos", { count: page.total })}</span>
          )}
        </HeaderFrame>
        {page.error && (
          <div className="browse-error" role="alert" data-testid="browse-error">
            <AlertCircle size={14} style={{ flex: "none" }} />
            {page.error.message}
          </div>
        )}
        {!page.ready && page.loading ? (
          <Spinner text={translate("browser.loading")} />
        ) : (
          <PhotoGrid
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
            selectedFolderPath={selectedFolder?.path ?? null}
            initialScrollTop={scrollMemory.current.grid}
            resetKey={scrollReset}
            arrowKeysEnabled={browsing}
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
      </div>
    );

  return (
    <div className="app-shell">
      <main className="main-panel">{content}</main>
      {settingsOpen && (
        <SettingsDialog
          library={library}
          onClose={() => setSettingsOpen(false)}
          onLibraryChanged={refreshAll}
          onBrowseSettingsChanged={refreshAll}
        />
      )}
      {toasts.length > 0 && <ToastStack toasts={toasts} onClose={dismiss} />}
    </div>
  );
}
