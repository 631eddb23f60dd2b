// What the sidebar lists, loaded together; the category index and the face
// index that the sidebar starts and follows; the review counts of a range.
import { useCallback, useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { listenEvent, toIpcError, type IpcError } from "../ipc/client";
import type { BrowseFilters, BrowseScope, TimeTreeRow } from "../ipc/browse";
import type { LibraryRoot } from "./useLibrary";
import type { CullCounts as WireCullCounts, FaceStatsAnswer, LibraryIssues as WireLibraryIssues, ThemeCountAnswer, ThemeStatusAnswer } from "../ipc/wire";
import { failureText } from "../shared/failureText";

export type LibraryIssues = WireLibraryIssues;
export type Facet = { key: string; label: string; count: number };
export type Person = {
  id: number;
  name?: string | null;
  faceCount?: number;
  photoCount?: number;
  coverFaceId?: number | null;
  hasThumbnail?: boolean;
};
export type FaceStats = FaceStatsAnswer;
export type ThemeCount = ThemeCountAnswer;

export type LibraryData = {
  roots: LibraryRoot[];
  issues: LibraryIssues | null;
  time: TimeTreeRow[];
  cameras: Facet[];
  places: Facet[];
  persons: Person[];
  faceStats: FaceStats | null;
  themes: ThemeCount[];
};

export const EMPTY_LIBRARY_DATA: LibraryData = {
  roots: [],
  issues: null,
  time: [],
  cameras: [],
  places: [],
  persons: [],
  faceStats: null,
  themes: [],
};

const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

export function useLibraryData() {
  const [data, setData] = useState<LibraryData>(EMPTY_LIBRARY_DATA);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<IpcError | null>(null);
  const generation = useRef(0);
  useEffect(
    () => () => {
      generation.current = -1;
    },
    [],
  );

  const refresh = useCallback(async () => {
    if (generation.current < 0) return;
    const mine = ++generation.current;
    try {
      const [roots, issues, time, cameras, places, persons, faceStats, themes] = await Promise.all([
        api.rootsList(),
        api.libraryIssues(),
        api.timeTree(),
        api.cameras(),
        api.assetsGroups("place", 300),
        api.personsPage({ limit: 300, cursor: null, search: null }),
        api.facesStats(),
        api.themeCounts(),
      ]);
      if (generation.current !== mine) return;
      setData({
        roots: list(roots),
        issues: issues ?? null,
        time: list(time),
        cameras: list(cameras),
        places: list(places),
        persons: list(persons?.persons),
        faceStats: faceStats ?? null,
        themes: list(themes),
      });
      setError(null);
      setReady(true);
    } catch (e) {
      if (generation.current !== mine) return;
      setError(toIpcError(e));
      setReady(true);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // Face models installed from a terminal meanwhile show when the user is back.
  const recheckFaces = useCallback(async () => {
    try {
      const faceStats = await api.facesStats();
      if (generation.current >= 0 && faceStats) setData((d) => ({ ...d, faceStats }));
    } catch {
      // The next full load tells.
    }
  }, []);
  useOnReturn(data.faceStats?.modelAvailable === false, recheckFaces);

  return { ...data, ready, error, refresh };
}

/**
 * Calls `fn` whenever the window comes back to the front while `enabled`: a
 * model missing until now may have been installed from a terminal meanwhile,
 * and its feature then shows without a restart.
 */
function useOnReturn(enabled: boolean, fn: () => void) {
  const ref = useRef(fn);
  ref.current = fn;
  useEffect(() => {
    if (!enabled) return;
    const back = () => {
      if (document.visibilityState !== "hidden") ref.current();
    };
    window.addEventListener("focus", back);
    document.addEventListener("visibilitychange", back);
    return () => {
      window.removeEventListener("focus", back);
      document.removeEventListener("visibilitychange", back);
    };
  }, [enabled]);
}

export type LibraryDataState = ReturnType<typeof useLibraryData>;

function useEvent(name: string, handler: () => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    listenEvent(name, () => ref.current()).then(
      (unsubscribe) => (live ? (stop = unsubscribe) : unsubscribe()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [name]);
}

export type ThemeStatus = ThemeStatusAnswer;
export type IndexProgress = { phase?: string; current?: number; total?: number; message?: string | null };

const THEME_POLL_MS = 1500;
const FACES_POLL_MS = 3000;

export function useThemeIndex(onDone?: () => void) {
  const [status, setStatus] = useState<ThemeStatus | null>(null);
  const [progress, setProgress] = useState<IndexProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const refresh = useCallback(async () => {
    try {
      const s = await api.themeStatus();
      if (alive.current) setStatus(s ?? null);
    } catch (e) {
      if (alive.current) setError(toIpcError(e).message);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);
  useOnReturn(status?.modelAvailable === false, () => void refresh());
  useEvent("themes://done", () => {
    void refresh();
    doneRef.current?.();
  });
  const running = status?.running === true;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void refresh(), THEME_POLL_MS);
    return () => clearInterval(timer);
  }, [running, refresh]);

  const start = useCallback(
    async (force = false) => {
      setError(null);
      try {
        await api.themeIndexStart<IndexProgress>((message) => {
          if (!alive.current) return;
          setProgress(message);
          const phase = message?.phase;
          if (phase === "done" || phase === "cancelled" || phase === "failed") void refresh();
          if (phase === "failed") setError(message.message || translate("theme.indexFailed"));
          if (phase === "done") doneRef.current?.();
        }, force);
      } catch (e) {
        if (alive.current) setError(toIpcError(e).message);
      }
      void refresh();
    },
    [refresh],
  );
  const cancel = useCallback(async () => {
    try {
      await api.themeIndexCancel();
    } catch (e) {
      if (alive.current) setError(toIpcError(e).message);
    }
  }, []);

  return { status, progress, error, refresh, start, cancel };
}


export type ThemeIndex = ReturnType<typeof useThemeIndex>;

/** The face index the sidebar starts: running flag and progress. */
export function useFaceIndex(onDone: () => void, onError: (message: string) => void) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<IndexProgress | null>(null);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  const errorRef = useRef(onError);
  errorRef.current = onError;

  const poll = useCallback(async () => {
    try {
      const r = await api.facesStatus();
      if (r !== true) {
        setRunning(false);
        setProgress(null);
      }
      return r === true;
    } catch {
      return false;
    }
  }, []);
  useEffect(() => {
    void poll().then((r) => r && setRunning(true));
  }, [poll]);
  useEvent("faces://done", () => {
    setRunning(false);
    setProgress(null);
    doneRef.current();
  });
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void poll(), FACES_POLL_MS);
    return () => clearInterval(timer);
  }, [running, poll]);

  const start = useCallback(async () => {
    if (running) return;
    setRunning(true);
    setProgress(null);
    try {
      await api.facesIndexStart<IndexProgress>((message) => {
        setProgress(message);
        if (message?.phase === "failed") {
          setRunning(false);
          if (message.message) errorRef.current(message.message);
        } else if (message?.phase === "done") setRunning(false);
      }, false);
    } catch (e) {
      setRunning(false);
      errorRef.current(failureText(e));
    }
  }, [running]);
  const cancel = useCallback(() => {
    api.facesCancel().catch(() => {});
  }, []);
  return { running, progress, start, cancel };
}

export type CullCounts = WireCullCounts;

/** The review counts of a range; the newest request's answer wins, failures keep the last. */
export function useCullStats(
  enabled: boolean,
  scope: BrowseScope,
  filters: BrowseFilters | null,
  search: string | null,
  version: number,
): CullCounts | null {
  const [counts, setCounts] = useState<CullCounts | null>(null);
  const key = JSON.stringify([scope, filters, search]);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    api.cullStats(scope, filters, search).then(
      (c) => {
        if (live) setCounts(c ?? null);
      },
      () => {},
    );
    return () => {
      // A newer request (or leaving review mode) makes this answer stale.
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for scope, filters and search
  }, [enabled, key, version]);
  return enabled ? counts : null;
}
