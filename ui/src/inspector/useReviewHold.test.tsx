import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "../testing/mount";
import type { MarkPulse } from "../review/useMarkPulse";
import { REVIEW_HOLD_MS, useReviewHold } from "./useReviewHold";

let seen: { selected: number[]; activeId: number | null } | null = null;
function Probe({ ids, activeId, pulse }: { ids: number[]; activeId: number | null; pulse: MarkPulse | null }) {
  seen = useReviewHold(ids, activeId, pulse);
  return null;
}

describe("review hold", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the marked photo for a moment while one photo is selected, then follows the selection", () => {
    const root = mount(<Probe ids={[1]} activeId={1} pulse={null} />);
    const pulse: MarkPulse = { ids: new Set([1]), state: "keep", token: 1 };
    // The mark moved the selection on to photo 2.
    act(() => root.render(<Probe ids={[2]} activeId={2} pulse={pulse} />));
    expect(seen).toEqual({ selected: [1], activeId: 1 });
    act(() => vi.advanceTimersByTime(REVIEW_HOLD_MS - 10));
    expect(seen?.selected).toEqual([1]);
    act(() => vi.advanceTimersByTime(20));
    expect(seen).toEqual({ selected: [2], activeId: 2 });
  });

  it("never stands in for a selection of several photos", () => {
    const root = mount(<Probe ids={[1]} activeId={1} pulse={null} />);
    const pulse: MarkPulse = { ids: new Set([3, 4]), state: "reject", token: 2 };
    act(() => root.render(<Probe ids={[3, 4]} activeId={4} pulse={pulse} />));
    expect(seen).toEqual({ selected: [3, 4], activeId: 4 });
  });
});
