// The shapes the workbench shares with its modes: the session's sources, the
// asset list of the primary source, the plan records the back end answers, and
// the properties the workbench hands to the freeform board and the duplicates
// review.
import type { ReactNode } from "react";
import type { AssetSummary } from "../browse/types";

export type WorkbenchMode = "rule" | "rename" | "dedupe" | "free";

/** One source of an organize session: a folder (with or without its
 * subfolders) or an explicit list of photos. */
export type WorkbenchSource = {
  /** `root:<id>`, `folder:<path>` or `assets:<first 8 ids>:<length>`. */
  id: string;
  kind: "subtree" | "assets";
  label: string;
  subtitle: string | null;
  rootId: number | null;
  path: string | null;
  includeChildren: boolean;
  assetIds: number[] | null;
  defaultDestination: string | null;
  count: number | null;
};

/** Which assets an organize request or scope query covers. */
export type AssetScope =
  | { kind: "folder"; rootId: number }
  | { kind: "subtree"; path: string; includeChildren: boolean }
  | { kind: "day"; start: number }
  | { kind: "undated" }
  | { kind: "place"; place: string }
  | { kind: "assets"; ids: number[] };

// --- the asset list of the primary source ------------------------------------

export type SourceAssetSort = "name" | "captured" | "size";
export type SourceAssetFilter = "all" | "image" | "video";
export type SourceAssetQuery = {
  search: string;
  sort: SourceAssetSort;
  direction: "asc" | "desc";
  filter: SourceAssetFilter;
};

/** What `useSourceAssets` returns. */
export type SourceAssets = {
  rows: AssetSummary[];
  total: number | null;
  loading: boolean;
  ready: boolean;
  error: string | null;
  loadMore: () => void;
  reload: () => void;
  patchFavorite: (ids: number[], favorite: boolean) => void;
  query: SourceAssetQuery;
  setQuery: (patch: Partial<SourceAssetQuery>) => void;
  resetQuery: () => void;
};

// --- organize requests and plans as the back end speaks them -----------------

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

export type PlanItem = {
  assetId: number;
  operation?: PlanKind;
  source: string;
  destination: string;
  conflict: boolean;
  size: number;
  renamed: boolean;
  already: boolean;
  live: boolean;
};

export type PlanGroup = { path: string; root: string; count: number; bytes: number; conflicts: number };
export type PlanTargetSummary = { root: string; count?: number; bytes?: number; freeBytes?: number | null };

export type PlanSummary = {
  count: number;
  conflicts: number;
  renamed?: number;
  bytes: number;
  copying: number;
  bytesNeeded: number;
  freeBytes: number | null;
  replaced?: { character: string; count: number }[];
  targets?: PlanTargetSummary[];
  groups?: PlanGroup[];
  already: number;
  skipped: number;
  unknown: number;
};

/** The plan object of `plan_preview`, `plan_create` and `plan_confirm`. */
export type Plan = {
  id: number;
  kind: PlanKind;
  status?: string;
  createdAt: number;
  root: string | null;
  items: PlanItem[];
  itemsTruncated: boolean;
  summary: PlanSummary;
  error?: string | null;
};

export type PlanProgress = {
  phase: string;
  done: number;
  total: number;
  failed: number;
  current?: string | null;
  message?: string | null;
};

export type PlanFailure = { source: string; message: string };

export type PlanRunResult = {
  planId: number;
  done: number;
  failed: number;
  cancelled: boolean;
  failures: PlanFailure[];
};

export type RecentPlan = {
  id: number;
  sessionId: string | null;
  kind: PlanKind;
  status: string;
  createdAt: number;
  count: number;
  bytes: number;
  destinations: string[];
  root: string | null;
  error: string | null;
};

export type SessionUndoResult = { undone: number; remaining: number; error: string | null };

export type OrganizeProfile = {
  total: number;
  bytes: number;
  dated: number;
  undated: number;
  lowConfidence: number;
  withCamera: number;
  withPlace: number;
  videos: number;
  dateMin: number | null;
  dateMax: number | null;
};

export type DestinationInfo = {
  path: string;
  name?: string;
  exists?: boolean;
  writable: boolean;
  online?: boolean;
  freeBytes: number | null;
  assetCount?: number | null;
};

/** A plan that ran, as the planner and the freeform board report it upwards. */
export type ExecutedPlanReport = {
  planId: number;
  kind: PlanKind;
  /** Done count of the run. */
  count: number;
  failed: number;
  /** Total bytes of the plan. */
  size: number;
  destinationPaths: string[];
};

// --- properties of the modes the workbench hosts -----------------------------

/** The freeform board fills the body of the `free` mode: the photo area, the
 * destination panel at the right (or `historyPanel` while the history is open)
 * and its bottom bar. */
export type FreeBoardProps = {
  /** The primary source (the active one, else the first); null without sources. */
  source: WorkbenchSource | null;
  sessionId: string;
  refreshKey: number;
  /** The asset list of the primary source. */
  assets: SourceAssets;
  /** Whether the workbench's history panel is open; the board then shows
   * `historyPanel` in place of its destination panel. */
  historyOpen: boolean;
  historyPanel: ReactNode;
  /** The bar's history button. */
  onOpenHistory: () => void;
  /** Whether the free-mode viewer is open (keys are ignored meanwhile). */
  viewerOpen: boolean;
  /** Opens the viewer on the loaded rows at `index`, with the board's selection. */
  onOpenViewer: (index: number, selectedIds: number[]) => void;
  /** A move plan ran. */
  onExecuted: (report: ExecutedPlanReport) => void;
  /** The board undid a plan itself (its last move). */
  onUndone: (planId: number) => void;
  /** The workbench's error path: banner and error toast. */
  onError: (message: string) => void;
  /** Reveals a folder in the file manager. */
  onReveal: (path: string) => void;
  /** Plans undone outside the board (history, session undo, the shell's undo). */
  undonePlanIds: readonly number[];
  /** The board hands the workbench its Escape step: the handler cancels a
   * pending drop and answers true, or answers false when none is pending.
   * Called with null when the board unmounts. */
  bindEscape: (handler: (() => boolean) | null) => void;
  /** An empty strip under the whole workbench body (sources panel included),
   * for the board's bottom bar to be portalled into; null until it is laid out. */
  barSlot?: HTMLElement | null;
};

/** The duplicates review fills the body of the `dedupe` mode. */
export type DuplicatesReviewProps = {
  /** Folder paths bounding the review; null for the whole library. */
  scopePrefixes: string[] | null;
  refreshKey: number;
  /** Photos went to the Trash or came back. */
  onChanged: () => void;
  /** Whether its confirmation or comparison is open (Escape is then its own). */
  onConfirmOpenChange: (open: boolean) => void;
};
