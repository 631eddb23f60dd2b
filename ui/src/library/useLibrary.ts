// The page's one view of the library's sources and of the scan: the roots, the
// statistics, suggested folders, discovery, and the live progress of a scan
// started here. Operations never throw; a failure lands in `error`.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../ipc/api";
import type { DiscoverResult, RootSuggestion, RootSuggestions } from "../ipc/wire";
import { IpcError, toIpcError } from "../ipc/client";
import { translate } from "../i18n";

export type LibraryRoot = {
  id: number;
  path: string;
  enabled: boolean;
  addedAt?: number;
  lastScannedAt?: number | null;
  lastScanState?: string | null;
  lastScanError?: string | null;
  online: boolean;
  assetCount: number;
};

export type LibraryStats = {
  total: number;
  images?: number;
  withGps?: number;
  trustedDate?: number;
  error?: number;
  missing?: number;
  [key: string]: unknown;
};

export type { DiscoveredFolder, DiscoverResult, RootSuggestion } from "../ipc/wire";
export type SuggestionKind = RootSuggestion["kind"];
export type Suggestions = RootSuggestions;

export type ScanPhase = "walking" | "probing" | "done" | "cancelled" | "failed";

export type ScanProgress = {
  phase: ScanPhase;
  currentRoot?: string | null;
  currentFile?: string | null;
  rootsDone?: number;
  rootsTotal?: number;
  filesSeen?: number;
  candidates: number;
  indexed: number;
  unchanged?: number;
  failed?: number;
  elapsedMs?: number;
  message?: string | null;
};

export const END_PHASES: ReadonlySet<string> = new Set(["done", "cancelled", "failed"]);

export type LibraryState = {
  ready: boolean;
  roots: LibraryRoot[];
  stats: LibraryStats | null;
  suggestions: Suggestions | null;
  progress: ScanProgress | null;
  scanning: boolean;
  busy: boolean;
  /** A chosen folder is being added (before its scan starts). */
  adding: boolean;
  discovering: boolean;
  discovered: DiscoverResult | null;
  error: IpcError | null;
};

/** Told why a folder was not added, for a caller that shows no `error` of its own. */
export type OnRefused = (error: IpcError) => void;

export type LibraryActions = {
  refresh(): Promise<void>;
  addRoot(onRefused?: OnRefused): Promise<boolean>;
  addRootPath(path: string, onRefused?: OnRefused): Promise<boolean>;
  addRootPaths(paths: string[]): Promise<number>;
  removeRoot(id: number): Promise<void>;
  discoverFolders(): Promise<void>;
  cancelDiscover(): Promise<void>;
  startScan(): Promise<boolean>;
  cancelScan(): Promise<void>;
};

export type Library = LibraryState & LibraryActions;

const INITIAL: LibraryState = {
  ready: false,
  roots: [],
  stats: null,
  suggestions: null,
  progress: null,
  scanning: false,
  busy: false,
  adding: false,
  discovering: false,
  discovered: null,
  error: null,
};

type Update = (patch: Partial<LibraryState>) => void;
type Fail = (e: unknown, extra?: Partial<LibraryState>) => void;

/** Starting a scan here, with its live progress, and cancelling it. */
function useScan(update: Update, fail: Fail, refresh: () => Promise<void>) {
  // The scan started last: an older scan's end does not end a newer one.
  const scanRun = useRef(0);
  const startScan = useCallback(async () => {
    const run = ++scanRun.current;
    update({ scanning: true, error: null, progress: null });
    try {
      await api.scanStart<ScanProgress>((message) => {
        if (!message || typeof message !== "object") return;
        if (!END_PHASES.has(message.phase)) {
          update({ progress: message, scanning: true });
          return;
        }
        // The scan counts as running until the roots and statistics it changed
        // are read: until then the page would show what was there before (an
        // empty folder, on the first scan) instead of what was found.
        update({ progress: message });
        void refresh().then(() => {
          if (scanRun.current === run) update({ scanning: false });
        });
      });
      return true;
    } catch (e) {
      if (scanRun.current === run) fail(e, { scanning: false });
      else fail(e);
      return false;
    }
  }, [update, fail, refresh]);

  const cancelScan = useCallback(async () => {
    try {
      await api.scanCancel();
    } catch (e) {
      fail(e);
    }
  }, [fail]);
  return { startScan, cancelScan };
}

export function useLibrary(): Library {
  const [state, setState] = useState<LibraryState>(INITIAL);
  const mounted = useRef(true);
  // Updates after unmounting are dropped.
  const update = useCallback((patch: Partial<LibraryState>) => {
    if (mounted.current) setState((s) => ({ ...s, ...patch }));
  }, []);
  const fail = useCallback((e: unknown, extra: Partial<LibraryState> = {}) => {
    update({ ...extra, error: toIpcError(e) });
  }, [update]);

  const refresh = useCallback(async () => {
    const suggestions = api.rootsSuggest().catch(() => null);
    try {
      const [roots, stats] = await Promise.all([api.rootsList(), api.libraryStats()]);
      update({ ready: true, roots: roots ?? [], stats, suggestions: await suggestions, error: null });
    } catch (e) {
      await suggestions;
      fail(e, { ready: true });
    }
  }, [update, fail]);

  const addPath = useCallback(
    async (path: string | null, onRefused?: OnRefused): Promise<boolean> => {
      if (path === null) return false;
      update({ adding: true });
      try {
        // A folder already in the library is taken again without a word from
        // the back end; the user is told, and nothing is scanned for it.
        const before = await api.rootsList();
        const row = await api.rootsAdd(path);
        await refresh();
        if (row && (before ?? []).some((r) => r.id === row.id)) {
          const already = new IpcError(
            "invalid_argument",
            translate("library.folderAlreadyAdded", { name: lastSegment(row.path) || row.path }),
          );
          update({ error: already });
          onRefused?.(already);
          return false;
        }
        return true;
      } catch (e) {
        fail(e);
        onRefused?.(toIpcError(e));
        return false;
      } finally {
        update({ adding: false });
      }
    },
    [refresh, fail, update],
  );

  const addRoot = useCallback(
    async (onRefused?: OnRefused) => {
      update({ busy: true, error: null });
      try {
        let path: string | null;
        try {
          path = await api.pickDirectory();
        } catch (e) {
          fail(e);
          onRefused?.(toIpcError(e));
          return false;
        }
        return await addPath(path, onRefused);
      } finally {
        update({ busy: false });
      }
    },
    [update, fail, addPath],
  );

  const addRootPath = useCallback(
    async (path: string, onRefused?: OnRefused) => {
      update({ busy: true, error: null });
      try {
        return await addPath(path, onRefused);
      } finally {
        update({ busy: false });
      }
    },
    [update, addPath],
  );

  const addRootPaths = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return 0;
      update({ busy: true, adding: true, error: null });
      let added = 0;
      let refusal: IpcError | null = null;
      for (const path of paths) {
        try {
          await api.rootsAdd(path);
          added++;
        } catch (e) {
          // A later refusal replaces an earlier one; the others still go in.
          refusal = toIpcError(e);
          update({ error: refusal });
        }
      }
      await refresh();
      // The reload must not wipe out why a folder was refused.
      update(
        refusal ? { discovered: null, busy: false, adding: false, error: refusal } : { discovered: null, busy: false, adding: false },
      );
      return added;
    },
    [update, refresh],
  );

  const removeRoot = useCallback(
    async (id: number) => {
      update({ busy: true, error: null });
      try {
        await api.rootsRemove(id);
        await refresh();
      } catch (e) {
        fail(e);
      } finally {
        update({ busy: false });
      }
    },
    [update, fail, refresh],
  );

  const discoverFolders = useCallback(async () => {
    update({ discovering: true, discovered: null, error: null });
    try {
      const result = await api.rootsDiscover();
      update({ discovering: false, discovered: result && !result.cancelled ? result : null });
    } catch (e) {
      fail(e, { discovering: false });
    }
  }, [update, fail]);

  const cancelDiscover = useCallback(async () => {
    try {
      await api.rootsDiscoverCancel();
    } catch (e) {
      fail(e);
    }
  }, [fail]);

  const { startScan, cancelScan } = useScan(update, fail, refresh);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  return useMemo(
    () => ({
      ...state,
      refresh,
      addRoot,
      addRootPath,
      addRootPaths,
      removeRoot,
      discoverFolders,
      cancelDiscover,
      startScan,
      cancelScan,
    }),
    [state, refresh, addRoot, addRootPath, addRootPaths, removeRoot, discoverFolders, cancelDiscover, startScan, cancelScan],
  );
}

/** The home folder, when known (`home`), else "/home/<name>" (or
 * "/Users/<name>"), at the start of a path shortened to "~". */
function lastSegment(path: string): string {
  return path.replace(/\/+$/, "").split("/").pop() ?? "";
}

export function shortenHome(path: string, home?: string | null): string {
  const base = home && home !== "/" ? home.replace(/\/+$/, "") : "";
  if (base && (path === base || path.startsWith(`${base}/`))) return `~${path.slice(base.length)}`;
  return path.replace(/^\/(?:home|Users)\/[^/]+(?=\/|$)/, "~");
}
