// One review pass: optimistic counts, one chain of writes per photo, an undo
// stack, rollback of a failed write and its retry. Marking never waits for the
// back end; the write follows in the background.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import type { BrowseFilters, BrowseScope } from "../browse/location";
import { isCullState, isMarked, moveCounts, type CullState, type CullStats } from "./cull";
import { useMarkPulse } from "./useMarkPulse";

export const UNDO_LIMIT = 200;

export type CullPhoto = { id: number; cullState?: CullState | string | null; size?: number | null };
type UndoEntry = { id: number; from: CullState; to: CullState; size: number };
export type CullFailure = { id: number; state: CullState; previous: CullState; size: number };

type Options = {
  enabled: boolean;
  scope: BrowseScope | null;
  initial?: CullStats | null;
  filters?: BrowseFilters | null;
  search?: string | null;
  /** The write of one photo; the command by default. */
  write?: (id: number, state: CullState) => Promise<unknown>;
};

const loadedState = (p: CullPhoto): CullState => (isCullState(p.cullState) ? p.cullState : "unreviewed");
const sizeOf = (p: CullPhoto) => (typeof p.size === "number" && p.size > 0 ? p.size : 0);

export function useCullSession({ enabled, scope, initial = null, filters = null, search = null, write }: Options) {
  const [counts, setCountsState] = useState<CullStats | null>(initial);
  const countsRef = useRef<CullStats | null>(initial);
  const setCounts = useCallback((next: CullStats | null) => {
    countsRef.current = next;
    setCountsState(next);
  }, []);
  const overrides = useRef(new Map<number, CullState>());
  const stack = useRef<UndoEntry[]>([]);
  const chains = useRef(new Map<number, Promise<unknown>>());
  const marksMade = useRef(0);
  const [canUndo, setCanUndo] = useState(false);
  const [justCompleted, setJustCompleted] = useState(false);
  const [failure, setFailureState] = useState<CullFailure | null>(null);
  const failureRef = useRef<CullFailure | null>(null);
  const setFailure = useCallback((f: CullFailure | null) => {
    failureRef.current = f;
    setFailureState(f);
  }, []);
  const [, setVersion] = useState(0);
  const { pulse, fire } = useMarkPulse();
  const writeRef = useRef(write);
  writeRef.current = write;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Counts of the range: the shell's until the pass asked itself; after the
  // first mark the optimistic counts win over any answer.
  const request = useRef(0);
  const scopeKey = JSON.stringify([scope, filters, search]);
  useEffect(() => {
    if (!enabled || !scope) return;
    if (!countsRef.current && initial) setCounts(initial);
    const number = ++request.current;
    api.cullStats(scope, filters, search).then(
      (answer) => {
        if (!alive.current || number !== request.current || marksMade.current > 0) return;
        if (answer && typeof answer.total === "number") setCounts(answer);
      },
      () => {},
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for scope, filters and search
  }, [enabled, scopeKey]);
  useEffect(() => {
    if (initial && !countsRef.current) setCounts(initial);
  }, [initial, setCounts]);

  const stateOf = useCallback(
    (photo: CullPhoto): CullState => overrides.current.get(photo.id) ?? loadedState(photo),
    [],
  );

  const move = useCallback(
    (from: CullState, to: CullState, size: number) => {
      const before = countsRef.current;
      if (!before) return;
      const after = moveCounts(before, from, to, size);
      setCounts(after);
      if (before.unreviewed > 0 && after.unreviewed === 0) setJustCompleted(true);
    },
    [setCounts],
  );

  // Writes of one photo run one after another; photos run side by side.
  const queueWrite = useCallback((id: number, state: CullState, onFail: () => void) => {
    const send = writeRef.current ?? ((i: number, s: CullState) => api.assetsSetCull([i], s));
    const previous = chains.current.get(id) ?? Promise.resolve();
    const chain = previous
      .catch(() => {})
      .then(() => send(id, state))
      .then(
        () => {},
        () => {
          if (alive.current) onFail();
        },
      );
    chains.current.set(id, chain);
    void chain.finally(() => {
      if (chains.current.get(id) === chain) chains.current.delete(id);
    });
  }, []);

  const bump = () => {
    setCanUndo(stack.current.length > 0);
    setVersion((v) => v + 1);
  };

  const markFrom = useCallback(
    (id: number, current: CullState, state: CullState, size: number): boolean => {
      if (current === state) {
        if (!isMarked(state)) return false;
        fire([id], state);
        return true;
      }
      marksMade.current++;
      const entry: UndoEntry = { id, from: current, to: state, size };
      stack.current.push(entry);
      if (stack.current.length > UNDO_LIMIT) stack.current.shift();
      overrides.current.set(id, state);
      move(current, state, size);
      if (isMarked(state)) fire([id], state);
      queueWrite(id, state, () => {
        // A later mark or undo of this photo has the last word.
        if (overrides.current.get(id) !== state) return;
        const at = stack.current.lastIndexOf(entry);
        if (at >= 0) stack.current.splice(at, 1);
        overrides.current.set(id, current);
        move(state, current, size);
        setJustCompleted(false);
        setFailure({ id, state, previous: current, size });
        bump();
      });
      bump();
      return true;
    },
    [fire, move, queueWrite, setFailure],
  );

  const mark = useCallback(
    (photo: CullPhoto, state: CullState): boolean => {
      if (!enabled) return false;
      return markFrom(photo.id, stateOf(photo), state, sizeOf(photo));
    },
    [enabled, markFrom, stateOf],
  );
  const clear = useCallback((photo: CullPhoto) => mark(photo, "unreviewed"), [mark]);

  const undo = useCallback((): number | null => {
    const entry = stack.current.pop();
    if (!entry) return null;
    overrides.current.set(entry.id, entry.from);
    move(entry.to, entry.from, entry.size);
    setJustCompleted(false);
    queueWrite(entry.id, entry.from, () => {
      if (overrides.current.get(entry.id) !== entry.from) return;
      overrides.current.set(entry.id, entry.to);
      move(entry.from, entry.to, entry.size);
      setFailure({ id: entry.id, state: entry.from, previous: entry.to, size: entry.size });
      bump();
    });
    bump();
    return entry.id;
  }, [move, queueWrite, setFailure]);

  const retry = useCallback(() => {
    const f = failureRef.current;
    setFailure(null);
    if (f) markFrom(f.id, f.previous, f.state, f.size);
  }, [markFrom, setFailure]);
  const dismissError = useCallback(() => setFailure(null), [setFailure]);

  return { counts, canUndo, justCompleted, failure, pulse, stateOf, mark, clear, undo, retry, dismissError };
}

export type CullSession = ReturnType<typeof useCullSession>;
