// The state and flow of the workbench's by-date and rename modes: the
// session's sources, the recipe, the ids and profile of the sources, the live
// preview, the confirmation, the execution and its result.
import { useCallback, useMemo, useRef, useState } from "react";
import { api } from "../../ipc/api";
import {
  buildPlanRequest,
  buildRenameRequest,
  presetById,
  presetHasFolders,
  sourceDestination,
} from "../../organize/requests";
import { newSessionId } from "../sources";
import type {
  Plan,
  PlanKind,
  PlanRequest,
  PlanRunResult,
  WorkbenchMode,
  WorkbenchSource,
} from "../types";
import { issueRows, isBlocked } from "./previewModel";
import {
  useDestinationInfos,
  useLiveState,
  useOrganizeProfile,
  usePlanPreview,
  useRenameTemplate,
  useSourceIds,
} from "./plannerData";
import { usePlanOutcome, usePlannerSources, usePlanRun } from "./usePlanOutcome";


export type PlannerResult = {
  plan: Plan;
  report: PlanRunResult;
  elapsedMs: number;
  destinationPaths: string[];
  undone: boolean;
  /** What the undo reported (items put back, items that failed), when this page ran it. */
  undo?: PlanUndoCounts | null;
};

export type PlanUndoCounts = { done: number; failed: number; foldersRemoved?: number; foldersLeft?: number };

export type PlannerExecuted = {
  planId: number;
  kind: PlanKind;
  count: number;
  failed: number;
  size: number;
  destinationPaths: string[];
  result: PlannerResult;
};

export type PlannerOptions = {
  initialMode: WorkbenchMode;
  initialSources: WorkbenchSource[];
  refreshKey: number;
  onExecuted: (executed: PlannerExecuted) => void;
  /** The workbench's error path (banner and toast). */
  onError: (message: string) => void;
};


/** Destination paths of the recipe: the custom one, the one source's, or the
 * distinct ones of the sources that have one. */
export function destinationPathsOf(
  sources: readonly WorkbenchSource[],
  destinationMode: "custom" | "inPlace",
  customDestination: string | null,
): string[] {
  if (destinationMode === "custom") return customDestination ? [customDestination] : [];
  const out: string[] = [];
  for (const s of sources) {
    const d = sourceDestination(s);
    if (d && !out.includes(d)) out.push(d);
  }
  return out;
}


type RecipeInput = {
  mode: WorkbenchMode;
  sources: readonly WorkbenchSource[];
  idsBySource: ReadonlyMap<string, number[]>;
  template: string;
  skipUndated: boolean;
  kind: PlanKind;
  presetId: string;
  destinationMode: "custom" | "inPlace";
  customDestination: string | null;
  renameByName: boolean;
  unknownDate: "folder" | "stay";
};

export function requestOf(r: RecipeInput): PlanRequest | null {
  if (r.mode === "rename") return buildRenameRequest(r.sources, r.idsBySource, r.template, r.skipUndated);
  if (r.mode !== "rule") return null;
  return buildPlanRequest({
    sources: r.sources,
    idsBySource: r.idsBySource,
    kind: r.kind === "copy" ? "copy" : "move",
    presetId: r.presetId,
    destinationMode: r.destinationMode,
    customDestination: r.customDestination,
    template: r.renameByName ? r.template : null,
    unknownDate: r.unknownDate,
  });
}

export function usePlanner(options: PlannerOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const { refreshKey } = options;

  const [mode, setModeState, modeRef] = useLiveState<WorkbenchMode>(options.initialMode);
  const [sessionId, setSessionId] = useState<string>(() => newSessionId());

  const [presetId, setPresetId, presetRef] = useLiveState<string>("year_month_day");
  const [kind, setKindState, kindRef] = useLiveState<PlanKind>(options.initialMode === "rename" ? "rename" : "move");
  const [destinationMode, setDestinationModeState, destinationModeRef] = useLiveState<"custom" | "inPlace">("inPlace");
  const [customDestination, setCustomDestination, customRef] = useLiveState<string | null>(null);
  const [unknownDate, setUnknownDate, unknownRef] = useLiveState<"folder" | "stay">("folder");
  const [skipUndated, setSkipUndated, skipRef] = useLiveState(false);
  const [renameByName, setRenameByName, renameByNameRef] = useLiveState(false);


  const [preview, setPreview] = useState<Plan | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);

  const outcome = usePlanOutcome(setPreviewError);
  const { confirming, setConfirmingState, confirmedRequest, executing, progress, setProgress, result, setResult, clearOutcome } = outcome;

  // --- sources ----------------------------------------------------------------
  const { sources, setSources, sourcesLive, activeSourceId, setActiveSourceId, addSources, removeSource, selectSource, setSourceChildren } =
    usePlannerSources(options.initialSources, clearOutcome, setPreviewError);

  // --- the template and its setting ---------------------------------------------
  const { template, setTemplate, templateRef } = useRenameTemplate();

  // --- ids per source --------------------------------------------------------------
  const { idsBySource, setIdsBySource, idsRef, idsLoading, sourcesKey, sourcesRef } = useSourceIds(sources, setPreviewError);

  // --- profile --------------------------------------------------------------------
  const planning = mode === "rule" || mode === "rename";
  const { profile, setProfile } = useOrganizeProfile(planning, sourcesRef, sourcesKey, refreshKey, setPreviewError);

  // --- destinations ------------------------------------------------------------------
  const destinationPaths = useMemo(
    () => destinationPathsOf(sources, destinationMode, customDestination),
    [sources, destinationMode, customDestination],
  );
  const { destinationInfos, setDestinationInfos } = useDestinationInfos(destinationPaths, refreshKey);
  const destinationInfo = destinationPaths.length === 1 ? (destinationInfos?.[0] ?? null) : null;
  const canKeepInPlace = sources.every((s) => !!sourceDestination(s));

  // --- request --------------------------------------------------------------------------
  const request = useMemo<PlanRequest | null>(
    () =>
      requestOf({ mode, sources, idsBySource, template, skipUndated, kind, presetId, destinationMode, customDestination, renameByName, unknownDate }),
    [mode, sources, idsBySource, template, skipUndated, kind, presetId, destinationMode, customDestination, renameByName, unknownDate],
  );
  /** The request of the recipe as set now, rendered or not. */
  const liveRequest = useCallback(
    () =>
      requestOf({
        mode: modeRef.current,
        sources: sourcesLive.current,
        idsBySource: idsRef.current,
        template: templateRef.current,
        skipUndated: skipRef.current,
        kind: kindRef.current,
        presetId: presetRef.current,
        destinationMode: destinationModeRef.current,
        customDestination: customRef.current,
        renameByName: renameByNameRef.current,
        unknownDate: unknownRef.current,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- it reads refs only, so it never needs renewing
    [],
  );
  const requestText = useMemo(() => (request ? JSON.stringify(request) : null), [request]);
  const requestRef = useRef(request);
  requestRef.current = request;

  // --- preview ------------------------------------------------------------------------------
  usePlanPreview({
    requestText,
    requestRef,
    profileTotal: profile ? profile.total : null,
    planning,
    hasResult: result !== null,
    idsLoading,
    sourceCount: sources.length,
    setPreview,
    setPreviewing,
    setPreviewError,
    setConfirmingState,
    confirmedRequest,
  });

  const issues = useMemo(() => (preview ? issueRows(preview.summary) : []), [preview]);
  const blocked = isBlocked(issues);

  // --- commit ------------------------------------------------------------------------------------
  const canConfirm = !executing && !previewing && !blocked && !!preview && (preview.summary?.count ?? 0) !== 0;
  const { requestConfirm, execute } = usePlanRun({ outcome, liveRequest, sessionId, canConfirm, requestText, optionsRef });
  const { setConfirming, stop, markUndone, clearResult } = outcome;

  // --- recipe setters -------------------------------------------------------------------------------
  const setMode = useCallback((next: WorkbenchMode) => {
    setModeState(next);
    if (next === "rename") setKindState("rename");
    else setKindState((k) => (k === "rename" ? "move" : k));
  }, [setModeState, setKindState]);
  const setKind = useCallback((next: PlanKind) => setKindState(next), [setKindState]);
  const setDestinationMode = useCallback((next: "custom" | "inPlace") => setDestinationModeState(next), [setDestinationModeState]);
  const pickDestination = useCallback(async () => {
    try {
      const picked = await api.pickDirectories();
      if (picked.length === 0) return;
      setCustomDestination(picked[0]);
      setDestinationModeState("custom");
    } catch {
      // A failed picker leaves the recipe as it was.
    }
  }, [setCustomDestination, setDestinationModeState]);

  const resetSession = useCallback(() => {
    setSessionId(newSessionId());
    setSources([]);
    setActiveSourceId(null);
    setResult(null);
    setPreview(null);
    setPreviewError(null);
    setConfirmingState(false);
    confirmedRequest.current = null;
    setProgress(null);
    setIdsBySource(new Map());
    setProfile(null);
    setDestinationInfos(null);
  }, [setSources, setActiveSourceId, setResult, setConfirmingState, confirmedRequest, setProgress, setIdsBySource, setProfile, setDestinationInfos]);

  const activeSource = sources.find((s) => s.id === activeSourceId) ?? null;
  const primarySource = activeSource ?? sources[0] ?? null;
  const preset = presetById(presetId);

  return {
    mode,
    sessionId,
    sources,
    activeSourceId,
    primarySource,
    presetId,
    preset,
    dated: presetHasFolders(preset),
    kind,
    destinationMode,
    customDestination,
    unknownDate,
    template,
    skipUndated,
    renameByName,
    idsBySource,
    idsLoading,
    profile,
    destinationPaths,
    destinationInfo,
    canKeepInPlace,
    request,
    preview,
    previewing,
    previewError,
    issues,
    blocked,
    canConfirm,
    confirming,
    executing,
    progress,
    result,
    addSources,
    removeSource,
    selectSource,
    setSourceChildren,
    resetSession,
    setMode,
    setPresetId,
    setKind,
    setDestinationMode,
    setUnknownDate,
    setTemplate,
    setSkipUndated,
    setRenameByName,
    pickDestination,
    setConfirming,
    requestConfirm,
    execute,
    stop,
    markUndone,
    clearResult,
  };
}

export type Planner = ReturnType<typeof usePlanner>;
