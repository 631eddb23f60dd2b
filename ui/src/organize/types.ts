// The records of organizing as the page and the back end speak them: a
// session's sources, the scopes and requests of a plan, and the plans, runs and
// reports the back end answers.

import type { OrganizeProfileAnswer, PlanKind, PlanRun, RecentPlanAnswer, SessionUndone } from "../ipc/wire";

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

export type { AssetScope, FolderSegment, PlanKind, PlanRequest, PlanTarget } from "../ipc/wire";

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
  /** The Live Photo movies that go with the photos counted. */
  companions?: number;
  /** The folders the run will make below its destinations. */
  newFolders?: number;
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
  /** A narrowed preview (`ItemNarrowing`): every matching item, counted per destination folder. */
  matched?: { count: number; groups: PlanGroup[] };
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

export type PlanRunResult = PlanRun;

export type RecentPlan = RecentPlanAnswer;

export type SessionUndoResult = SessionUndone;

export type OrganizeProfile = OrganizeProfileAnswer;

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
