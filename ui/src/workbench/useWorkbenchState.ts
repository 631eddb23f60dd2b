// The workbench's state beside the planner: the history of plans and their
// undo, the recent folders, adding folders (picked or dropped from outside)
// and the Escape key.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { AssetSummary } from "../browse/types";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { onFileDrop } from "../ipc/client";
import { isUndoKey } from "../shortcuts/shortcuts";
import { notifyPlanUndone, onPlanUndone } from "../ui/modalStack";
import {
  assetListSource,
  folderSource,
  lastPathSegment,
  readRecentFolders,
  rememberRecentFolder,
  rootForPath,
  type RecentFolder,
} from "./sources";
import type { ExecutedPlanReport, PlanProgress, RecentPlan, WorkbenchMode, WorkbenchSource } from "./types";
import type { SourceRoot } from "./WorkbenchSourcesPanel";
import type { WorkbenchProps } from "./Workbench";
import type { Planner, PlanUndoCounts } from "./planner/usePlanner";
import type { QuickStart } from "./WorkbenchStart";
import { failureText as failure } from "../shared/failureText";
import { refusalWords } from "../ipc/refusalWords";

export const HISTORY_LIMIT = 60;

/** How far an undo that runs is. */
export type UndoProgress = { done: number; total: number };

export { failureText as failure } from "../shared/failureText";

function typing(target: EventTarget | null): HTMLElement | null {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return null;
  return el.closest("input,textarea,select,[contenteditable=''],[contenteditable='true']") as HTMLElement | null;
}

export type FreeViewer = { list: AssetSummary[]; index: number; selectedIds: number[] };

/** The recent plans of the history panel, loaded at once and on demand. */
export function useHistoryRows() {
  const [historyRows, setHistoryRows] = useState<RecentPlan[]>([]);
  const loadHistory = useCallback(() => {
    api
      .plansRecent(HISTORY_LIMIT)
      .then((rows) => {
        if (Array.isArray(rows)) setHistoryRows(rows);
      })
      .catch(() => {});
  }, []);
  useEffect(() => loadHistory(), [loadHistory]);
  return { historyRows, loadHistory };
}

/** The folders used lately, those the workbench opened with among them. */
export function useRecentFolders(initialSources: WorkbenchSource[]) {
  const [recent, setRecent] = useState<RecentFolder[]>(() => readRecentFolders());
  const remember = useCallback((path: string, name: string) => setRecent(rememberRecentFolder({ path, name })), []);
  useEffect(() => {
    for (const s of initialSources) if (s.kind === "subtree" && s.path) remember(s.path, s.label);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the sources the workbench opened with
  }, []);
  return { recent, remember };
}

export type FolderAddingInput = {
  propsRef: RefObject<WorkbenchProps>;
  addSources: (sources: WorkbenchSource[]) => void;
  remember: (path: string, name: string) => void;
  reportError: (message: string) => void;
};

/** Folders added as sources: picked, dropped from outside or the gallery's photos. */
export function useFolderAdding({ propsRef, addSources, remember, reportError }: FolderAddingInput) {
  const [adding, setAdding] = useState(false);
  const addFolderPaths = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return;
      setAdding(true);
      const collected: WorkbenchSource[] = [];
      try {
        for (const path of paths) {
          let root: SourceRoot | null = rootForPath(propsRef.current.roots, path);
          if (!root) {
            try {
              root = await propsRef.current.ensureRoot(path);
            } catch {
              root = null;
            }
          }
          if (root) {
            const name = lastPathSegment(path);
            collected.push(folderSource(root.id, path, name, null));
            remember(path, name);
          } else reportError(translate("workbench.folderUnavailable", { path }));
        }
      } finally {
        if (collected.length > 0) addSources(collected);
        setAdding(false);
      }
    },
    [propsRef, addSources, remember, reportError],
  );
  const pickFolders = useCallback(async () => {
    let picked: string[];
    try {
      picked = await api.pickDirectories();
    } catch (e) {
      reportError(failure(e));
      return;
    }
    await addFolderPaths(picked);
  }, [addFolderPaths, reportError]);
  const pickAssets = useCallback(() => {
    const { galleryIds, galleryDestination } = propsRef.current;
    if (galleryIds.length > 0) addSources([assetListSource(galleryIds, galleryDestination)]);
  }, [propsRef, addSources]);

  // Folders dropped from outside.
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    onFileDrop((event) => {
      if (event.kind === "enter") setDragging(true);
      else {
        setDragging(false);
        if (event.kind === "drop") void addFolderPaths(event.paths ?? []);
      }
    }).then(
      (unsubscribe) => (live ? (stop = unsubscribe) : unsubscribe()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [addFolderPaths]);
  return { adding, addFolderPaths, pickFolders, pickAssets, dragging };
}

export type WorkbenchUndoInput = {
  propsRef: RefObject<WorkbenchProps>;
  historyRows: RecentPlan[];
  loadHistory: () => void;
  markUndone: (planId: number, undo?: PlanUndoCounts | null) => void;
  reportError: (message: string) => void;
  setBanner: (message: string | null) => void;
};

/** Undoing a plan or a whole session, and the plans undone by now. */
export function useWorkbenchUndo({ propsRef, historyRows, loadHistory, markUndone, reportError, setBanner }: WorkbenchUndoInput) {
  const [undoing, setUndoing] = useState<string | null>(null);
  // How far the running undo is: its plan's files done of all (a session's
  // plans each count from the start).
  const [undoProgress, setUndoProgress] = useState<UndoProgress | null>(null);
  const onUndoProgress = useCallback((m: PlanProgress | null | undefined) => {
    if (m) setUndoProgress({ done: m.done ?? 0, total: m.total ?? 0 });
  }, []);
  const undoingRef = useRef(false);
  const [undonePlanIds, setUndonePlanIds] = useState<number[]>([]);
  const markPlanUndone = useCallback(
    (planId: number, undo?: PlanUndoCounts | null) => {
      markUndone(planId, undo);
      setUndonePlanIds((ids) => (ids.includes(planId) ? ids : [...ids, planId]));
    },
    [markUndone],
  );
  // Plans undone here are announced to the shell (its undo must not offer them
  // again); the announcement comes back to this workbench's own listener, which
  // has nothing left to do for them.
  const announced = useRef(new Set<number>());
  const announceUndone = useCallback((planId: number) => {
    announced.current.add(planId);
    notifyPlanUndone(String(planId));
  }, []);
  const undoPlan = useCallback(
    async (planId: number) => {
      if (undoingRef.current) return;
      undoingRef.current = true;
      setUndoing(`plan:${planId}`);
      setUndoProgress(null);
      try {
        const r = await api.planUndo(planId, onUndoProgress);
        loadHistory();
        propsRef.current.onRefresh();
        const done = r?.done ?? 0;
        const failed = r?.failed ?? 0;
        if (failed > 0) {
          const message = refusalWords(r?.failures?.find((f) => f?.message));
          setBanner(
            message
              ? translate("history.undoPartial", { done, failed, message })
              : translate("history.undoPartialNoReason", { done, failed }),
          );
        } else {
          markPlanUndone(planId, { done, failed, foldersRemoved: r?.foldersRemoved ?? 0, foldersLeft: r?.foldersLeft ?? 0 });
          announceUndone(planId);
        }
      } catch (e) {
        reportError(failure(e));
      } finally {
        undoingRef.current = false;
        setUndoing(null);
        setUndoProgress(null);
      }
    },
    [loadHistory, markPlanUndone, announceUndone, reportError, propsRef, setBanner, onUndoProgress],
  );
  const historyRef = useRef(historyRows);
  historyRef.current = historyRows;
  const undoSession = useCallback(
    async (sessionId: string) => {
      if (undoingRef.current) return;
      undoingRef.current = true;
      setUndoing(`session:${sessionId}`);
      setUndoProgress(null);
      try {
        const r = await api.plansUndoSession(sessionId, onUndoProgress);
        const undone = r?.undone ?? 0;
        if (r?.error) reportError(translate("workbench.sessionUndoPartial", { undone, remaining: r?.remaining ?? 0 }));
        else if (undone > 0) setBanner(translate("workbench.sessionUndone", { count: undone }));
        const executed = historyRef.current.filter((row) => row.sessionId === sessionId && row.status === "executed");
        for (const row of executed.slice(0, undone)) {
          markPlanUndone(row.id);
          announceUndone(row.id);
        }
        loadHistory();
        propsRef.current.onRefresh();
      } catch (e) {
        reportError(failure(e));
      } finally {
        undoingRef.current = false;
        setUndoing(null);
        setUndoProgress(null);
      }
    },
    [loadHistory, markPlanUndone, announceUndone, reportError, propsRef, setBanner, onUndoProgress],
  );
  // Plans undone from the shell's toast or undo key.
  useEffect(
    () =>
      onPlanUndone((planId) => {
        const id = Number(planId);
        if (announced.current.delete(id)) return;
        if (Number.isFinite(id)) markPlanUndone(id);
        loadHistory();
      }),
    [markPlanUndone, loadHistory],
  );
  return { undoing, undoProgress, undonePlanIds, markPlanUndone, announceUndone, undoPlan, undoSession };
}

export type EscapeState = {
  freeViewer: FreeViewer | null;
  confirming: boolean;
  dedupeConfirmOpen: boolean;
  mode: WorkbenchMode;
};

/** Escape steps back one thing at a time: the free board's pending drop, a
 * field's focus, the confirmation, then the workbench itself. */
export function useWorkbenchEscape(
  state: EscapeState,
  freeEscape: RefObject<(() => boolean) | null>,
  setConfirming: (open: boolean) => void,
  propsRef: RefObject<WorkbenchProps>,
) {
  const keyState = useRef(state);
  keyState.current = state;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // ⌘Z that no board took is nobody's: left alone, the web view would undo
      // the last edit of a text field out of sight (the preview's search, say).
      if (isUndoKey(e) && !e.defaultPrevented && !typing(e.target)) {
        e.preventDefault();
        return;
      }
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const s = keyState.current;
      if (s.freeViewer) return;
      if (s.mode === "free" && freeEscape.current?.()) {
        e.preventDefault();
        return;
      }
      const field = typing(e.target) ?? typing(document.activeElement);
      if (field) {
        field.blur();
        e.preventDefault();
        return;
      }
      if (s.confirming) {
        setConfirming(false);
        e.preventDefault();
        return;
      }
      if (s.mode === "dedupe" && s.dedupeConfirmOpen) return;
      e.preventDefault();
      propsRef.current.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [setConfirming, freeEscape, propsRef]);
}

export type FreeModeInput = {
  propsRef: RefObject<WorkbenchProps>;
  rows: AssetSummary[];
  loadHistory: () => void;
  markPlanUndone: (planId: number) => void;
  announceUndone: (planId: number) => void;
};

/** What the workbench keeps for the free board: its viewer, the strip its bar
 * goes into, its Escape step and what its moves and undos report. */
export function useFreeMode({ propsRef, rows, loadHistory, markPlanUndone, announceUndone }: FreeModeInput) {
  const [freeViewer, setFreeViewer] = useState<FreeViewer | null>(null);
  const openFreeViewer = useCallback(
    (index: number, selectedIds: number[]) => {
      const list = rows;
      if (list.length === 0) return;
      setFreeViewer({ list: list.slice(), index: Math.min(Math.max(0, index), list.length - 1), selectedIds });
    },
    [rows],
  );
  useEffect(() => {
    if (freeViewer && rows.length === 0) setFreeViewer(null);
  }, [freeViewer, rows.length]);
  const [barSlot, setBarSlot] = useState<HTMLDivElement | null>(null);
  const freeEscape = useRef<(() => boolean) | null>(null);
  const bindEscape = useCallback((handler: (() => boolean) | null) => {
    freeEscape.current = handler;
  }, []);
  const onFreeExecuted = useCallback(
    (report: ExecutedPlanReport) => {
      loadHistory();
      propsRef.current.onExecuted(report);
      propsRef.current.onRefresh();
    },
    [loadHistory, propsRef],
  );
  const onFreeUndone = useCallback(
    (planId: number) => {
      markPlanUndone(planId);
      announceUndone(planId);
      loadHistory();
      propsRef.current.onRefresh();
    },
    [markPlanUndone, announceUndone, loadHistory, propsRef],
  );
  return { freeViewer, setFreeViewer, openFreeViewer, barSlot, setBarSlot, freeEscape, bindEscape, onFreeExecuted, onFreeUndone };
}

/** Switching modes closes the history and forgets the duplicates' open
 * confirmation; a quick start also picks its folders. */
export function useModeSwitch(planner: Planner, setHistoryOpen: (open: boolean) => void, pickFolders: () => Promise<void>) {
  const [dedupeConfirmOpen, setDedupeConfirmOpen] = useState(false);
  const { setMode, setPresetId, setDestinationMode } = planner;
  const switchMode = useCallback(
    (next: WorkbenchMode) => {
      setMode(next);
      setHistoryOpen(false);
      setDedupeConfirmOpen(false);
    },
    [setMode, setHistoryOpen],
  );
  const quickStart = useCallback(
    (kind: QuickStart) => {
      if (kind === "free") switchMode("free");
      else {
        switchMode("rule");
        if (kind === "byDate") setPresetId("year_month_day");
        else setDestinationMode("custom");
      }
      void pickFolders();
    },
    [switchMode, setPresetId, setDestinationMode, pickFolders],
  );
  return { dedupeConfirmOpen, setDedupeConfirmOpen, switchMode, quickStart };
}
