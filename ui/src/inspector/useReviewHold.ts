// Right after a review mark moves the selection on, the info panel stays on
// the photo just marked for a moment, so its stamp plays over the right picture.
import { useEffect, useState } from "react";
import type { MarkPulse } from "../review/useMarkPulse";

export const REVIEW_HOLD_MS = 360;

export function useReviewHold(ids: number[], activeId: number | null, pulse: MarkPulse | null | undefined) {
  const [held, setHeld] = useState<number | null>(null);
  useEffect(() => {
    if (!pulse) return;
    const last = [...pulse.ids].pop();
    if (last === undefined) return;
    setHeld(last);
    const timer = window.setTimeout(() => setHeld(null), REVIEW_HOLD_MS);
    return () => window.clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new mark starts a hold
  }, [pulse?.token]);
  if (held !== null && ids.length === 1) return { selected: [held], activeId: held };
  return { selected: ids, activeId: ids.length === 1 ? ids[0] : activeId };
}
