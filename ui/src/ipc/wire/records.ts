// The named records the page sends as command arguments, as the back end's
// readers take them (src/commands and the readers they call). The command
// table names them by these names; args.gen.ts refers to them through
// `Records`.

import type { BrowseCursor } from "./answers";

export type CullState = "unreviewed" | "keep" | "maybe" | "reject";
export type AssetKind = "image" | "video" | "live_pair";

/** Which assets a browse, a count or a review covers. */
export type BrowseScope =
  | { kind: "all" }
  | { kind: "favorites" }
  | { kind: "cull"; state: CullState }
  | { kind: "folder"; path: string }
  | { kind: "subtree"; path: string; includeChildren: boolean }
  | { kind: "date_range"; start: number; end: number }
  | { kind: "undated" }
  | { kind: "place"; place: string }
  | { kind: "camera"; camera: string }
  | { kind: "missing_date" }
  | { kind: "missing_place" }
  | { kind: "low_confidence_date" }
  | { kind: "errors" }
  | { kind: "person"; personId: number }
  | { kind: "unassigned_faces" }
  | { kind: "assets"; ids: number[] }
  | { kind: "theme"; theme: string; minScore?: number | null };

export type BrowseFilters = {
  kinds?: AssetKind[] | string[] | null;
  minDurationMs?: number | null;
  maxDurationMs?: number | null;
  orientation?: string | null;
  playable?: boolean | null;
  cullStates?: CullState[] | null;
};

export type BrowseSort = "captured" | "name" | "place" | "camera" | "mtime" | "size" | "duration";
export type BrowseGroup = "none" | "folder" | "kind" | "year" | "month" | "day" | "place" | "camera" | "favorite" | "cull";
export type SortDirection = "asc" | "desc";

export type BrowseRequest = {
  scope: BrowseScope;
  sort: BrowseSort;
  direction: SortDirection;
  group?: BrowseGroup;
  cursor?: BrowseCursor | null;
  limit?: number | null;
  search?: string | null;
  filters?: BrowseFilters | null;
};

/** The visual search's request: a browse without sort or grouping. */
export type SemanticCursor = { query: string; score: number; id: number };

export type SemanticRequest = {
  scope: BrowseScope;
  cursor?: SemanticCursor | null;
  limit?: number | null;
  filters?: BrowseFilters | null;
};

/** Which assets an organize request or scope query covers. */
export type AssetScope =
  | { kind: "folder"; rootId: number }
  | { kind: "subtree"; path: string; includeChildren: boolean }
  | { kind: "day"; start: number }
  | { kind: "undated" }
  | { kind: "place"; place: string }
  | { kind: "assets"; ids: number[] };

export type PlanKind = "rename" | "move" | "copy";
export type FolderSegment = "year" | "month" | "day" | "date_compact";
export type PlanTarget = { destinationRoot: string; assetIds: number[] };

export type PlanRequest = {
  kind: PlanKind;
  scope: AssetScope | null;
  template: string | null;
  destinationRoot: string | null;
  grouping: "none";
  structure?: { segments: FolderSegment[] };
  unknownDate?: "folder" | "stay" | null;
  skipUndated?: boolean;
  renameOverrides: { assetId: number; filename: string }[] | null;
  targets?: PlanTarget[] | null;
};

export type CropRect = { x: number; y: number; width: number; height: number };
export type EditRecipe = { rotation: 0 | 90 | 180 | 270; crop: CropRect | null };

/** A capture time to write: `capturedAtLocal` null clears a custom date. */
export type DateSource = "exif_original" | "exif_digitized" | "file_name" | "file_modified" | "user_override";
export type DateChange = { assetId: number; capturedAtLocal?: number | null; source: DateSource };
/** The user's word for the photos of a date batch whose undo waits for it: these assets, or all. */
export type UndoConfirm = number[] | "all";

export type PersonCursor = { photoCount: number; id: number };
export type PersonsPageRequest = { cursor?: PersonCursor | null; search?: string | null; limit?: number | null };

export type GalleryCursor = { capturedAtLocal: number | null; id: number };

export type DiagnosticEventArg = { kind: string; payload: unknown };

/** A progress channel as an argument: the page's Channel serialises to this. */
export type ChannelArg = { channelId: number } | { toJSON(): { channelId: number } };

export type Records = {
  BrowseRequest: BrowseRequest;
  BrowseScope: BrowseScope;
  BrowseFilters: BrowseFilters;
  SemanticRequest: SemanticRequest;
  AssetScope: AssetScope;
  PlanRequest: PlanRequest;
  EditRecipe: EditRecipe;
  DateChange: DateChange;
  UndoConfirm: UndoConfirm;
  PersonsPageRequest: PersonsPageRequest;
  GalleryCursor: GalleryCursor;
  DiagnosticEvent: DiagnosticEventArg;
};
