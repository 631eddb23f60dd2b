// The parts of the board's state that stand on their own: the destination
// folders, the selection, the preflight of the hovered target and the undo of
// the last move.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { onPlanUndone } from "../../ui/modalStack";
import { buildMoveRequest } from "../../organize/requests";
import {
  buildTargets,
  makeTarget,
  pathsToInspect,
  putFirst,
  uniqueIds,
  type FolderChild,
  type FreeTarget,
  type MovePlan,
} from "./model";
import { failureText, type ExecutedMove } from "./useMoveQueue";
import type { BoardSource } from "./useFreeDestinations";
import { refusalWords } from "../../ipc/refusalWords";

/** The callers' latest callbacks and source, read when an answer comes in. */
export type BoardLatest = RefObject<{
  onExecuted: (move: ExecutedMove) => void;
  onUndone: (planId: number) => void;
  onError: (message: string) => void;
  source: BoardSource | null;
}>;

const PREFLIGHT_WAIT_MS = 130;

/** The destination folders: pinned ones and the source folder's children, plus the ones added here. */
export function useDestinationTargets(sourceId: string | null, sourcePath: string | null, refreshKey: number, latest: BoardLatest) {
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

const addTarget = useCallback(async () => {
  try {
    const [path] = await api.pickDirectories();
    if (!path) return;
    const info = await api.destinationsPin(path);
    setTargets((ts) => putFirst(ts, makeTarget(info.path, info, null)));
  } catch (e) {
    latest.current.onError(failureText(e));
  }
}, [latest]);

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
}, [latest]);

  return { targets, targetsLoading, targetsError, addTarget, createFolder };
}

export function useBoardSelection() {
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
  return { selection, setSelection, activeId, setActiveId, toggle, selectOnly, selectMany, clearSelection };
}

/**
 * What a move of the photos under the pointer to the hovered folder would do,
 * asked a moment after the pointer settles; `voidPreflight` forgets it.
 */
export function useHoverPreflight(hoverKey: string | null, hoverPath: string | null, photosUnderHover: number[]) {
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
  return { preflight, preflightLoading, preflightError, voidPreflight };
}

/** Undo of the board's last move, and the plans already undone (here or from the shell). */
export function usePlanUndo(lastDone: { planId: number | null } | null, latest: BoardLatest) {
const [undoingPlanId, setUndoingPlanId] = useState<number | null>(null);
const [undonePlanIds, setUndonePlanIds] = useState<ReadonlySet<number>>(() => new Set());
const markPlanUndone = useCallback((planId: number) => {
  setUndonePlanIds((s) => (s.has(planId) ? s : new Set([...s, planId])));
}, []);
// A plan undone from the shell's toast or undo key is no longer the board's to undo.
useEffect(() => onPlanUndone((id) => markPlanUndone(Number(id))), [markPlanUndone]);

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
      const message = refusalWords(result.failures?.[0]);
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
}, [markPlanUndone, latest]);
  return { undoingPlanId, undonePlanIds, markPlanUndone, undoLast };
}
