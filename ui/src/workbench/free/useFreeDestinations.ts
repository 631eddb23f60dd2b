// The board's state beside the photos: destination folders, the selection, the
// drag, the preflight of the hovered target, the pending drop of a number key,
// the move queue and the undo of the last move.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { onPlanUndone } from "../../ui/modalStack";
import { buildMoveRequest } from "../../organize/requests";
import {
  buildTargets,
  makeTarget,
  pathsToInspect,
  putFirst,
  sessionMovedCount,
  summaryShort,
  uniqueIds,
  unavailableReason,
  type FolderChild,
  type FreeTarget,
  type MovePlan,
} from "./model";
import { failureText, useMoveQueue, type ExecutedMove } from "./useMoveQueue";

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

const PREFLIGHT_WAIT_MS = 130;

export function useFreeDestinations({ source, refreshKey, sessionId, onExecuted, onUndone, onError }: FreeDestinationsOptions) {
  const latest = useRef({ onExecuted, onUndone, onError, source });
  latest.current = { onExecuted, onUndone, onError, source };
  const sourcePath = source && source.kind === "subtree" ? source.path : null;
  const sourceId = source?.id ?? null;

  // --- targets
  const [targets, setTargets] = useState<FreeTarget[]>([]);
  const [targetsLoading, setTargetsLoading] = useState(false);
  const [targetsError, setTargetsError] = useState<string | null>(null);
  const targetsRequest = useRef(0);
  useEffect(() => {
    const n = ++targetsRequest.current;
    const current = () => n === targetsRequest.current;
    setTargetsLoading(true);
    setTargetsError(null);
    (async () => {
      try {
        const listed = await api.destinationsList();
        let children: FolderChild[] = [];
        if (sourcePath) {
          try {
            children = await api.destinationsBrowse(sourcePath, true);
          } catch {
            children = [];
          }
        }
        const paths = pathsToInspect(children, listed);
        const inspected = paths.length > 0 ? await api.destinationsInspect(paths) : [];
        if (!current()) return;
        setTargets(buildTargets(children, listed, paths, inspected));
      } catch (e) {
        if (!current()) return;
        setTargets([]);
        setTargetsError(failureText(e));
      } finally {
        if (current()) setTargetsLoading(false);
      }
    })();
  }, [sourceId, sourcePath, refreshKey]);

  // --- selection
  const [selection, setSelection] = useState<ReadonlySet<number>>(() => new Set());
  const [activeId, setActiveId] = useState<number | null>(null);
  const toggle = useCallback((id: number) => {
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);
  const selectOnly = useCallback((id: number) => setSelection(new Set([id])), []);
  const selectMany = useCallback((ids: number[], additive = false) => {
    setSelection((s) => new Set([...(additive ? s : []), ...uniqueIds(ids)]));
  }, []);
  const clearSelection = useCallback(() => setSelection(new Set()), []);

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

  // --- preflight
  const [preflight, setPreflight] = useState<{ path: string; plan: MovePlan } | null>(null);
  const [preflightLoading, setPreflightLoading] = useState(false);
  const [preflightError, setPreflightError] = useState<string | null>(null);
  const preflightRequest = useRef(0);
  const voidPreflight = useCallback(() => {
    preflightRequest.current++;
    setPreflight(null);
    setPreflightLoading(false);
    setPreflightError(null);
  }, []);
  const photosUnderHover = dragIds ?? [...selection];
  const hoverKey = hoverPath !== null && !pending && photosUnderHover.length > 0 ? `${hoverPath}\n${photosUnderHover.join(",")}` : null;
  useEffect(() => {
    if (hoverKey === null || hoverPath === null) {
      voidPreflight();
      return;
    }
    const n = ++preflightRequest.current;
    const path = hoverPath;
    const ids = photosUnderHover;
    setPreflight(null);
    setPreflightError(null);
    setPreflightLoading(true);
    const timer = setTimeout(() => {
      api
        .planPreview(buildMoveRequest(ids, path))
        .then((plan) => {
          if (n !== preflightRequest.current) return;
          setPreflight({ path, plan });
          setPreflightLoading(false);
        })
        .catch((e) => {
          if (n !== preflightRequest.current) return;
          setPreflightError(failureText(e));
          setPreflightLoading(false);
        });
    }, PREFLIGHT_WAIT_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key carries the hovered path and the photos
  }, [hoverKey]);
  const hoverShort = hoverPath !== null && preflight?.path === hoverPath && summaryShort(preflight.plan.summary);
  const pendingShort = !!pending?.plan && summaryShort(pending.plan.summary);

  // --- undo state
  const [undoingPlanId, setUndoingPlanId] = useState<number | null>(null);
  const [undonePlanIds, setUndonePlanIds] = useState<ReadonlySet<number>>(() => new Set());
  const markPlanUndone = useCallback((planId: number) => {
    setUndonePlanIds((s) => (s.has(planId) ? s : new Set([...s, planId])));
  }, []);
  // A plan undone from the shell's toast or undo key is no longer the board's to undo.
  useEffect(() => onPlanUndone((id) => markPlanUndone(Number(id))), [markPlanUndone]);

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
    [voidPreflight],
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
  }, [sourceId, closePending, voidPreflight]);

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
  }, [closePending, enqueue]);
  const cancelPending = closePending;

  const addTarget = useCallback(async () => {
    try {
      const [path] = await api.pickDirectories();
      if (!path) return;
      const info = await api.destinationsPin(path);
      setTargets((ts) => putFirst(ts, makeTarget(info.path, info, null)));
    } catch (e) {
      latest.current.onError(failureText(e));
    }
  }, []);

  /** Creates a folder in the source's folder (or a picked one); true when made. */
  const createFolder = useCallback(async (name: string): Promise<boolean> => {
    const trimmed = name.trim();
    if (!trimmed) return false;
    try {
      const src = latest.current.source;
      let parent = src && src.kind === "subtree" ? src.path : null;
      if (!parent) [parent = null] = await api.pickDirectories();
      if (!parent) return false;
      const info = await api.foldersCreate(parent, trimmed);
      const asChild = src?.kind === "subtree" && src.path === parent;
      const target = makeTarget(info.path, info, asChild ? { path: info.path, name: trimmed } : null);
      setTargets((ts) => putFirst(ts, target));
      return true;
    } catch (e) {
      latest.current.onError(failureText(e));
      return false;
    }
  }, []);

  const lastDone = queue.lastDone;
  const undoState = useRef({ lastDone, undoingPlanId, undonePlanIds });
  undoState.current = { lastDone, undoingPlanId, undonePlanIds };
  const undoLast = useCallback(async () => {
    const { lastDone: job, undoingPlanId: busy, undonePlanIds: undone } = undoState.current;
    if (!job || job.planId === null || busy !== null || undone.has(job.planId)) return;
    const planId = job.planId;
    setUndoingPlanId(planId);
    try {
      const result = await api.planUndo(planId, () => {});
      if (result.failed > 0) {
        const message = result.failures?.[0]?.message;
        latest.current.onError(
          message
            ? translate("history.undoPartial", { done: result.done, failed: result.failed, message })
            : translate("history.undoPartialNoReason", { done: result.done, failed: result.failed }),
        );
      } else {
        markPlanUndone(planId);
        latest.current.onUndone(planId);
      }
    } catch (e) {
      latest.current.onError(failureText(e));
    } finally {
      setUndoingPlanId(null);
    }
  }, [markPlanUndone]);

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
