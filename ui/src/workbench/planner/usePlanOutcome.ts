// The planner's sources and the outcome of its plan: adding and removing
// sources, the confirmation, the execution with its progress, and the result.
import { useCallback, useRef, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { withoutCovered } from "../sources";
import type { Plan, PlanProgress, PlanRequest, WorkbenchSource } from "../types";
import { failure, useLiveState } from "./plannerData";
import { planDestinationRoots } from "./previewModel";
import type { PlannerOptions, PlannerResult, PlanUndoCounts } from "./usePlanner";

/** The active source when it is still one of `sources`. */
function keptActive(active: string | null, sources: readonly WorkbenchSource[]): string | null {
  return active !== null && sources.some((s) => s.id === active) ? active : null;
}

/** The session's sources and the active one; a change of them clears the outcome. */
export function usePlannerSources(
  initialSources: WorkbenchSource[],
  clearOutcome: () => void,
  setPreviewError: (error: string | null) => void,
) {
  const [sources, setSources, sourcesLive] = useLiveState<WorkbenchSource[]>(initialSources);
  const [activeSourceId, setActiveSourceId] = useState<string | null>(initialSources[0]?.id ?? null);
  const addSources = useCallback(
    (added: WorkbenchSource[]) => {
      setSources((old) => {
        const have = new Set(old.map((s) => s.id));
        const fresh: WorkbenchSource[] = [];
        for (const s of added) {
          if (have.has(s.id)) continue;
          have.add(s.id);
          fresh.push(s);
        }
        if (fresh.length === 0) return old;
        const next = withoutCovered([...old, ...fresh]);
        setActiveSourceId((active) => keptActive(active, next) ?? fresh.find((s) => next.includes(s))?.id ?? next[0]?.id ?? null);
        return next;
      });
      clearOutcome();
      setPreviewError(null);
    },
    [clearOutcome, setSources, setPreviewError],
  );
  const removeSource = useCallback(
    (id: string) => {
      setSources((old) => {
        const next = old.filter((s) => s.id !== id);
        setActiveSourceId((active) => (active === id ? (next[0]?.id ?? null) : active));
        return next;
      });
      clearOutcome();
    },
    [clearOutcome, setSources],
  );
  const selectSource = useCallback((id: string) => setActiveSourceId(id), []);
  const setSourceChildren = useCallback(
    (id: string, includeChildren: boolean) => {
      setSources((old) => {
        const next = withoutCovered(old.map((s) => (s.id === id && s.kind === "subtree" ? { ...s, includeChildren } : s)));
        setActiveSourceId((active) => keptActive(active, next) ?? id);
        return next;
      });
      clearOutcome();
    },
    [clearOutcome, setSources],
  );
  return { sources, setSources, sourcesLive, activeSourceId, setActiveSourceId, addSources, removeSource, selectSource, setSourceChildren };
}

/** The confirmation, the run and the result of a plan, without the run itself. */
export function usePlanOutcome(setPreviewError: (error: string | null) => void) {
  const [confirming, setConfirmingState] = useState(false);
  const confirmedRequest = useRef<string | null>(null);
  const [executing, setExecuting] = useState(false);
  const executingRef = useRef(false);
  const [progress, setProgress] = useState<PlanProgress | null>(null);
  const [result, setResult] = useState<PlannerResult | null>(null);

  const clearOutcome = useCallback(() => {
    setResult(null);
    setConfirmingState(false);
    confirmedRequest.current = null;
  }, []);
  const setConfirming = useCallback((open: boolean) => {
    setConfirmingState(open);
    if (!open) confirmedRequest.current = null;
  }, []);
  const stop = useCallback(() => {
    if (!executingRef.current) return;
    api.planCancel().catch(() => {});
  }, []);

  const markUndone = useCallback((planId: number, undo?: PlanUndoCounts | null) => {
    setResult((r) => (r && Number(r.plan.id) === Number(planId) ? { ...r, undone: true, undo: undo ?? r.undo ?? null } : r));
  }, []);
  const clearResult = useCallback(() => {
    setResult(null);
    setConfirmingState(false);
    confirmedRequest.current = null;
    setPreviewError(null);
  }, [setPreviewError]);

  return {
    confirming,
    setConfirmingState,
    confirmedRequest,
    executing,
    setExecuting,
    executingRef,
    progress,
    setProgress,
    result,
    setResult,
    clearOutcome,
    setConfirming,
    stop,
    markUndone,
    clearResult,
  };
}

export type PlanOutcome = ReturnType<typeof usePlanOutcome>;

export type PlanRunInput = {
  outcome: PlanOutcome;
  liveRequest: () => PlanRequest | null;
  sessionId: string;
  canConfirm: boolean;
  requestText: string | null;
  optionsRef: RefObject<PlannerOptions>;
};

/** Confirming the plan as previewed, and running the recipe as set now; a
 * recipe changed since its confirmation is not run. */
export function usePlanRun({ outcome, liveRequest, sessionId, canConfirm, requestText, optionsRef }: PlanRunInput) {
  const { confirmedRequest, setConfirmingState, executingRef, setExecuting, setProgress, setResult } = outcome;
  const requestConfirm = useCallback(() => {
    if (!canConfirm || !requestText) return;
    confirmedRequest.current = requestText;
    setConfirmingState(true);
  }, [canConfirm, requestText, confirmedRequest, setConfirmingState]);
  const sessionRef = useRef(sessionId);
  sessionRef.current = sessionId;
  const execute = useCallback(async () => {
    const req = liveRequest();
    if (!req || executingRef.current) return;
    const text = JSON.stringify(req);
    if (confirmedRequest.current !== null && confirmedRequest.current !== text) {
      confirmedRequest.current = null;
      setConfirmingState(false);
      optionsRef.current.onError(translate("workbench.confirmStale"));
      return;
    }
    confirmedRequest.current = null;
    setConfirmingState(false);
    executingRef.current = true;
    setExecuting(true);
    setProgress(null);
    const started = performance.now();
    try {
      const created = await api.planCreate(req, sessionRef.current);
      const confirmed = (await api.planConfirm(created.id)) ?? created;
      const plan: Plan = { ...created, ...confirmed, items: created.items ?? confirmed.items, summary: created.summary ?? confirmed.summary };
      const report = await api.planExecute<PlanProgress>(plan.id, (message) => setProgress(message));
      const roots = planDestinationRoots(plan);
      const outcome: PlannerResult = {
        plan,
        report,
        elapsedMs: Math.max(0, performance.now() - started),
        destinationPaths: roots,
        undone: false,
      };
      setResult(outcome);
      optionsRef.current.onExecuted({
        planId: plan.id,
        kind: req.kind,
        count: report.done ?? 0,
        failed: report.failed ?? 0,
        size: plan.summary?.bytes ?? 0,
        destinationPaths: roots,
        result: outcome,
      });
    } catch (e) {
      optionsRef.current.onError(failure(e));
    } finally {
      executingRef.current = false;
      setExecuting(false);
      setProgress(null);
    }
  }, [liveRequest, optionsRef, confirmedRequest, setConfirmingState, executingRef, setExecuting, setProgress, setResult]);
  return { requestConfirm, execute };
}
