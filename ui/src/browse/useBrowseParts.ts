// Parts of the browser's model: where it is and where it was, the folder tiles
// of a folder, and the card updates that run ahead of the next reload.
import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { api } from "../ipc/api";
import type { BrowseRequest } from "../ipc/browse";
import { DEFAULT_MEDIA_FILTER, HOME, sameLocation, type CullState, type Location, type MediaFilter } from "./location";
import {
  EMPTY_SELECTION,
  selectIds as selectIdsRule,
  selectMany as selectManyRule,
  updateSelection,
  type ClickModifiers,
  type Selection,
} from "./selection";
import type { AssetSummary, FolderEntry } from "./types";
import type { PageState } from "./useBrowsePages";
import { NO_SEARCH, type SavedSearch } from "./useBrowseSearch";
import type { SelectAllResult } from "./useBrowserState";

const SELECT_ALL_LIMIT = 2000;

/** Where the browser shows no pages of photos. */
export const noBrowse = (l: Location) => l.kind === "home" || l.kind === "unassigned-faces";

/**
 * The location with its back and forward history; going somewhere calls
 * `startFirstPage` with the target and its search term before the new view is
 * drawn. A search belongs to the place it was typed in: each entry of the
 * history keeps its own, a new place starts without one (or with the one it
 * is given), and going back or forward brings the entry's search back.
 */
export function useBrowseLocation(saveSearch: () => SavedSearch, restoreSearch: (s: SavedSearch) => void) {
  const [nav, setNav] = useState<{ history: Location[]; searches: SavedSearch[]; index: number }>({
    history: [HOME],
    searches: [NO_SEARCH],
    index: 0,
  });
  const location = nav.history[nav.index];
  const [mediaFilter, setMediaFilterState] = useState<MediaFilter>(DEFAULT_MEDIA_FILTER);

  const enter = useCallback((target: Location) => {
    if (target.kind !== "videos") setMediaFilterState(DEFAULT_MEDIA_FILTER);
  }, []);

  // Going somewhere asks for its first page at once, while the new view is
  // still being drawn; the page effect below takes that answer.
  const navRef = useRef(nav);
  navRef.current = nav;
  const startFirstPage = useRef<(target: Location, term: string) => void>(() => {});
  // Leaves the current entry for the one at `index` of `n` (its search given).
  const move = useCallback(
    (n: typeof nav, index: number, arriving: SavedSearch, history = n.history, searches = n.searches) => {
      const kept = searches.slice();
      kept[n.index] = saveSearch();
      kept[index] = arriving;
      startFirstPage.current(history[index], arriving.input.trim());
      restoreSearch(arriving);
      enter(history[index]);
      navRef.current = { history, searches: kept, index };
      setNav(navRef.current);
    },
    [enter, saveSearch, restoreSearch],
  );
  const navigate = useCallback(
    (target: Location, search: SavedSearch = NO_SEARCH) => {
      const n = navRef.current;
      if (sameLocation(n.history[n.index], target)) return;
      const history = [...n.history.slice(0, n.index + 1), target];
      move(n, n.index + 1, search, history, n.searches.slice(0, n.index + 1));
    },
    [move],
  );
  const replaceLocation = useCallback((target: Location) => {
    const n = navRef.current;
    const history = n.history.slice();
    history[n.index] = target;
    navRef.current = { ...n, history };
    setNav(navRef.current);
  }, []);
  const back = useCallback(() => {
    const n = navRef.current;
    if (n.index > 0) move(n, n.index - 1, n.searches[n.index - 1] ?? NO_SEARCH);
  }, [move]);
  const forward = useCallback(() => {
    const n = navRef.current;
    if (n.index < n.history.length - 1) move(n, n.index + 1, n.searches[n.index + 1] ?? NO_SEARCH);
  }, [move]);

  return { nav, location, mediaFilter, setMediaFilterState, startFirstPage, navigate, replaceLocation, back, forward };
}

/** The subfolders of the folder shown, loaded again on a reload of either kind. */
export function useFolderTiles(location: Location, reloadCounter: number) {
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
    api.foldersChildren(location.rootId, location.path).then(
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

  return { folders, foldersLoading, refreshFolders };
}

export type CardUpdateInput = {
  location: Location;
  searchTerm: string;
  mediaFilter: MediaFilter;
  cullMode: boolean;
  cullFilter: CullState | null;
  reloadCounter: number;
  pageRef: RefObject<PageState>;
  setPage: Dispatch<SetStateAction<PageState>>;
};

/** Cards changed or removed before the next reload; a card that no longer
 * matches may linger a moment, marked as leaving. */
export function useCardUpdates({ location, searchTerm, mediaFilter, cullMode, cullFilter, reloadCounter, pageRef, setPage }: CardUpdateInput) {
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
  }, [setPage]);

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
    [cullMode, cullFilter, location, pageRef, setPage],
  );

  return { leavingIds, removeCards, patchCards };
}

export type BrowseSelectionInput = {
  location: Location;
  searchTerm: string;
  semanticActive: boolean;
  mediaFilter: MediaFilter;
  cullMode: boolean;
  cullFilter: CullState | null;
  rows: AssetSummary[];
  view: string;
  pageRef: RefObject<PageState>;
  requestNumber: RefObject<number>;
  alive: RefObject<boolean>;
  browseRequest: (cursor: null) => BrowseRequest;
};

/** The selection among the cards, cleared when the browser goes elsewhere;
 * in review mode it keeps an active photo and moves on after a mark. */
export function useBrowseSelection({
  location,
  searchTerm,
  semanticActive,
  mediaFilter,
  cullMode,
  cullFilter,
  rows,
  view,
  pageRef,
  requestNumber,
  alive,
  browseRequest,
}: BrowseSelectionInput) {
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  useEffect(() => {
    setSelection(EMPTY_SELECTION);
  }, [location, searchTerm, semanticActive, mediaFilter, cullMode, cullFilter]);

  const select = useCallback(
    (id: number, modifiers: ClickModifiers = {}) =>
      setSelection((s) => updateSelection(s, pageRef.current.rows, id, modifiers)),
    [pageRef],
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
    const ids = await api.assetsIds({ ...request, limit: undefined }, SELECT_ALL_LIMIT);
    if (requestNumber.current !== number || !alive.current) return { count: 0, cut: false };
    setSelection({ ids, activeId: ids[0] ?? null, anchorId: ids[0] ?? null });
    const total = pageRef.current.total ?? ids.length;
    return { count: ids.length, cut: total > ids.length };
  }, [location, semanticActive, browseRequest, pageRef, requestNumber, alive]);

  // Review mode keeps an active photo among the loaded rows.
  useEffect(() => {
    if (!cullMode) return;
    setSelection((s) => {
      if (s.activeId !== null && rows.some((r) => r.id === s.activeId)) return s;
      const first = rows[0]?.id ?? null;
      return s.activeId === first ? s : { ...s, activeId: first };
    });
  }, [cullMode, rows, view]);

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
    [cullMode, pageRef],
  );

  return { selection, select, selectIds, selectMany, clearSelection, setActiveId, selectAll, advanceAfterCull };
}
