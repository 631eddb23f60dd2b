// The page's one view of the library's sources and of the scan: the roots, the
// statistics, suggested folders, discovery, and the live progress of a scan
// started here. Operations never throw; a failure lands in `error`.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../ipc/api";
import type { DiscoverResult, RootState, RootSuggestion, RootSuggestions } from "../ipc/wire";
import { IpcError, toIpcError } from "../ipc/client";
import { translate } from "../i18n";
import { noteRootStates } from "./rootStates";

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
  /** What its folder is now (absent from older answers: `online` alone tells). */
  state?: RootState;
};

/** What a root's folder is now, as the page says it: a scan started here that
 * runs takes another folder or disk at the root's place, so such a root shows
 * as scanning meanwhile (its rows are still the last index). */
export function rootStateOf(root: LibraryRoot, scanning = false): RootState {
  const state = root.state ?? (root.online ? "online" : "offline");
  if (scanning && (state === "changed" || state === "other_disk")) return "scanning";
  return state;
}

/** The words a root not shown as online says of itself in lists and bars:
 * another folder or disk at its place is no disk away. */
export function rootNotOnlineHint(root: Pick<LibraryRoot, "online" | "state">): string {
  const state = root.state ?? (root.online ? "online" : "offline");
  return translate(state === "offline" || state === "online" ? "library.offlineHint" : "library.changedHint");
}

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
  /** What adding a folder again did (no failure): said once, beside the sources. */
  notice: string | null;
};

/** Told why a folder was not added, for a caller that shows no `error` of its own. */
export type OnRefused = (error: IpcError) => void;
/** Told what adding a folder already in the library did, for a caller that shows no `notice`. */
export type OnNotice = (text: string) => void;

export type LibraryActions = {
  refresh(): Promise<void>;
  /** True when the folder is to be scanned now: newly added, or added again
   * where another folder or disk stands at its place. */
  addRoot(onRefused?: OnRefused, onNotice?: OnNotice): Promise<boolean>;
  addRootPath(path: string, onRefused?: OnRefused, onNotice?: OnNotice): Promise<boolean>;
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
  notice: null,
};

type Update = (patch: Partial<LibraryState>) => void;
type Fail = (e: unknown, extra?: Partial<LibraryState>) => void;

/** Starting a scan here, with its live progress, and cancelling it. */
function useScan(
  update: Update,
  fail: Fail,
  refresh: () => Promise<LibraryRoot[] | null>,
  rootsNow: () => LibraryRoot[],
) {
  // The scan started last: an older scan's end does not end a newer one.
  const scanRun = useRef(0);
  const startScan = useCallback(async () => {
    const run = ++scanRun.current;
    // Folders another folder or disk stood in for: the scan takes them, and says so.
    const elsewhere = new Set(
      rootsNow()
        .filter((r) => r.state === "changed" || r.state === "other_disk")
        .map((r) => r.id),
    );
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
        void refresh().then((roots) => {
          const taken = (roots ?? []).filter((r) => elsewhere.has(r.id) && r.state === "online");
          if (taken.length > 0)
            update({ notice: translate("library.folderTaken", { name: taken.map((r) => lastSegment(r.path) || r.path).join("、") }) });
          if (scanRun.current === run) update({ scanning: false });
        });
      });
      return true;
    } catch (e) {
      if (scanRun.current === run) fail(e, { scanning: false });
      else fail(e);
      return false;
    }
  }, [update, fail, refresh, rootsNow]);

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

  // Answers the roots read, or null when the load failed.
  const refresh = useCallback(async (): Promise<LibraryRoot[] | null> => {
    const suggestions = api.rootsSuggest().catch(() => null);
    try {
      const [roots, stats] = await Promise.all([api.rootsList(), api.libraryStats()]);
      noteRootStates(roots ?? []);
      update({ ready: true, roots: roots ?? [], stats, suggestions: await suggestions, error: null });
      return roots ?? [];
    } catch (e) {
      await suggestions;
      fail(e, { ready: true });
      return null;
    }
  }, [update, fail]);

  const addPath = useCallback(
    async (path: string | null, onRefused?: OnRefused, onNotice?: OnNotice): Promise<boolean> => {
      if (path === null) return false;
      update({ adding: true, notice: null });
      try {
        // A folder already in the library is taken again as the folder now at
        // its place: no failure. Where that is another folder or disk than the
        // one indexed (made anew, restored, another card), it is scanned now;
        // else nothing is. Either way the user is told.
        const before = await api.rootsList();
        const row = await api.rootsAdd(path);
        await refresh();
        if (row && (before ?? []).some((r) => r.id === row.id)) {
          const takenAnew = row.state !== undefined && row.state !== "online";
          const notice = translate(takenAnew ? "library.folderTakenAgain" : "library.folderAlreadyAdded", {
            name: lastSegment(row.path) || row.path,
          });
          update({ notice });
          onNotice?.(notice);
          return takenAnew;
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
    async (onRefused?: OnRefused, onNotice?: OnNotice) => {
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
        return await addPath(path, onRefused, onNotice);
      } finally {
        update({ busy: false });
      }
    },
    [update, fail, addPath],
  );

  const addRootPath = useCallback(
    async (path: string, onRefused?: OnRefused, onNotice?: OnNotice) => {
      update({ busy: true, error: null });
      try {
        return await addPath(path, onRefused, onNotice);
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

  const rootsRef = useRef<LibraryRoot[]>([]);
  rootsRef.current = state.roots;
  const rootsNow = useCallback(() => rootsRef.current, []);
  const { startScan, cancelScan } = useScan(update, fail, refresh, rootsNow);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const reload = useCallback(async () => {
    await refresh();
  }, [refresh]);

  return useMemo(
    () => ({
      ...state,
      refresh: reload,
      addRoot,
      addRootPath,
      addRootPaths,
      removeRoot,
      discoverFolders,
      cancelDiscover,
      startScan,
      cancelScan,
    }),
    [state, reload, addRoot, addRootPath, addRootPaths, removeRoot, discoverFolders, cancelDiscover, startScan, cancelScan],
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
