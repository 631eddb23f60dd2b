// What the sidebar decides without drawing: which panel a location keeps
// open, which entry a location highlights, and the filter rule of the lists.
import type { Location } from "../browse/location";
import { startOfNextYear, startOfYear } from "../browse/format";

export type Panel = "persons" | "folders" | "time" | "places" | "cameras" | "themes";

const keeps: Record<Panel, Location["kind"][]> = {
  persons: ["person", "unassigned-faces"],
  folders: ["folder"],
  time: ["date", "missing-date"],
  places: ["place", "missing-place"],
  cameras: ["camera"],
  themes: ["theme"],
};

export function panelKeeps(panel: Panel, location: Location): boolean {
  return keeps[panel].includes(location.kind);
}

/** Filter text against a label: trimmed, lower-cased for the language. */
export function matchesFilter(label: string, filter: string, locale?: string): boolean {
  const f = filter.trim().toLocaleLowerCase(locale);
  return f === "" || label.toLocaleLowerCase(locale).includes(f);
}

export function yearLocation(year: number): Location {
  return { kind: "date", start: startOfYear(year), end: startOfNextYear(year), label: String(year) };
}

export function dateWithinYear(location: Location, year: number): boolean {
  return location.kind === "date" && location.start >= startOfYear(year) && location.end <= startOfNextYear(year);
}

/** The rail's and the main list's highlight: which entry the location belongs to. */
export type Entry =
  | "home"
  | "all"
  | "favorites"
  | "videos"
  | "people"
  | "folders"
  | "time"
  | "places"
  | "cameras"
  | "themes"
  | "cleanup"
  | null;

export function entryOf(location: Location): Entry {
  switch (location.kind) {
    case "home":
    case "all":
    case "favorites":
    case "videos":
      return location.kind;
    case "person":
    case "unassigned-faces":
      return "people";
    case "folder":
      return "folders";
    case "date":
      return "time";
    case "place":
    case "missing-place":
      return "places";
    case "camera":
      return "cameras";
    case "theme":
      return "themes";
    case "missing-date":
    case "low-confidence":
    case "errors":
      return "cleanup";
    default:
      return null;
  }
}
