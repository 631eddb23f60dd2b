// The state and flow of the workbench's by-date and rename modes: the
// session's sources, the recipe, the ids and profile of the sources, the live
// preview, the confirmation, the execution and its result.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { toIpcError } from "../../ipc/client";
import {
  buildPlanRequest,
  buildRenameRequest,
  defaultRenameTemplate,
  presetById,
  presetHasFolders,
  sourceDestination,
} from "../../organize/requests";
import { useSettingsStore } from "../../stores/settings";
import { newSessionId, sourceScope, withoutCovered } from "../sources";
import type {
  DestinationInfo,
  OrganizeProfile,
  Plan,
  PlanKind,
  PlanProgress,
  PlanRequest,
  PlanRunResult,
  WorkbenchMode,
  WorkbenchSource,
} from "../types";
import { issueRows, isBlocked, planDestinationRoots } from "./previewModel";

export const PREVIEW_DELAY_MS = 280;
export const TEMPLATE_SAVE_DELAY_MS = 600;
/** The back end answers at most this many ids for one scope. */
export const SCOPE_ID_LIMIT = 200_000;

export type PlannerResult = {
  plan: Plan;
  report: PlanRunResult;
  elapsedMs: number;
  destinationPaths: string[];
  undone: boolean;
};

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

const failure = (e: unknown) => toIpcError(e).message || translate("toast.failed");

/** The active source when it is still one of `sources`. */
function keptActive(active: string | null, sources: readonly WorkbenchSource[]): string | null {
  return active !== null && sources.some((s) => s.id === active) ? active : null;
}

function sumProfiles(list: OrganizeProfile[]): OrganizeProfile {
  const sum: OrganizeProfile = {
    total: 0,
    bytes: 0,
    dated: 0,
    undated: 0,
    lowConfidence: 0,
    withCamera: 0,
    withPlace: 0,
    videos: 0,
    dateMin: null,
    dateMax: null,
  };
  for (const p of list) {
    sum.total += p.total ?? 0;
    sum.bytes += p.bytes ?? 0;
    sum.dated += p.dated ?? 0;
    sum.undated += p.undated ?? 0;
    sum.lowConfidence += p.lowConfidence ?? 0;
    sum.withCamera += p.withCamera ?? 0;
    sum.withPlace += p.withPlace ?? 0;
    sum.videos += p.videos ?? 0;
    if (p.dateMin !== null && p.dateMin !== undefined) sum.dateMin = sum.dateMin === null ? p.dateMin : Math.min(sum.dateMin, p.dateMin);
    if (p.dateMax !== null && p.dateMax !== undefined) sum.dateMax = sum.dateMax === null ? p.dateMax : Math.max(sum.dateMax, p.dateMax);
  }
  return sum;
}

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

/** State whose latest value is readable at once, before the next render: the
 * execution checks the recipe the user sees now, even one set a moment ago. */
function useLiveState<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef(value);
  const set = useCallback((next: T | ((old: T) => T)) => {
    const v = typeof next === "function" ? (next as (old: T) => T)(ref.current) : next;
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref] as const;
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
  const [sources, setSources, sourcesLive] = useLiveState<WorkbenchSource[]>(options.initialSources);
  const [activeSourceId, setActiveSourceId] = useState<string | null>(options.initialSources[0]?.id ?? null);

  const [presetId, setPresetId, presetRef] = useLiveState<string>("year_month_day");
  const [kind, setKindState, kindRef] = useLiveState<PlanKind>(options.initialMode === "rename" ? "rename" : "move");
  const [destinationMode, setDestinationModeState, destinationModeRef] = useLiveState<"custom" | "inPlace">("inPlace");
  const [customDestination, setCustomDestination, customRef] = useLiveState<string | null>(null);
  const [unknownDate, setUnknownDate, unknownRef] = useLiveState<"folder" | "stay">("folder");
  const [template, setTemplateState, templateRef] = useLiveState<string>(defaultRenameTemplate);
  const [skipUndated, setSkipUndated, skipRef] = useLiveState(false);
  const [renameByName, setRenameByName, renameByNameRef] = useLiveState(false);

  const [idsBySource, setIdsBySource, idsRef] = useLiveState<Map<string, number[]>>(new Map());
  const [idsLoading, setIdsLoading] = useState(false);
  const [profile, setProfile] = useState<OrganizeProfile | null>(null);
  const [destinationInfos, setDestinationInfos] = useState<DestinationInfo[] | null>(null);

  const [preview, setPreview] = useState<Plan | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);

  const [confirming, setConfirmingState] = useState(false);
  const confirmedRequest = useRef<string | null>(null);
  const [executing, setExecuting] = useState(false);
  const executingRef = useRef(false);
  const [progress, setProgress] = useState<PlanProgress | null>(null);
  const [result, setResult] = useState<PlannerResult | null>(null);

  // --- sources ----------------------------------------------------------------
  const clearOutcome = useCallback(() => {
    setResult(null);
    setConfirmingState(false);
    confirmedRequest.current = null;
  }, []);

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
    [clearOutcome],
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
    [clearOutcome],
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
    [clearOutcome],
  );

  // --- the template and its setting ---------------------------------------------
  const templateEdited = useRef(false);
  const templateTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const templateToSave = useRef<string | null>(null);
  const savedTemplate = useSettingsStore((s) => s.snapshot?.settings.organize?.renameTemplate ?? null);
  const savedTemplateRef = useRef(savedTemplate);
  savedTemplateRef.current = savedTemplate;
  const writeTemplate = useCallback(() => {
    templateTimer.current = null;
    const text = templateToSave.current?.trim() ?? "";
    templateToSave.current = null;
    if (text === "" || text === savedTemplateRef.current) return;
    useSettingsStore
      .getState()
      .patch({ "organize.rename_template": text })
      .catch(() => {});
  }, []);
  const setTemplate = useCallback(
    (text: string) => {
      templateEdited.current = true;
      setTemplateState(text);
      templateToSave.current = text;
      if (templateTimer.current) clearTimeout(templateTimer.current);
      templateTimer.current = setTimeout(writeTemplate, TEMPLATE_SAVE_DELAY_MS);
    },
    [writeTemplate],
  );
  // A pending write is done when the workbench closes.
  useEffect(
    () => () => {
      if (templateTimer.current) {
        clearTimeout(templateTimer.current);
        writeTemplate();
      }
    },
    [writeTemplate],
  );
  useEffect(() => {
    if (savedTemplate && savedTemplate.trim() !== "" && !templateEdited.current) {
      templateEdited.current = true;
      setTemplateState(savedTemplate);
    }
  }, [savedTemplate]);

  // --- ids per source --------------------------------------------------------------
  const idsRequest = useRef(0);
  const sourcesKey = useMemo(
    () => sources.map((s) => `${s.id}|${s.includeChildren}`).join("\n"),
    [sources],
  );
  const sourcesRef = useRef(sources);
  sourcesRef.current = sources;
  useEffect(() => {
    const number = ++idsRequest.current;
    const list = sourcesRef.current;
    if (list.length <= 1) {
      setIdsLoading(false);
      const only = list[0];
      setIdsBySource(only && only.kind === "assets" ? new Map([[only.id, only.assetIds ?? []]]) : new Map());
      return;
    }
    setIdsLoading(true);
    setIdsBySource(new Map());
    const listIds = () => new Map(list.filter((s) => s.kind === "assets").map((s) => [s.id, s.assetIds ?? []]));
    void (async () => {
      try {
        const lists = await Promise.all(
          list.map(async (s): Promise<number[]> => {
            if (s.kind === "assets") return s.assetIds ?? [];
            const scope = sourceScope(s);
            // Ask for the folder's whole count, so that a large folder is never
            // organized in part while the header counts all of it.
            const expected = (await api.organizeProfile<OrganizeProfile>(scope))?.total ?? 0;
            const limit = Math.max(1, Math.min(expected, SCOPE_ID_LIMIT));
            const ids = (await api.scopeAssetIds<number[]>(scope, limit)) ?? [];
            if (ids.length < expected)
              throw new Error(translate("workbench.scopeTooLarge", { path: s.path ?? s.label, limit: SCOPE_ID_LIMIT }));
            return ids;
          }),
        );
        if (number !== idsRequest.current) return;
        setIdsBySource(new Map(list.map((s, i) => [s.id, lists[i]])));
      } catch (e) {
        if (number !== idsRequest.current) return;
        setIdsBySource(listIds());
        setPreviewError(failure(e));
      } finally {
        if (number === idsRequest.current) setIdsLoading(false);
      }
    })();
  }, [sourcesKey]);

  // --- profile --------------------------------------------------------------------
  const profileRequest = useRef(0);
  const planning = mode === "rule" || mode === "rename";
  useEffect(() => {
    const number = ++profileRequest.current;
    setProfile(null);
    const list = sourcesRef.current;
    if (!planning || list.length === 0) return;
    Promise.all(list.map((s) => api.organizeProfile<OrganizeProfile>(sourceScope(s))))
      .then((profiles) => {
        if (number === profileRequest.current) setProfile(sumProfiles(profiles));
      })
      .catch((e) => {
        if (number !== profileRequest.current) return;
        setProfile(null);
        setPreviewError(failure(e));
      });
  }, [planning, sourcesKey, refreshKey]);

  // --- destinations ------------------------------------------------------------------
  const destinationPaths = useMemo(
    () => destinationPathsOf(sources, destinationMode, customDestination),
    [sources, destinationMode, customDestination],
  );
  const destinationKey = destinationPaths.join("\n");
  const inspectRequest = useRef(0);
  useEffect(() => {
    const number = ++inspectRequest.current;
    if (destinationPaths.length === 0) {
      setDestinationInfos(null);
      return;
    }
    api
      .destinationsInspect<DestinationInfo[]>(destinationPaths)
      .then((infos) => {
        if (number === inspectRequest.current) setDestinationInfos(infos ?? null);
      })
      .catch(() => {
        if (number === inspectRequest.current) setDestinationInfos(null);
      });
    // The key stands for the paths.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [destinationKey, refreshKey]);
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
    // Refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const requestText = useMemo(() => (request ? JSON.stringify(request) : null), [request]);
  const requestRef = useRef(request);
  requestRef.current = request;

  // --- preview ------------------------------------------------------------------------------
  const previewRequest = useRef(0);
  const previewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const profileTotal = profile ? profile.total : null;
  const hasResult = result !== null;
  useEffect(() => {
    const number = ++previewRequest.current;
    if (previewTimer.current) clearTimeout(previewTimer.current);
    previewTimer.current = null;
    if (!planning || hasResult) {
      setPreviewing(false);
      return;
    }
    if (!requestText || profileTotal === 0) {
      setPreview(null);
      setPreviewing(false);
      return;
    }
    if (sources.length > 1 && idsLoading) {
      setPreview(null);
      setPreviewing(true);
      return;
    }
    setConfirmingState(false);
    confirmedRequest.current = null;
    setPreviewing(true);
    setPreviewError(null);
    const sent = requestRef.current;
    previewTimer.current = setTimeout(() => {
      previewTimer.current = null;
      api
        .planPreview<Plan>(sent)
        .then((plan) => {
          if (number !== previewRequest.current) return;
          setPreview(plan);
          setPreviewing(false);
        })
        .catch((e) => {
          if (number !== previewRequest.current) return;
          setPreview(null);
          setPreviewError(failure(e));
          setPreviewing(false);
        });
    }, PREVIEW_DELAY_MS);
    // The request text stands for the request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [requestText, profileTotal, planning, hasResult, idsLoading, sources.length]);
  useEffect(
    () => () => {
      if (previewTimer.current) clearTimeout(previewTimer.current);
    },
    [],
  );

  const issues = useMemo(() => (preview ? issueRows(preview.summary) : []), [preview]);
  const blocked = isBlocked(issues);

  // --- commit ------------------------------------------------------------------------------------
  const canConfirm = !executing && !previewing && !blocked && !!preview && (preview.summary?.count ?? 0) !== 0;
  const requestConfirm = useCallback(() => {
    if (!canConfirm || !requestText) return;
    confirmedRequest.current = requestText;
    setConfirmingState(true);
  }, [canConfirm, requestText]);
  const setConfirming = useCallback((open: boolean) => {
    setConfirmingState(open);
    if (!open) confirmedRequest.current = null;
  }, []);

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
      const created = await api.planCreate<Plan>(req, sessionRef.current);
      const confirmed = (await api.planConfirm<Plan>(created.id)) ?? created;
      const plan: Plan = { ...created, ...confirmed, items: created.items ?? confirmed.items, summary: created.summary ?? confirmed.summary };
      const report = await api.planExecute<PlanRunResult, PlanProgress>(plan.id, (message) => setProgress(message));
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
  }, [liveRequest]);

  const stop = useCallback(() => {
    if (!executingRef.current) return;
    api.planCancel().catch(() => {});
  }, []);

  const markUndone = useCallback((planId: number) => {
    setResult((r) => (r && Number(r.plan.id) === Number(planId) ? { ...r, undone: true } : r));
  }, []);
  const clearResult = useCallback(() => {
    setResult(null);
    setConfirmingState(false);
    confirmedRequest.current = null;
    setPreviewError(null);
  }, []);

  // --- recipe setters -------------------------------------------------------------------------------
  const setMode = useCallback((next: WorkbenchMode) => {
    setModeState(next);
    if (next === "rename") setKindState("rename");
    else setKindState((k) => (k === "rename" ? "move" : k));
  }, []);
  const setKind = useCallback((next: PlanKind) => setKindState(next), []);
  const setDestinationMode = useCallback((next: "custom" | "inPlace") => setDestinationModeState(next), []);
  const pickDestination = useCallback(async () => {
    try {
      const picked = await api.pickDirectories();
      if (picked.length === 0) return;
      setCustomDestination(picked[0]);
      setDestinationModeState("custom");
    } catch {
      // A failed picker leaves the recipe as it was.
    }
  }, []);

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
  }, []);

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
