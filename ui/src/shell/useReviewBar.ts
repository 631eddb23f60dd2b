// The review bar over the browser: the counts of the marks in the range shown,
// the rejected photos' ids for the Trash, clearing the marks, and the range as
// the viewer's review pass sees it.
import { useCallback, useMemo } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { scopeOfLocation as browserScope, videoFilters } from "../browse/location";
import { useCullStats } from "../library/useLibraryData";
import { reviewScopeLabel } from "../review/scopeLabel";
import type { ReviewContext } from "../review/useViewerReview";
import type { ShellState } from "./useShellState";

export type ReviewBar = ReturnType<typeof useReviewBar>;

export function useReviewBar(shell: ShellState, browsing: boolean) {
  const { browser, location, searchTerm, sort, direction, refreshKey, refreshAll, notify, setRefreshKey } = shell;
  const { language } = shell;
  const { clearSelection, patchCards } = browser;
  const page = browser.page;

  const reviewBar = browser.cullMode && browsing;
  const countFilters = useMemo(() => videoFilters(location, browser.mediaFilter, null), [location, browser.mediaFilter]);
  const browseScope = useMemo(() => browserScope(location), [location]);
  const cullCounts = useCullStats(reviewBar, browseScope, countFilters, searchTerm || null, refreshKey);
  const fetchTrashIds = useCallback(
    () =>
      api.assetsIds({
        scope: browseScope,
        sort,
        direction,
        search: searchTerm || null,
        filters: { ...(countFilters ?? {}), cullStates: ["reject"] },
      }),
    [browseScope, sort, direction, searchTerm, countFilters],
  );
  const clearMarks = useCallback(
    () => api.cullClear(browseScope, countFilters, searchTerm || null).then((n) => Number(n) || 0),
    [browseScope, countFilters, searchTerm],
  );
  const { cullFilter } = browser;
  const onMarksCleared = useCallback(
    (count: number) => {
      clearSelection();
      if (cullFilter === null || cullFilter === "unreviewed") {
        patchCards(page.rows.map((r) => r.id), { cullState: "unreviewed" });
        setRefreshKey((k) => k + 1);
      } else refreshAll();
      if (count > 0) notify(translate("cull.cleared", { count }));
    },
    [clearSelection, cullFilter, patchCards, page.rows, refreshAll, notify, setRefreshKey],
  );
  const { closeViewer } = shell.actions;
  const { setCullFilter } = browser;
  const viewerReview = useMemo<ReviewContext | null>(
    () =>
      reviewBar
        ? {
            scope: browseScope,
            filters: countFilters,
            search: searchTerm || null,
            label: reviewScopeLabel(location),
            counts: cullCounts,
            onOpenState: (state) => {
              closeViewer();
              setCullFilter(state);
            },
          }
        : null,
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the range's name is worded in the current language
    [reviewBar, browseScope, countFilters, searchTerm, location, cullCounts, closeViewer, setCullFilter, language],
  );

  return { reviewBar, cullCounts, fetchTrashIds, clearMarks, onMarksCleared, viewerReview };
}
