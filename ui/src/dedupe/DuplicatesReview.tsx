// The workbench's duplicates mode: the panel bounded by the session's folders.
import type { DuplicatesReviewProps } from "../workbench/types";
import { DuplicatesPanel } from "./DuplicatesPanel";

export function DuplicatesReview(props: DuplicatesReviewProps) {
  return (
    <div className="wb-dedupe" data-testid="duplicates-review">
      <DuplicatesPanel {...props} />
    </div>
  );
}
