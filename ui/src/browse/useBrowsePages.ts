// The browser's pages of photos: the first page of where it is (asked for early
// on the way there), the pages after it, and a reload that keeps the rows on
// screen until the new answer replaces them.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { api } from "../ipc/api";
import { browseRequest, type BrowseFilters, type BrowseScope } from "../ipc/browse";
import type { BrowseCursor as PageEnd, SemanticCursor } from "../ipc/wire";
import { type IpcError, toIpcError } from "../ipc/client";
import type { GroupBy } from "./grouping";
import { DEFAULT_MEDIA_FILTER, scopeOfLocation, videoFilters, type CullState, type Location, type MediaFilter } from "./location";
import type { AssetSummary, BrowseCursor, BrowsePage } from "./types";
import { noBrowse } from "./useBrowseParts";
import type { Direction, Prefs, SortField } from "./useBrowsePrefs";
import type { SemanticStatus } from "./useBrowseSearch";

export const PAGE_SIZE = 120;

export type PageState = {
  rows: AssetSummary[];
  total: number | null;
  nextCursor: BrowseCursor | null;
  loading: boolean;
  ready: boolean;
  error: IpcError | null;
};

const EMPTY_PAGE: PageState = { rows: [], total: null, nextCursor: null, loading: false, ready: false, error: null };

type PageQuery = { scope: BrowseScope; sort: SortField; direction: Direction; group: GroupBy; search: string; filters: BrowseFilters | null };

// The browser pages with its own grouping; the cursor is the browse's own
// (the visual search pages with `visualRequest`).
const makeBrowseRequest = (q: PageQuery, cursor: BrowseCursor | null) =>
  browseRequest({
    scope: q.scope,
    sort: q.sort,
    direction: q.direction,
    group: q.group,
    cursor: cursor as PageEnd | null,
    limit: PAGE_SIZE,
    search: q.search === "" ? null : q.search,
    filters: q.filters,
  });

export type BrowsePagesInput = {
  location: Location;
  prefs: Prefs;
  prefsRef: RefObject<Prefs>;
  searchTerm: string;
  semanticActive: boolean;
  mediaFilter: MediaFilter;
  cullMode: boolean;
  cullFilter: CullState | null;
  startFirstPage: RefObject<(target: Location, term: string) => void>;
  loadSemanticStatus: (fresh?: boolean) => Promise<SemanticStatus | null>;
  semanticStatusRef: RefObject<SemanticStatus | null>;
  triedTerms: RefObject<Set<string>>;
  setFallbackTerm: (term: string | null) => void;
};

export function useBrowsePages({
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
}: BrowsePagesInput) {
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
  const queryRef = useRef({ cullMode, cullFilter });
  queryRef.current = { cullMode, cullFilter };
  startFirstPage.current = (target: Location, term: string) => {
    early.current = null;
    const q = queryRef.current;
    // A search may turn visual once its answer is in: it waits for the effect.
    if (noBrowse(target) || term !== "") return;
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
    const answer = api.assetsBrowse(request);
    answer.catch(() => {});
    early.current = { target, key: JSON.stringify(request), answer };
  };
  // The answer asked for on the way here when it fits the request, else a new one.
  const firstPage = (pre: typeof early.current, request: ReturnType<typeof browseRequest>) =>
    pre && pre.target === location && pre.key === JSON.stringify(request)
      ? pre.answer
      : api.assetsBrowse(request);
  const visualRequest = useCallback(
    (cursor: BrowseCursor | null) => ({ scope, filters, cursor: cursor as SemanticCursor | null, limit: PAGE_SIZE }),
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
            answer = await api.assetsSearchSemantic(searchTerm, visualRequest(null));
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the request builders change with exactly the inputs listed here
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
          ? await api.assetsSearchSemantic(searchTerm, visualRequest(cursor))
          : await api.assetsBrowse(browseRequest(cursor));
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

  return { page, setPage, pageRef, reloadCounter, requestNumber, alive, browseRequest, loadMore, refresh };
}
