import { useCallback, useEffect, useRef, useState } from "react";
import type { CullState } from "./cull";

export type MarkPulse = { ids: ReadonlySet<number>; state: CullState; token: number };

export const PULSE_MS = 700;

/** The last mark, for the views to replay their stamps; it fades after 700 ms
 * unless a newer mark replaced it. */
export function useMarkPulse() {
  const [pulse, setPulse] = useState<MarkPulse | null>(null);
  const counter = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fire = useCallback((ids: number[], state: CullState) => {
    if (ids.length === 0) return;
    const token = ++counter.current;
    setPulse({ ids: new Set(ids), state, token });
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setPulse((p) => (p && p.token === token ? null : p));
    }, PULSE_MS);
  }, []);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return { pulse, fire };
}
