// What the grid, the list and the gallery say when a location has nothing to
// show: the view's own default (no photos in this folder) fits only a place
// where photos could simply be missing, not a search or a filter.
import { translate } from "../i18n";
import type { CullState, Location } from "../browse/location";

export type EmptyState = {
  /** Replaces the default title. */
  title?: string;
  /** Replaces the default hint; null shows none. */
  hint?: string | null;
  /** Offer to clear the search. */
  clearSearch?: boolean;
};

const CULL_EMPTY: Record<CullState, string> = {
  unreviewed: "cull.emptyUnreviewed",
  keep: "cull.emptyKeep",
  maybe: "cull.emptyMaybe",
  reject: "cull.emptyReject",
};

export function browseEmptyState({
  location,
  searchTerm,
  visual,
  cullFilter,
}: {
  location: Location;
  searchTerm: string;
  /** A visual search is running. */
  visual: boolean;
  /** The review filter while review mode is on, else null. */
  cullFilter: CullState | null;
}): EmptyState {
  // A visual search that ran and found nothing says so, not the folder advice.
  if (visual) return { title: translate("browser.semanticEmpty"), hint: null };
  // A text search that found nothing: no folder advice, a way back instead.
  if (searchTerm !== "") return { title: translate("library.noResults"), hint: null, clearSearch: true };
  if (location.kind === "favorites") return { hint: translate("browser.favoritesEmpty") };
  if (cullFilter) return { hint: translate(CULL_EMPTY[cullFilter]) };
  // Nothing damaged is good news, not a folder without photos.
  if (location.kind === "errors") return { title: translate("library.errorsEmpty"), hint: null };
  return {};
}
