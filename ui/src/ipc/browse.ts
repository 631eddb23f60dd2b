// What a browse request names, and the one place a browse request is built:
// every screen that pages through assets sends the same object, its keys in
// the same order.

import type { BrowseCursor, BrowseFilters, BrowseGroup, BrowseRequest, BrowseScope, BrowseSort, SortDirection } from "./wire";

export type { BrowseCursor, BrowseFilters, BrowseGroup, BrowseRequest, BrowseScope, BrowseSort, CullState, SortDirection, TimeTreeRow } from "./wire";

export type BrowseQuery = {
  scope: BrowseScope;
  sort: BrowseSort;
  direction: SortDirection;
  /** Left out of the request when not given (the back end groups by nothing). */
  group?: BrowseGroup;
  cursor: BrowseCursor | null;
  limit: number;
  search: string | null;
  filters: BrowseFilters | null;
};

export function browseRequest(q: BrowseQuery): BrowseRequest {
  const head = { scope: q.scope, sort: q.sort, direction: q.direction };
  const tail = { cursor: q.cursor, limit: q.limit, search: q.search, filters: q.filters };
  return q.group === undefined ? { ...head, ...tail } : { ...head, group: q.group, ...tail };
}

/** The first page of `scope`, newest first, without search or filters. */
export const newestFirst = (scope: BrowseScope, limit: number): BrowseRequest =>
  browseRequest({ scope, sort: "captured", direction: "desc", cursor: null, limit, search: null, filters: null });
