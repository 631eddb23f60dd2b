// Where the browser is, and what that asks of the back end.
import type { BrowseFilters, BrowseScope, CullState } from "../ipc/browse";

export type { BrowseFilters, BrowseScope, CullState };

export type Location =
  | { kind: "home" }
  | { kind: "all" }
  | { kind: "favorites" }
  | { kind: "videos" }
  | { kind: "folder"; rootId: number; path: string; name: string }
  | { kind: "date"; start: number; end: number; label: string }
  | { kind: "place"; place: string; label: string }
  | { kind: "camera"; camera: string; label: string }
  | { kind: "missing-date" }
  | { kind: "missing-place" }
  | { kind: "low-confidence" }
  | { kind: "errors" }
  | { kind: "person"; personId: number; name: string }
  | { kind: "unassigned-faces" }
  | { kind: "selection"; ids: number[]; label: string }
  | { kind: "theme"; theme: string; label: string };

export const HOME: Location = { kind: "home" };

export function scopeOfLocation(location: Location): BrowseScope {
  switch (location.kind) {
    case "home":
    case "all":
    case "videos":
      return { kind: "all" };
    case "favorites":
      return { kind: "favorites" };
    case "folder":
      return { kind: "folder", path: location.path };
    case "date":
      return { kind: "date_range", start: location.start, end: location.end };
    case "place":
      return { kind: "place", place: location.place };
    case "camera":
      return { kind: "camera", camera: location.camera };
    case "missing-date":
      return { kind: "missing_date" };
    case "missing-place":
      return { kind: "missing_place" };
    case "low-confidence":
      return { kind: "low_confidence_date" };
    case "errors":
      return { kind: "errors" };
    case "person":
      return { kind: "person", personId: location.personId };
    case "unassigned-faces":
      return { kind: "unassigned_faces" };
    case "selection":
      return { kind: "assets", ids: location.ids };
    case "theme":
      return { kind: "theme", theme: location.theme };
  }
}

export function sameLocation(a: Location, b: Location): boolean {
  switch (a.kind) {
    case "folder":
      return b.kind === "folder" && a.rootId === b.rootId && a.path === b.path;
    case "date":
      return b.kind === "date" && a.start === b.start && a.end === b.end;
    case "place":
      return b.kind === "place" && a.place === b.place;
    case "camera":
      return b.kind === "camera" && a.camera === b.camera;
    case "person":
      return b.kind === "person" && a.personId === b.personId;
    case "theme":
      return b.kind === "theme" && a.theme === b.theme;
    case "selection":
      return (
        b.kind === "selection" && a.ids.length === b.ids.length && a.ids.every((id, i) => id === b.ids[i])
      );
    default:
      return a.kind === b.kind;
  }
}

export type MediaFilter = {
  duration: "short" | "long" | null;
  orientation: "portrait" | "landscape" | null;
  /** Only `false` narrows: the videos the web view cannot play. */
  playable: false | null;
};

export const DEFAULT_MEDIA_FILTER: MediaFilter = { duration: null, orientation: null, playable: null };

/** The filters sent with every page: the Videos chips, and the review state
 * filter in review mode; null when nothing narrows. */
export function videoFilters(
  location: Location,
  media: MediaFilter,
  cullFilter: CullState | null = null,
): BrowseFilters | null {
  let filters: BrowseFilters | null = null;
  if (location.kind === "videos") {
    filters = {
      kinds: ["video"],
      minDurationMs: media.duration === "short" ? 0 : media.duration === "long" ? 300000 : null,
      maxDurationMs: media.duration === "short" ? 15000 : null,
      orientation: media.orientation,
      playable: media.playable,
    };
  }
  if (cullFilter) filters = { ...(filters ?? {}), cullStates: [cullFilter] };
  return filters;
}
