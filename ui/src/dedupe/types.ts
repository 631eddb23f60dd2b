// The records of the duplicates commands, as the back end sends them.
import type { AssetSummary } from "../browse/types";

export type { TrashOutcome, TrashPreview, TrashPreviewItem, TrashBlocked } from "../dialogs/TrashDialog";

export type DedupeStatus = { running: boolean; cancelled: boolean; eligible: number; hashed: number; pending: number };

export type DedupePhase = "hashing" | "done" | "cancelled" | "failed";

export type DedupeProgress = {
  phase: DedupePhase;
  hashed: number;
  total: number;
  failed?: number;
  elapsedMs?: number;
  message?: string | null;
};

export type DuplicateKind = "exact" | "similar";

export type DuplicateGroup = {
  key: string;
  kind: DuplicateKind;
  distance: number;
  assets: AssetSummary[];
  keepId: number;
  totalBytes: number;
  reclaimableBytes: number;
  ignored: boolean;
};

export type DuplicateReport = {
  groups: DuplicateGroup[];
  truncated: boolean;
  exactGroups?: number;
  similarGroups?: number;
  ignoredGroups?: number;
  duplicateAssets?: number;
  reclaimableBytes?: number;
  threshold?: number;
  analyzed: boolean;
  eligible: number;
  hashed: number;
};

export type TrashBatchSummary = {
  batchId: number;
  createdAt: number;
  undone: boolean;
  files: number;
  assets: number;
  bytes: number;
  restorable: number;
  /** What start-up found when the batch or its undo was cut short, else null. */
  note?: string | null;
};

export type TrashUndoOutcome = {
  batchId: number;
  done: number;
  failed: number;
  fullyUndone: boolean;
  failures: { path: string; message: string }[];
};

export type CompareMode = "single" | "side" | "overlay" | "difference" | "blink";
