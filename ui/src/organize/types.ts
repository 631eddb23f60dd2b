// The records of organizing as the page and the back end speak them: a
// session's sources, the scopes and requests of a plan, and the plans, runs and
// reports the back end answers.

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
