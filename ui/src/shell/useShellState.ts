// The shell's state: the library, the browser's model, the toasts, the one
// refresh of everything, the indexes, the automatic scan at launch, the hosts
// of the overlays, and the moves between places.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n";
import { api } from "../ipc/api";
import { listenEvent } from "../ipc/client";
import { useBrowserState, type SavedSearch } from "../browse/useBrowserState";
import type { FolderEntry } from "../browse/types";
import type { Location } from "../browse/location";
import { END_PHASES, useLibrary, type Library, type LibraryRoot } from "../library/useLibrary";
import { useFaceIndex, useLibraryData, useThemeIndex } from "../library/useLibraryData";
import { useInspectorPanel, useSidebarPanel } from "../panels/usePanels";
import { useSettingsStore } from "../stores/settings";
import type { SettingsCategory } from "../settings/SettingsDialog";
import { useUpdateAvailableToast } from "../update/useUpdateAvailableToast";
import { useWindowInset } from "./windowInset";
import { useShortcutMap } from "../shortcuts/shortcuts";
import { useToasts } from "../ui/toasts";
import { useShellActions } from "./useShellActions";
import { useOrganizeHost } from "../workbench/useOrganizeHost";
import { usePeopleActions } from "../people/usePeopleActions";
import { usePlaceNamesLoader } from "../library/placeNames";


/** The automatic scan, once per page load: only when no scan runs already (one
 * started elsewhere is left alone and is not an error) and a root is online, or
 * has another folder or disk at its place for the scan to take. */
function useLaunchScan(library: Library) {
  const started = useRef(false);
  const { ready, roots, startScan } = library;
  useEffect(() => {
    if (!ready || started.current) return;
    started.current = true;
    const scannable = (r: LibraryRoot) => r.online || r.state === "changed" || r.state === "other_disk";
    if (library.scanning || !roots.some((r) => scannable(r) && r.enabled !== false)) return;
    void (async () => {
      try {
        const status = await api.scanStatus();
        if (status?.running) return;
      } catch {
        // Without an answer the start itself tells whether a scan runs.
      }
      await startScan();
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the first report of a loaded library counts
  }, [ready]);
}

export type ShellState = ReturnType<typeof useShellState>;

export function useShellState() {
  const language = useLanguage();
  const library = useLibrary();
  const browser = useBrowserState();
  const { toasts, notify, dismiss, update: updateToast } = useToasts();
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
    dismiss,
    updateToast,
    refreshAll,
    navigateTo: (target, search) => navigateTo(target, search),
    setSelectedFolder,
    reloadLibrary: () => {
      void refreshLibrary();
      void refreshLibraryData();
    },
    bumpRefresh: () => setRefreshKey((k) => k + 1),
    refreshKey,
  });
  const organize = useOrganizeHost({
    library,
    location: browser.location,
    rows: browser.page.rows,
    selectedIds: browser.selectionIds,
    refreshKey,
    refreshAll,
    reloadSidebar: () => void refreshLibraryData(),
    planExecuted: actions.planExecuted,
    trashFinished: actions.trashFinished,
    trashUndone: actions.trashUndone,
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

  // A scan that ends refreshes everything and the place names, once, whatever
  // its end: a scan cancelled or stopped by a failure keeps what it read.
  const lastPhase = useRef<string | null>(null);
  useEffect(() => {
    const phase = library.progress?.phase ?? null;
    if (phase === lastPhase.current) return;
    lastPhase.current = phase;
    if (phase !== null && END_PHASES.has(phase)) {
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
    (target: Location, search?: SavedSearch) => {
      navigate(target, search);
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

  return {
    language, library, browser, toasts, notify, dismiss, refreshKey, setRefreshKey, selectedFolder, setSelectedFolder,
    scrollMemory, scrollReset, showFaces, settingsOpen, setSettingsOpen, settingsCategory, setSettingsCategory,
    shortcuts, sidebarSize, inspector, libraryData, refreshLibrary, refreshLibraryData, refreshAll, themeIndex,
    faceIndex, actions, organize, people, location, searchTerm, sort, direction, group, navigateTo, goBack, goForward,
  };
}
