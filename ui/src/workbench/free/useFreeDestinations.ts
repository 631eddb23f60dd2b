// The board's state beside the photos: destination folders, the selection, the
// drag, the preflight of the hovered target, the pending drop of a number key,
// the move queue and the undo of the last move.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { buildMoveRequest } from "../../organize/requests";
import { sessionMovedCount, summaryShort, uniqueIds, unavailableReason, type FreeTarget, type MovePlan } from "./model";
import { failureText, useMoveQueue, type ExecutedMove } from "./useMoveQueue";
import { useBoardSelection, useDestinationTargets, useHoverPreflight, usePlanUndo } from "./boardHooks";

/** What the board needs of the workbench's active source. */
export type BoardSource = { id: string; kind: string; path: string | null };

export type PendingDrop = {
  ids: number[];
  target: FreeTarget;
  plan: MovePlan | null;
  loading: boolean;
  error: string | null;
};

export type FreeDestinationsOptions = {
  source: BoardSource | null;
  refreshKey: number;
  sessionId: string | null;
  onExecuted: (move: ExecutedMove) => void;
  onUndone: (planId: number) => void;
  onError: (message: string) => void;
};

export function useFreeDestinations({ source, refreshKey, sessionId, onExecuted, onUndone, onError }: FreeDestinationsOptions) {
  const latest = useRef({ onExecuted, onUndone, onError, source });
  latest.current = { onExecuted, onUndone, onError, source };
  const sourcePath = source && source.kind === "subtree" ? source.path : null;
  const sourceId = source?.id ?? null;

  const { targets, targetsLoading, targetsError, addTarget, createFolder } = useDestinationTargets(
    sourceId,
    sourcePath,
    refreshKey,
    latest,
  );
  const { selection, setSelection, activeId, setActiveId, toggle, selectOnly, selectMany, clearSelection } =
    useBoardSelection();

  // --- drag and hover
  const [dragIds, setDragIds] = useState<number[] | null>(null);
  const [hoverPath, setHoverPath] = useState<string | null>(null);

  // --- pending drop
  const [pending, setPending] = useState<PendingDrop | null>(null);
  const pendingRequest = useRef(0);
  const closePending = useCallback(() => {
    pendingRequest.current++;
    setPending(null);
  }, []);

  const photosUnderHover = dragIds ?? [...selection];
  const hoverKey = hoverPath !== null && !pending && photosUnderHover.length > 0 ? `${hoverPath}\n${photosUnderHover.join(",")}` : null;
  const { preflight, preflightLoading, preflightError, voidPreflight } = useHoverPreflight(hoverKey, hoverPath, photosUnderHover);
  const hoverShort = hoverPath !== null && preflight?.path === hoverPath && summaryShort(preflight.plan.summary);
  const pendingShort = !!pending?.plan && summaryShort(pending.plan.summary);

  // --- the queue
  const activeRef = useRef(activeId);
  activeRef.current = activeId;
  const executed = useCallback(
    (move: ExecutedMove) => {
      setHoverPath(null);
      voidPreflight();
      const moved = new Set(move.ids);
      setSelection((s) => new Set([...s].filter((id) => !moved.has(id))));
      if (activeRef.current !== null && moved.has(activeRef.current)) setActiveId(null);
      latest.current.onExecuted(move);
    },
    [voidPreflight, setSelection, setActiveId],
  );
  const queue = useMoveQueue(
    sessionId,
    executed,
    useCallback((message: string) => latest.current.onError(message), []),
  );
  const { enqueue } = queue;
  const movingRef = useRef(queue.movingIds);
  movingRef.current = queue.movingIds;

  // --- a new source starts clean
  useEffect(() => {
    setSelection(new Set());
    setActiveId(null);
    setDragIds(null);
    setHoverPath(null);
    closePending();
    voidPreflight();
  }, [sourceId, closePending, voidPreflight, setSelection, setActiveId]);

  const beginDrag = useCallback(
    (ids: number[]) => {
      closePending();
      setDragIds(uniqueIds(ids));
    },
    [closePending],
  );
  const endDrag = useCallback(() => {
    setDragIds(null);
    setHoverPath(null);
    voidPreflight();
  }, [voidPreflight]);

  const preflightRef = useRef({ preflight, hoverShort });
  preflightRef.current = { preflight, hoverShort };

  /** Queues a move of `ids` to `target`; null when refused. */
  const drop = useCallback(
    (ids: number[], target: FreeTarget): string | null => {
      if (ids.length === 0 || unavailableReason(target)) return null;
      const p = preflightRef.current;
      if (p.preflight?.path === target.path && summaryShort(p.preflight.plan.summary)) return null;
      const job = enqueue(ids, { path: target.path, name: target.name });
      if (job) {
        setHoverPath(null);
        setDragIds(null);
        voidPreflight();
      }
      return job;
    },
    [enqueue, voidPreflight],
  );

  const requestDrop = useCallback(
    (ids: Iterable<number>, target: FreeTarget) => {
      const moving = movingRef.current;
      const free = uniqueIds(ids).filter((id) => !moving.has(id));
      if (free.length === 0 || unavailableReason(target)) return;
      setDragIds(null);
      setHoverPath(null);
      voidPreflight();
      const n = ++pendingRequest.current;
      setPending({ ids: free, target, plan: null, loading: true, error: null });
      api
        .planPreview(buildMoveRequest(free, target.path))
        .then((plan) => {
          if (n !== pendingRequest.current) return;
          setPending((p) => (p && p.target.path === target.path ? { ...p, plan, loading: false } : p));
        })
        .catch((e) => {
          if (n !== pendingRequest.current) return;
          setPending((p) => (p ? { ...p, loading: false, error: failureText(e) } : p));
        });
    },
    [voidPreflight],
  );

  const pendingRef = useRef({ pending, pendingShort });
  pendingRef.current = { pending, pendingShort };
  const confirmPending = useCallback(() => {
    const { pending: p, pendingShort: short } = pendingRef.current;
    if (!p || p.loading || p.error || short) return;
    const moving = movingRef.current;
    const ids = p.ids.filter((id) => !moving.has(id));
    if (ids.length === 0) {
      closePending();
      latest.current.onError(translate("workbench.free.someMoving"));
      return;
    }
    closePending();
    enqueue(ids, { path: p.target.path, name: p.target.name });
    const queued = new Set(ids);
    setSelection((s) => new Set([...s].filter((id) => !queued.has(id))));
  }, [closePending, enqueue, setSelection]);
  const cancelPending = closePending;

  const { undoingPlanId, undonePlanIds, markPlanUndone, undoLast } = usePlanUndo(queue.lastDone, latest);

  const sessionMoved = useMemo(() => sessionMovedCount(queue.jobs, undonePlanIds), [queue.jobs, undonePlanIds]);

  return {
    targets,
    targetsLoading,
    targetsError,
    selection,
    activeId,
    setActiveId,
    toggle,
    selectOnly,
    selectMany,
    clearSelection,
    dragIds,
    beginDrag,
    endDrag,
    hoverPath,
    setHoverPath,
    preflight: preflight?.plan ?? null,
    preflightPath: preflight?.path ?? null,
    preflightLoading,
    preflightError,
    hoverShort,
    pending,
    pendingShort,
    requestDrop,
    confirmPending,
    cancelPending,
    drop,
    addTarget,
    createFolder,
    queue,
    sessionMoved,
    undoingPlanId,
    undonePlanIds,
    markPlanUndone,
    undoLast,
  };
}

export type FreeBoardState = ReturnType<typeof useFreeDestinations>;
