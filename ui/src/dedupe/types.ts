// The records of the duplicates commands, as the back end sends them.
import type { DedupeStatusAnswer, DuplicateGroupAnswer, TrashBatch, TrashUndone } from "../ipc/wire";

export type { TrashOutcome, TrashPreview, TrashPreviewItem, TrashBlocked } from "../dialogs/TrashDialog";

export type DedupeStatus = DedupeStatusAnswer;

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

export type DuplicateGroup = DuplicateGroupAnswer;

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
  /** The ignored groups of each kind, those past the list too. */
  ignoredExactGroups?: number;
  ignoredSimilarGroups?: number;
};

/** A batch of the Trash; `note` is what start-up found when the batch or its
 * undo was cut short, else null. */
export type TrashBatchSummary = TrashBatch;

export type TrashUndoOutcome = TrashUndone;

export type CompareMode = "single" | "side" | "overlay" | "difference" | "blink";
