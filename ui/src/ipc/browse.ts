// What a browse request names and the rows it answers with, shared by the
// browser and the library's counts.

export type BrowseScope =
  | { kind: "all" }
  | { kind: "favorites" }
  | { kind: "folder"; path: string }
  | { kind: "date_range"; start: number; end: number }
  | { kind: "place"; place: string }
  | { kind: "camera"; camera: string }
  | { kind: "missing_date" }
  | { kind: "missing_place" }
  | { kind: "low_confidence_date" }
  | { kind: "errors" }
  | { kind: "person"; personId: number }
  | { kind: "unassigned_faces" }
  | { kind: "assets"; ids: number[] }
  | { kind: "theme"; theme: string };

export type CullState = "unreviewed" | "keep" | "maybe" | "reject";

export type BrowseFilters = {
  kinds?: string[];
  minDurationMs?: number | null;
  maxDurationMs?: number | null;
  orientation?: string | null;
  playable?: boolean | null;
  cullStates?: CullState[];
};

/** One month of the time tree: its year, month and count of photos. */
export type TimeTreeRow = { year: number; month: number; count: number };
