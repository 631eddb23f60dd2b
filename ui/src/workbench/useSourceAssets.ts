// The page-wise photo list of the workbench's primary source.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AssetSummary, BrowseCursor } from "../browse/types";
import { api } from "../ipc/api";
import { browseRequest } from "../ipc/browse";
import type { AssetKind, BrowseCursor as PageEnd } from "../ipc/wire";
import { sourceScope } from "./sources";
import type { SourceAssetFilter, SourceAssetQuery, SourceAssets, WorkbenchSource } from "./types";
import { failureText } from "../shared/failureText";

export const SOURCE_PAGE_SIZE = 120;
export const DEFAULT_SOURCE_QUERY: SourceAssetQuery = { search: "", sort: "name", direction: "asc", filter: "all" };

export function filterKinds(filter: SourceAssetFilter): { kinds: AssetKind[] } | null {
  if (filter === "image") return { kinds: ["image", "live_pair"] };
  if (filter === "video") return { kinds: ["video"] };
  return null;
}

function sourceRequest(source: WorkbenchSource, query: SourceAssetQuery, cursor: BrowseCursor | null) {
  return browseRequest({
    scope: sourceScope(source),
    sort: query.sort,
    direction: query.direction,
    cursor: cursor as PageEnd | null,
    limit: SOURCE_PAGE_SIZE,
    search: query.search.trim() || null,
    filters: filterKinds(query.filter),
  });
}

export function useSourceAssets(source: WorkbenchSource | null, refreshKey: number): SourceAssets {
  const [rows, setRows] = useState<AssetSummary[]>([]);
  const [total, setTotal] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [ready, setReady] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [query, setQueryState] = useState<SourceAssetQuery>(DEFAULT_SOURCE_QUERY);
  const [reloadCount, setReloadCount] = useState(0);
  const request = useRef(0);
  const cursor = useRef<BrowseCursor | null>(null);
  const inFlight = useRef(false);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const latest = useRef({ source, query });
  latest.current = { source, query };

  // A source is identified by its id and the subfolder flag; a new object of
  // the same source does not reload.
  const sourceKey = source ? `${source.id}|${source.includeChildren}` : null;
  const shownKey = useRef<string | null>(null);
  useEffect(() => {
    const number = ++request.current;
    cursor.current = null;
    inFlight.current = false;
    const current = latest.current.source;
    if (!current) {
      setRows([]);
      setTotal(null);
      setLoading(false);
      setReady(true);
      setError(null);
      return;
    }
    setLoading(true);
    // A new source has nothing to show until its first page arrives.
    if (shownKey.current !== sourceKey) {
      shownKey.current = sourceKey;
      setRows([]);
      setTotal(null);
      setReady(false);
    }
    api
      .assetsBrowse(sourceRequest(current, query, null))
      .then((page) => {
        if (number !== request.current) return;
        setRows(page.rows ?? []);
        setTotal(page.total ?? null);
        cursor.current = page.nextCursor ?? null;
        setError(null);
        setReady(true);
        setLoading(false);
        const ids = (page.rows ?? []).map((r) => r.id);
        if (ids.length > 0) api.thumbPrefetch(ids).catch(() => {});
      })
      .catch((e) => {
        if (number !== request.current) return;
        setRows([]);
        setTotal(null);
        setError(failureText(e));
        setReady(true);
        setLoading(false);
      });
  }, [sourceKey, query, refreshKey, reloadCount]);

  const loadMore = useCallback(() => {
    const current = latest.current.source;
    if (!current || inFlight.current || !cursor.current) return;
    const number = request.current;
    inFlight.current = true;
    setLoading(true);
    api
      .assetsBrowse(sourceRequest(current, latest.current.query, cursor.current))
      .then((page) => {
        if (number !== request.current) return;
        inFlight.current = false;
        const have = new Set(rowsRef.current.map((r) => r.id));
        const fresh = (page.rows ?? []).filter((r) => !have.has(r.id));
        setRows((old) => [...old, ...fresh]);
        if (page.total !== undefined && page.total !== null) setTotal(page.total);
        cursor.current = page.nextCursor ?? null;
        setLoading(false);
        const ids = fresh.map((r) => r.id);
        if (ids.length > 0) api.thumbPrefetch(ids).catch(() => {});
      })
      .catch((e) => {
        if (number !== request.current) return;
        inFlight.current = false;
        setError(failureText(e));
        setLoading(false);
      });
  }, []);

  const reload = useCallback(() => setReloadCount((n) => n + 1), []);
  const patchFavorite = useCallback((ids: number[], favorite: boolean) => {
    const set = new Set(ids);
    setRows((old) => old.map((r) => (set.has(r.id) ? { ...r, favorite } : r)));
  }, []);
  const setQuery = useCallback((patch: Partial<SourceAssetQuery>) => {
    setQueryState((q) => {
      const next = { ...q, ...patch };
      return next.search === q.search && next.sort === q.sort && next.direction === q.direction && next.filter === q.filter
        ? q
        : next;
    });
  }, []);
  const resetQuery = useCallback(() => setQueryState(DEFAULT_SOURCE_QUERY), []);

  return { rows, total, loading, ready, error, loadMore, reload, patchFavorite, query, setQuery, resetQuery };
}
