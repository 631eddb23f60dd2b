// The workbench's duplicates mode: the panel bounded by the session's folders.
import { DuplicatesPanel } from "./DuplicatesPanel";
import type { TrashOutcome, TrashUndoOutcome } from "./types";

/** The duplicates review fills the body of the `dedupe` mode. */
export type DuplicatesReviewProps = {
  /** Folder paths bounding the review; null for the whole library. */
  scopePrefixes: string[] | null;
  refreshKey: number;
  /** Photos went to the Trash or came back. */
  onChanged: () => void;
  /** Whether its confirmation or comparison is open (Escape is then its own). */
  onConfirmOpenChange: (open: boolean) => void;
  /** Photos went to the Trash (the shell toasts it with its undo), or a batch came back whole. */
  onTrashed?: (outcome: TrashOutcome) => void;
  onTrashUndone?: (batchId: number, outcome: TrashUndoOutcome) => void;
};

export function DuplicatesReview(props: DuplicatesReviewProps) {
  return (
    <div className="wb-dedupe" data-testid="duplicates-review">
      <DuplicatesPanel {...props} />
    </div>
  );
}
