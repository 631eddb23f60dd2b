// What the planner loads and keeps beside its recipe: the rename template and
// its setting, the ids and the profile of the sources, what the destinations
// hold, and the live preview of the plan.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { defaultRenameTemplate } from "../../organize/requests";
import { useSettingsStore } from "../../stores/settings";
import { sourceScope } from "../sources";
import type { DestinationInfo, OrganizeProfile, Plan, PlanRequest, WorkbenchSource } from "../types";
import type { ItemNarrowing } from "../../ipc/api";
import type { ItemFilter } from "./previewModel";
import { failureText as failure } from "../../shared/failureText";

export const PREVIEW_DELAY_MS = 280;
export const TEMPLATE_SAVE_DELAY_MS = 600;
/** The back end answers at most this many ids for one scope. */
export const SCOPE_ID_LIMIT = 200_000;

export { failureText as failure } from "../../shared/failureText";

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

/** State whose latest value is readable at once, before the next render: the
 * execution checks the recipe the user sees now, even one set a moment ago. */
export function useLiveState<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef(value);
  const set = useCallback((next: T | ((old: T) => T)) => {
    const v = typeof next === "function" ? (next as (old: T) => T)(ref.current) : next;
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref] as const;
}

/** The rename template: the user's last one from the settings until edited
 * here, and each edit written back to the settings once typing rests. */
export function useRenameTemplate() {
  const [template, setTemplateState, templateRef] = useLiveState<string>(defaultRenameTemplate);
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
    [writeTemplate, setTemplateState],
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
  }, [savedTemplate, setTemplateState]);
  return { template, setTemplate, setTemplateState, templateRef };
}

/** The ids of every source, asked for again when the sources change; one
 * source needs none (its scope is sent as is). */
export function useSourceIds(sources: WorkbenchSource[], setPreviewError: (error: string | null) => void) {
  const [idsBySource, setIdsBySource, idsRef] = useLiveState<Map<string, number[]>>(new Map());
  const [idsLoading, setIdsLoading] = useState(false);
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
            const expected = (await api.organizeProfile(scope))?.total ?? 0;
            const limit = Math.max(1, Math.min(expected, SCOPE_ID_LIMIT));
            const ids = (await api.scopeAssetIds(scope, limit)) ?? [];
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
  }, [sourcesKey, setIdsBySource, setPreviewError]);
  return { idsBySource, setIdsBySource, idsRef, idsLoading, sourcesKey, sourcesRef };
}

/** The summed profile of the sources while a plan is being made. */
export function useOrganizeProfile(
  planning: boolean,
  sourcesRef: RefObject<WorkbenchSource[]>,
  sourcesKey: string,
  refreshKey: number,
  setPreviewError: (error: string | null) => void,
) {
  const [profile, setProfile] = useState<OrganizeProfile | null>(null);
  const profileRequest = useRef(0);
  useEffect(() => {
    const number = ++profileRequest.current;
    setProfile(null);
    const list = sourcesRef.current;
    if (!planning || list.length === 0) return;
    Promise.all(list.map((s) => api.organizeProfile(sourceScope(s))))
      .then((profiles) => {
        if (number === profileRequest.current) setProfile(sumProfiles(profiles));
      })
      .catch((e) => {
        if (number !== profileRequest.current) return;
        setProfile(null);
        setPreviewError(failure(e));
      });
  }, [planning, sourcesKey, refreshKey, sourcesRef, setPreviewError]);
  return { profile, setProfile };
}

/** What the destination folders hold and have room for. */
export function useDestinationInfos(destinationPaths: string[], refreshKey: number) {
  const [destinationInfos, setDestinationInfos] = useState<DestinationInfo[] | null>(null);
  const destinationKey = destinationPaths.join("\n");
  const inspectRequest = useRef(0);
  useEffect(() => {
    const number = ++inspectRequest.current;
    if (destinationPaths.length === 0) {
      setDestinationInfos(null);
      return;
    }
    api
      .destinationsInspect(destinationPaths)
      .then((infos) => {
        if (number === inspectRequest.current) setDestinationInfos(infos ?? null);
      })
      .catch(() => {
        if (number === inspectRequest.current) setDestinationInfos(null);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the paths
  }, [destinationKey, refreshKey]);
  return { destinationInfos, setDestinationInfos };
}

export type PlanPreviewInput = {
  requestText: string | null;
  requestRef: RefObject<PlanRequest | null>;
  profileTotal: number | null;
  planning: boolean;
  hasResult: boolean;
  idsLoading: boolean;
  sourceCount: number;
  setPreview: (plan: Plan | null) => void;
  setPreviewing: (previewing: boolean) => void;
  setPreviewError: (error: string | null) => void;
  setConfirmingState: (confirming: boolean) => void;
  confirmedRequest: RefObject<string | null>;
};

/** The preview of the plan, asked for once the recipe rests; a change of the
 * recipe withdraws a confirmation given for the old one. */
export function usePlanPreview({
  requestText,
  requestRef,
  profileTotal,
  planning,
  hasResult,
  idsLoading,
  sourceCount,
  setPreview,
  setPreviewing,
  setPreviewError,
  setConfirmingState,
  confirmedRequest,
}: PlanPreviewInput) {
  const previewRequest = useRef(0);
  const previewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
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
    if (sourceCount > 1 && idsLoading) {
      setPreview(null);
      setPreviewing(true);
      return;
    }
    setConfirmingState(false);
    confirmedRequest.current = null;
    setPreviewing(true);
    setPreviewError(null);
    // A request text is there, so is the request it was written from.
    const sent = requestRef.current!;
    previewTimer.current = setTimeout(() => {
      previewTimer.current = null;
      api
        .planPreview(sent)
        .then((plan) => {
          if (number !== previewRequest.current) return;
          requestOfPreview.set(plan, sent);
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
  }, [requestText, profileTotal, planning, hasResult, idsLoading, sourceCount, requestRef, setPreview, setPreviewing, setPreviewError, setConfirmingState, confirmedRequest]);
  useEffect(
    () => () => {
      if (previewTimer.current) clearTimeout(previewTimer.current);
    },
    [],
  );
}

/** The request each preview was made from (a narrowed view asks again with it). */
const requestOfPreview = new WeakMap<Plan, PlanRequest>();

export type NarrowedView = {
  /** The narrowed preview of the current preview, filter and search; null until it is in. */
  plan: Plan | null;
  /** A narrowed preview is being asked for. */
  loading: boolean;
  error: string | null;
};

/**
 * A view of a preview narrowed by a filter or a search text. A preview cut
 * short (`itemsTruncated`) holds only the first items, so narrowing it in the
 * page would list and count only those: the back end narrows the whole plan
 * instead, once the search rests. An uncut preview is narrowed in the page.
 */
export function useNarrowedPreview(preview: Plan | null, filter: ItemFilter, search: string): NarrowedView | null {
  const narrowing = narrowingOf(filter, search);
  const sent = preview?.itemsTruncated && narrowing ? requestOfPreview.get(preview) : undefined;
  const key = sent && narrowing ? JSON.stringify(narrowing) : null;
  const [answer, setAnswer] = useState<{ preview: Plan; key: string; plan: Plan | null; error: string | null } | null>(null);
  useEffect(() => {
    if (!preview || !sent || !key || !narrowing) return;
    let live = true;
    const timer = setTimeout(() => {
      api
        .planPreview(sent, narrowing)
        .then((plan) => live && setAnswer({ preview, key, plan, error: null }))
        .catch((e) => live && setAnswer({ preview, key, plan: null, error: failure(e) }));
    }, PREVIEW_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `key` stands for the narrowing
  }, [preview, sent, key]);
  if (!key || !preview) return null;
  const current = answer && answer.preview === preview && answer.key === key ? answer : null;
  return { plan: current?.plan ?? null, loading: !current, error: current?.error ?? null };
}

/** What the back end is asked to keep for a filter and a search; null when they keep everything. */
export function narrowingOf(filter: ItemFilter, search: string): ItemNarrowing | null {
  const text = search.trim();
  const kind = filter === "already" || filter === "conflicts" || filter === "undated" ? filter : null;
  return kind || text ? { filter: kind, search: text || null } : null;
}
