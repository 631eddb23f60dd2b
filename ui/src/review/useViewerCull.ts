// Marking inside the viewer: the review keys before any viewer key, and the
// automatic move to the next online photo 360 ms after a mark.
import { useCallback, useEffect, useRef } from "react";
import type { ShortcutMap } from "../shortcuts/shortcuts";
import { cullActionForKey, nextOnlineIndex, type Verdict } from "./cull";
import type { CullPhoto, CullSession } from "./useCullSession";

export const ADVANCE_MS = 360;

type Options = {
  session: CullSession;
  photos: (CullPhoto & { offline?: boolean })[];
  index: number;
  /** Moves the viewer; the viewer's own moves go through `moveTo`. */
  onIndex: (index: number) => void;
  shortcuts: ShortcutMap;
  onFinish: () => void;
  /** A mark, clear or undo was accepted (the browser reloads on close). */
  onChanged?: () => void;
};

export function useViewerCull({ session, photos, index, onIndex, shortcuts, onFinish, onChanged }: Options) {
  const pending = useRef<{ target: number; timer: ReturnType<typeof setTimeout> } | null>(null);
  const latest = useRef({ session, photos, index, onIndex, shortcuts, onFinish, onChanged });
  latest.current = { session, photos, index, onIndex, shortcuts, onFinish, onChanged };

  const cancelAdvance = useCallback(() => {
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = null;
  }, []);
  useEffect(() => cancelAdvance, [cancelAdvance]);

  /** The index a mark lands on: a pending advance is carried out first. */
  const settle = useCallback((): number => {
    const p = pending.current;
    if (!p) return latest.current.index;
    cancelAdvance();
    latest.current.onIndex(p.target);
    return p.target;
  }, [cancelAdvance]);

  const mark = useCallback(
    (state: Verdict) => {
      const at = settle();
      const { session: s, photos: list } = latest.current;
      const photo = list[at];
      if (!photo || !s.mark(photo, state)) return;
      latest.current.onChanged?.();
      const target = nextOnlineIndex(list, at);
      if (target === null) return;
      const timer = setTimeout(() => {
        pending.current = null;
        latest.current.onIndex(target);
      }, ADVANCE_MS);
      pending.current = { target, timer };
    },
    [settle],
  );

  const clear = useCallback(() => {
    const { session: s, photos: list, index: at } = latest.current;
    const photo = list[at];
    if (photo && s.clear(photo)) latest.current.onChanged?.();
  }, []);

  const undo = useCallback(() => {
    cancelAdvance();
    const { session: s, photos: list } = latest.current;
    const id = s.undo();
    if (id === null) return;
    latest.current.onChanged?.();
    const at = list.findIndex((p) => p.id === id);
    if (at >= 0) latest.current.onIndex(at);
  }, [cancelAdvance]);

  /** A move the user asked for; it replaces any pending advance. */
  const moveTo = useCallback(
    (next: number) => {
      cancelAdvance();
      latest.current.onIndex(next);
    },
    [cancelAdvance],
  );

  /** For the viewer's capture-phase key handler: true when the key was a review key. */
  const onKeyDown = useCallback(
    (e: KeyboardEvent): boolean => {
      const t = e.target as HTMLElement | null;
      if (t?.closest?.("input,textarea,select")) return false;
      const action = cullActionForKey(e, latest.current.shortcuts);
      if (!action) return false;
      e.preventDefault();
      e.stopPropagation();
      if (action.kind === "mark") mark(action.state);
      else if (action.kind === "clear") clear();
      else if (action.kind === "undo") undo();
      else latest.current.onFinish();
      return true;
    },
    [mark, clear, undo],
  );

  return { mark, clear, undo, moveTo, onKeyDown, cancelAdvance };
}
