// The one model of what the browser shows: where it is and where it was, the
// browse preferences (kept in step with the settings), the search, the loaded
// pages, the folder tiles, the selection, review mode and the optimistic card
// updates that run ahead of the next reload.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../ipc/api";
import { type IpcError, toIpcError } from "../ipc/client";
import { useSettingsStore, type SettingsSnapshot } from "../stores/settings";
import type { GroupBy } from "./grouping";
import { snapTileSize, DEFAULT_TILE_SIZE } from "./layout";
import {
  DEFAULT_MEDIA_FILTER,
  HOME,
  sameLocation,
  scopeOfLocation,
  videoFilters,
  type CullState,
  type Location,
  type MediaFilter,
} from "./location";
import {
  EMPTY_SELECTION,
  selectIds as selectIdsRule,
  selectMany as selectManyRule,
  updateSelection,
  type ClickModifiers,
  type Selection,
} from "./selection";
import type { AssetSummary, BrowseCursor, BrowsePage, FolderEntry } from "./types";

export const PAGE_SIZE = 120;
const SELECT_ALL_LIMIT = 2000;
const PREF_DEBOUNCE_MS = 250;
const SNAPSHOT_QUIET_MS = 1500;
const SEARCH_DEBOUNCE_MS = 250;

export type ViewMode = "grid" | "list" | "gallery" | "map";
export type SortField = "captured" | "name" | "place" | "camera" | "mtime" | "size" | "duration";
export type Direction = "desc" | "asc";
export type Display = { filename: boolean; date: boolean; place: boolean; camera: boolean; size: boolean };
export type SearchMode = "text" | "visual";

export const DEFAULT_DISPLAY: Display = { filename: false, date: true, place: false, camera: false, size: false };

type Prefs = { view: ViewMode; sort: SortField; direction: Direction; group: GroupBy; display: Display; tileSize: number };

const DEFAULT_PREFS: Prefs = {
  view: "grid",
  sort: "captured",
  direction: "desc",
  group: "none",
  display: DEFAULT_DISPLAY,
  tileSize: DEFAULT_TILE_SIZE,
};

export type PageState = {
  rows: AssetSummary[];
  total: number | null;
  nextCursor: BrowseCursor | null;
  loading: boolean;
  ready: boolean;
  error: IpcError | null;
};

const EMPTY_PAGE: PageState = { rows: [], total: null, nextCursor: null, loading: false, ready: false, error: null };

export type SelectAllResult = { count: number; cut: boolean };

type SemanticStatus = { modelAvailable?: boolean; stats?: { embeddedAssets?: number } } & Record<string, unknown>;

function prefsFromSnapshot(snapshot: SettingsSnapshot): Omit<Prefs, "tileSize"> & { tileSize: number } {
  const b = snapshot.settings.browse ?? {};
  return {
    view: (b.view as ViewMode) ?? DEFAULT_PREFS.view,
    sort: (b.sort as SortField) ?? DEFAULT_PREFS.sort,
    direction: (b.direction as Direction) ?? DEFAULT_PREFS.direction,
    group: (b.group as GroupBy) ?? "none",
    display: { ...DEFAULT_DISPLAY, ...(b.display ?? {}) },
    tileSize: snapTileSize(b.tileSize ?? DEFAULT_TILE_SIZE),
  };
}

const sameDisplay = (a: Display, b: Display) =>
  a.filename === b.filename && a.date === b.date && a.place === b.place && a.camera === b.camera && a.size === b.size;

const noBrowse = (l: Location) => l.kind === "home" || l.kind === "unassigned-faces";

type BrowseQuery = { scope: unknown; sort: SortField; direction: Direction; group: GroupBy; search: string; filters: unknown };

function makeBrowseRequest(q: BrowseQuery, cursor: BrowseCursor | null) {
  return {
    scope: q.scope,
    sort: q.sort,
    direction: q.direction,
    group: q.group,
    cursor,
    limit: PAGE_SIZE,
    search: q.search === "" ? null : q.search,
    filters: q.filters,
  };
}

export function useBrowserState() {
  // --- location and history -------------------------------------------------
  const [nav, setNav] = useState<{ history: Location[]; index: number }>({ history: [HOME], index: 0 });
  const location = nav.history[nav.index];
  const [mediaFilter, setMediaFilterState] = useState<MediaFilter>(DEFAULT_MEDIA_FILTER);

  const enter = useCallback((target: Location) => {
    if (target.kind !== "videos") setMediaFilterState(DEFAULT_MEDIA_FILTER);
  }, []);

  // Going somewhere asks for its first page at once, while the new view is
  // still being drawn; the page effect below takes that answer.
  const navRef = useRef(nav);
  navRef.current = nav;
  const startFirstPage = useRef<(target: Location) => void>(() => {});
  const navigate = useCallback(
    (target: Location) => {
      const n = navRef.current;
      if (!sameLocation(n.history[n.index], target)) startFirstPage.current(target);
      setNav((n) => {
        if (sameLocation(n.history[n.index], target)) return n;
        enter(target);
        return { history: [...n.history.slice(0, n.index + 1), target], index: n.index + 1 };
      });
    },
    [enter],
  );
  const replaceLocation = useCallback((target: Location) => {
    setNav((n) => {
      const history = n.history.slice();
      history[n.index] = target;
      return { history, index: n.index };
    });
  }, []);
  const back = useCallback(() => {
    const n = navRef.current;
    if (n.index > 0) startFirstPage.current(n.history[n.index - 1]);
    setNav((n) => {
      if (n.index <= 0) return n;
      enter(n.history[n.index - 1]);
      return { ...n, index: n.index - 1 };
    });
  }, [enter]);
  const forward = useCallback(() => {
    const n = navRef.current;
    if (n.index < n.history.length - 1) startFirstPage.current(n.history[n.index + 1]);
    setNav((n) => {
      if (n.index >= n.history.length - 1) return n;
      enter(n.history[n.index + 1]);
      return { ...n, index: n.index + 1 };
    });
  }, [enter]);

  // --- preferences, kept in step with the settings ----------------------------
  const [prefs, setPrefs] = useState<Prefs>(DEFAULT_PREFS);
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;
  const lastSnapshot = useRef<Prefs | null>(null);
  const hydrated = useRef(false);
  const lastLocalChange = useRef(0);
  const pendingTile = useRef<number | null>(null);
  const prefTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const snapshot = useSettingsStore((s) => s.snapshot);
  const patchSettings = useSettingsStore((s) => s.patch);

  useEffect(() => {
    if (!snapshot) return;
    if (Date.now() - lastLocalChange.current < SNAPSHOT_QUIET_MS) return;
    const incoming = prefsFromSnapshot(snapshot);
    lastSnapshot.current = incoming;
    setPrefs((p) => {
      let tileSize = p.tileSize;
      if (pendingTile.current === null || pendingTile.current === incoming.tileSize) {
        tileSize = incoming.tileSize;
        pendingTile.current = null;
      }
      return { ...incoming, tileSize };
    });
    hydrated.current = true;
  }, [snapshot]);

  const flushBrowse = useCallback(() => {
    if (prefTimer.current) {
      clearTimeout(prefTimer.current);
      prefTimer.current = null;
    }
    const base = lastSnapshot.current;
    if (!hydrated.current || !base) return;
    const p = prefsRef.current;
    const patch: Record<string, unknown> = {};
    if (p.view !== base.view) patch["browse.view"] = p.view;
    if (p.sort !== base.sort) patch["browse.sort"] = p.sort;
    if (p.direction !== base.direction) patch["browse.direction"] = p.direction;
    if (p.group !== base.group) patch["browse.group"] = p.group;
    if (p.tileSize !== base.tileSize) patch["browse.tile_size"] = p.tileSize;
    if (!sameDisplay(p.display, base.display)) patch["browse.display"] = p.display;
    if (Object.keys(patch).length === 0) return;
    const tile = patch["browse.tile_size"] as number | undefined;
    if (tile !== undefined) pendingTile.current = tile;
    patchSettings(patch).catch(() => {
      if (tile !== undefined && pendingTile.current === tile) pendingTile.current = null;
    });
  }, [patchSettings]);

  const changePref = useCallback(
    <K extends keyof Prefs>(key: K, value: Prefs[K]) => {
      setPrefs((p) => ({ ...p, [key]: value }));
      prefsRef.current = { ...prefsRef.current, [key]: value };
      const base = lastSnapshot.current;
      const differs =
        !base ||
        (key === "display" ? !sameDisplay(value as Display, base.display) : base[key] !== value);
      if (!differs) return;
      lastLocalChange.current = Date.now();
      if (prefTimer.current) clearTimeout(prefTimer.current);
      prefTimer.current = setTimeout(flushBrowse, PREF_DEBOUNCE_MS);
    },
    [flushBrowse],
  );

  useEffect(() => {
    const onHide = () => flushBrowse();
    window.addEventListener("pagehide", onHide);
    return () => {
      window.removeEventListener("pagehide", onHide);
      flushBrowse();
    };
  }, [flushBrowse]);

  const setTileSize = useCallback(
    (size: number) => {
      const snapped = snapTileSize(size);
      pendingTile.current = snapped;
      changePref("tileSize", snapped);
    },
    [changePref],
  );

  // --- search -------------------------------------------------------------------
  const [searchInput, setSearchInput] = useState("");
  const [searchTerm, setSearchTerm] = useState("");
  const [searchMode, setSearchModeState] = useState<SearchMode>("text");
  const [fallbackTerm, setFallbackTerm] = useState<string | null>(null);
  const triedTerms = useRef(new Set<string>());
  const [semanticStatus, setSemanticStatus] = useState<SemanticStatus | null>(null);
  const semanticStatusRef = useRef<SemanticStatus | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setSearchTerm(searchInput.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [searchInput]);
  useEffect(() => {
    setFallbackTerm(null);
    triedTerms.current.delete(searchTerm);
  }, [searchTerm]);

  const setSearchMode = useCallback(
    (mode: SearchMode) => {
      setSearchModeState(mode);
      setFallbackTerm(null);
      if (mode === "text") triedTerms.current.add(searchTerm);
      else triedTerms.current.delete(searchTerm);
    },
    [searchTerm],
  );
  const dismissSemanticFallback = useCallback(() => {
    setFallbackTerm(null);
    setSearchModeState("text");
    triedTerms.current.add(searchTerm);
  }, [searchTerm]);

  // `fresh` asks again past the cached answer: a model installed meanwhile must show.
  const loadSemanticStatus = useCallback(async (fresh = false): Promise<SemanticStatus | null> => {
    if (semanticStatusRef.current && !fresh) return semanticStatusRef.current;
    try {
      const status = await api.semanticStatus<SemanticStatus>();
      semanticStatusRef.current = status;
      setSemanticStatus(status);
      return status;
    } catch {
      return null;
    }
  }, []);
  const invalidateSemanticStatus = useCallback(() => {
    semanticStatusRef.current = null;
    setSemanticStatus(null);
  }, []);

  const semanticActive = searchTerm !== "" && (searchMode === "visual" || searchTerm === fallbackTerm);
  const semanticFallback = semanticActive && searchMode === "text";

  // --- review mode -------------------------------------------------------------
  const [cullMode, setCullModeState] = useState(false);
  const [cullFilter, setCullFilter] = useState<CullState | null>(null);
  const setCullMode = useCallback((on: boolean) => {
    setCullModeState(on);
    if (!on) setCullFilter(null);
  }, []);

  // --- pages ----------------------------------------------------------------------
  const [page, setPage] = useState<PageState>(EMPTY_PAGE);
  const pageRef = useRef(page);
  pageRef.current = page;
  const [reloadCounter, setReloadCounter] = useState(0);
  const requestNumber = useRef(0);
  const loadingMore = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const filters = useMemo(
    () => videoFilters(location, mediaFilter, cullMode ? cullFilter : null),
    [location, mediaFilter, cullMode, cullFilter],
  );
  const scope = useMemo(() => scopeOfLocation(location), [location]);
  const viewRef = useRef(prefs.view);
  viewRef.current = prefs.view;

  const prefetch = useCallback((ids: number[]) => {
    if (viewRef.current === "map" || ids.length === 0) return;
    api.thumbPrefetch(ids).catch(() => {});
  }, []);

  const browseRequest = useCallback(
    (cursor: BrowseCursor | null) =>
      makeBrowseRequest(
        { scope, sort: prefs.sort, direction: prefs.direction, group: prefs.group, search: searchTerm, filters },
        cursor,
      ),
    [scope, prefs.sort, prefs.direction, prefs.group, searchTerm, filters],
  );

  // The request whose answer the page shows (its first page), as sent.
  const shownRequest = useRef<string | null>(null);
  const early = useRef<{ target: Location; key: string; answer: Promise<BrowsePage> } | null>(null);
  const mediaFilterRef = useRef(mediaFilter);
  mediaFilterRef.current = mediaFilter;
  const queryRef = useRef({ searchTerm, cullMode, cullFilter });
  queryRef.current = { searchTerm, cullMode, cullFilter };
  startFirstPage.current = (target: Location) => {
    early.current = null;
    const q = queryRef.current;
    // A search may turn visual once its answer is in: it waits for the effect.
    if (noBrowse(target) || q.searchTerm !== "") return;
    const media = target.kind === "videos" ? mediaFilterRef.current : DEFAULT_MEDIA_FILTER;
    const p = prefsRef.current;
    const request = makeBrowseRequest(
      {
        scope: scopeOfLocation(target),
        sort: p.sort,
        direction: p.direction,
        group: p.group,
        search: "",
        filters: videoFilters(target, media, q.cullMode ? q.cullFilter : null),
      },
      null,
    );
    const answer = api.assetsBrowse<BrowsePage>(request);
    answer.catch(() => {});
    early.current = { target, key: JSON.stringify(request), answer };
  };
  // The answer asked for on the way here when it fits the request, else a new one.
  const firstPage = (pre: typeof early.current, request: ReturnType<typeof browseRequest>) =>
    pre && pre.target === location && pre.key === JSON.stringify(request)
      ? pre.answer
      : api.assetsBrowse<BrowsePage>(request);
  const visualRequest = useCallback(
    (cursor: BrowseCursor | null) => ({ scope, filters, cursor, limit: PAGE_SIZE }),
    [scope, filters],
  );

  useEffect(() => {
    const number = ++requestNumber.current;
    loadingMore.current = false;
    const current = () => alive.current && requestNumber.current === number;
    const pre = early.current;
    early.current = null;
    if (noBrowse(location)) {
      shownRequest.current = null;
      setPage({ ...EMPTY_PAGE, ready: true });
      return;
    }
    // Asked again for the very rows on screen (a refresh), the page keeps them
    // until the new answer replaces them, rather than going blank meanwhile.
    const asked = JSON.stringify(semanticActive ? ["visual", searchTerm, visualRequest(null)] : browseRequest(null));
    const again = asked === shownRequest.current;
    shownRequest.current = null;
    setPage((s) => (again && s.ready && !s.error ? { ...s, loading: true } : { ...EMPTY_PAGE, loading: true }));
    void (async () => {
      try {
        let answer: BrowsePage;
        if (semanticActive) {
          try {
            answer = await api.assetsSearchSemantic<BrowsePage>(searchTerm, visualRequest(null));
          } catch (e) {
            // Without a model the search cannot run: the search notice says what
            // to install, in place of the error.
            const status = await loadSemanticStatus(true);
            if (!current()) return;
            if (status?.modelAvailable !== false) throw e;
            answer = { rows: [], total: 0, nextCursor: null };
          }
          if (!current()) return;
          if (answer.rows.length === 0) void loadSemanticStatus(true);
          else if (semanticStatusRef.current?.modelAvailable === false) void loadSemanticStatus(true);
        } else {
          answer = await firstPage(pre, browseRequest(null));
          if (!current()) return;
          if (answer.rows.length === 0 && searchTerm !== "" && !triedTerms.current.has(searchTerm)) {
            const term = searchTerm;
            void loadSemanticStatus().then((status) => {
              if (!current()) return;
              if ((status?.stats?.embeddedAssets ?? 0) > 0) {
                triedTerms.current.add(term);
                setFallbackTerm(term);
              }
            });
          }
        }
        shownRequest.current = asked;
        setPage({
          rows: answer.rows,
          total: answer.total ?? null,
          nextCursor: answer.nextCursor ?? null,
          loading: false,
          ready: true,
          error: null,
        });
        prefetch(answer.rows.map((r) => r.id));
      } catch (e) {
        if (!current()) return;
        setPage({ ...EMPTY_PAGE, ready: true, error: toIpcError(e) });
      }
    })();
    // The request builders change with exactly the inputs listed here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location, prefs.sort, prefs.direction, prefs.group, searchTerm, semanticActive, mediaFilter, cullMode, cullFilter, reloadCounter]);

  const loadMore = useCallback(() => {
    const p = pageRef.current;
    if (noBrowse(location) || p.loading || loadingMore.current || !p.nextCursor) return;
    const number = requestNumber.current;
    loadingMore.current = true;
    setPage((s) => ({ ...s, loading: true }));
    const cursor = p.nextCursor;
    void (async () => {
      try {
        const answer = semanticActive
          ? await api.assetsSearchSemantic<BrowsePage>(searchTerm, visualRequest(cursor))
          : await api.assetsBrowse<BrowsePage>(browseRequest(cursor));
        if (!alive.current || requestNumber.current !== number) return;
        setPage((s) => {
          const known = new Set(s.rows.map((r) => r.id));
          return {
            rows: [...s.rows, ...answer.rows.filter((r) => !known.has(r.id))],
            total: answer.total ?? s.total,
            nextCursor: answer.nextCursor ?? null,
            loading: false,
            ready: true,
            error: null,
          };
        });
        prefetch(answer.rows.map((r) => r.id));
      } catch (e) {
        if (!alive.current || requestNumber.current !== number) return;
        setPage((s) => ({ ...s, loading: false, error: toIpcError(e) }));
      } finally {
        if (requestNumber.current === number) loadingMore.current = false;
      }
    })();
  }, [location, semanticActive, searchTerm, visualRequest, browseRequest, prefetch]);

  const refresh = useCallback(() => setReloadCounter((n) => n + 1), []);

  // --- folder tiles -----------------------------------------------------------------
  const [folders, setFolders] = useState<FolderEntry[]>([]);
  const [foldersLoading, setFoldersLoading] = useState(false);
  const [folderReload, setFolderReload] = useState(0);
  const refreshFolders = useCallback(() => setFolderReload((n) => n + 1), []);
  useEffect(() => {
    if (location.kind !== "folder") {
      setFolders([]);
      return;
    }
    let live = true;
    setFoldersLoading(true);
    api.foldersChildren<FolderEntry[]>(location.rootId, location.path).then(
      (list) => {
        if (!live) return;
        setFolders(Array.isArray(list) ? list : []);
        setFoldersLoading(false);
      },
      () => {
        if (!live) return;
        setFolders([]);
        setFoldersLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [location, reloadCounter, folderReload]);

  // --- selection ----------------------------------------------------------------------
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  useEffect(() => {
    setSelection(EMPTY_SELECTION);
  }, [location, searchTerm, semanticActive, mediaFilter, cullMode, cullFilter]);

  const select = useCallback(
    (id: number, modifiers: ClickModifiers = {}) =>
      setSelection((s) => updateSelection(s, pageRef.current.rows, id, modifiers)),
    [],
  );
  const selectIds = useCallback((ids: number[], activeId?: number | null) => {
    const next = selectIdsRule(ids, activeId);
    if (next) setSelection(next);
  }, []);
  const selectMany = useCallback((ids: number[]) => setSelection((s) => selectManyRule(s, ids)), []);
  const clearSelection = useCallback(() => setSelection(EMPTY_SELECTION), []);
  const setActiveId = useCallback(
    (id: number | null) => setSelection((s) => (s.activeId === id ? s : { ...s, activeId: id })),
    [],
  );

  const selectAll = useCallback(async (): Promise<SelectAllResult> => {
    if (noBrowse(location)) return { count: 0, cut: false };
    const p = pageRef.current;
    if (semanticActive) {
      const ids = p.rows.map((r) => r.id);
      setSelection({ ids, activeId: ids[0] ?? null, anchorId: ids[0] ?? null });
      return { count: ids.length, cut: p.nextCursor !== null };
    }
    const number = requestNumber.current;
    const request = browseRequest(null);
    const ids = await api.assetsIds<number[]>({ ...request, limit: undefined }, SELECT_ALL_LIMIT);
    if (requestNumber.current !== number || !alive.current) return { count: 0, cut: false };
    setSelection({ ids, activeId: ids[0] ?? null, anchorId: ids[0] ?? null });
    const total = pageRef.current.total ?? ids.length;
    return { count: ids.length, cut: total > ids.length };
  }, [location, semanticActive, browseRequest]);

  // Review mode keeps an active photo among the loaded rows.
  useEffect(() => {
    if (!cullMode) return;
    setSelection((s) => {
      const rows = page.rows;
      if (s.activeId !== null && rows.some((r) => r.id === s.activeId)) return s;
      const first = rows[0]?.id ?? null;
      return s.activeId === first ? s : { ...s, activeId: first };
    });
  }, [cullMode, page.rows, prefs.view]);

  const advanceAfterCull = useCallback(
    (marked: number[]) => {
      if (!cullMode) return;
      const rows = pageRef.current.rows;
      const set = new Set(marked);
      let last = -1;
      rows.forEach((r, i) => {
        if (set.has(r.id)) last = i;
      });
      if (last < 0) return;
      const next = rows.slice(last + 1).find((r) => !r.offline);
      if (next) setSelection({ ids: [next.id], activeId: next.id, anchorId: next.id });
    },
    [cullMode],
  );

  // --- optimistic card updates ----------------------------------------------------------
  const [leavingIds, setLeavingIds] = useState<Set<number>>(new Set());
  const lingerTimers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const clearLingers = useCallback(() => {
    for (const t of lingerTimers.current.values()) clearTimeout(t);
    lingerTimers.current.clear();
    setLeavingIds(new Set());
  }, []);
  useEffect(() => clearLingers, [clearLingers, location, searchTerm, mediaFilter, cullMode, cullFilter, reloadCounter]);

  const removeCards = useCallback((ids: number[], count: number) => {
    const drop = new Set(ids);
    setLeavingIds((l) => {
      if (![...l].some((x) => drop.has(x))) return l;
      return new Set([...l].filter((x) => !drop.has(x)));
    });
    setPage((p) => {
      const rows = p.rows.filter((r) => !drop.has(r.id));
      const dropped = rows.length !== p.rows.length;
      if (!dropped && !(count > 0)) return p;
      const total = p.total === null ? null : Math.max(rows.length, p.total - count);
      return { ...p, rows, total };
    });
  }, []);

  const patchCards = useCallback(
    (ids: number[], patch: Partial<AssetSummary>, lingerMs?: number) => {
      const targets = new Set(ids);
      const p = pageRef.current;
      const stillMatches = (r: AssetSummary) => {
        if (cullMode && cullFilter && r.cullState !== cullFilter) return false;
        if (location.kind === "favorites" && !r.favorite) return false;
        return true;
      };
      let removed = 0;
      let changed = false;
      const leaving: number[] = [];
      const rows: AssetSummary[] = [];
      for (const r of p.rows) {
        if (!targets.has(r.id)) {
          rows.push(r);
          continue;
        }
        const next = { ...r, ...patch };
        if (next.favorite !== r.favorite || next.cullState !== r.cullState) changed = true;
        if (stillMatches(next)) rows.push(next);
        else {
          removed++;
          if (lingerMs !== undefined) {
            rows.push(next);
            leaving.push(r.id);
          }
        }
      }
      if (removed === 0 && !changed) {
        setPage((s) => ({ ...s, rows }));
        return;
      }
      setPage((s) => ({ ...s, rows, total: s.total === null ? null : Math.max(0, s.total - removed) }));
      if (leaving.length > 0) {
        setLeavingIds((l) => new Set([...l, ...leaving]));
        for (const id of leaving) {
          const old = lingerTimers.current.get(id);
          if (old) clearTimeout(old);
          lingerTimers.current.set(
            id,
            setTimeout(() => {
              lingerTimers.current.delete(id);
              setLeavingIds((l) => {
                const n = new Set(l);
                n.delete(id);
                return n;
              });
              setPage((s) => ({ ...s, rows: s.rows.filter((r) => r.id !== id) }));
            }, lingerMs),
          );
        }
      }
    },
    [cullMode, cullFilter, location],
  );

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
