// The organize workbench: a full-window overlay holding one organize session.
// It collects sources, switches between the four modes, keeps the session's
// history with plan and session undo, and reports executed plans upwards.
import { ArrowLeft, History, Loader2, Plus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AssetSummary } from "../browse/types";
import { DuplicatesReview } from "../dedupe/DuplicatesReview";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { onFileDrop, toIpcError } from "../ipc/client";
import { notifyPlanUndone, onPlanUndone } from "../ui/modalStack";
import { Viewer } from "../viewer/Viewer";
import { useIsFullscreen } from "../viewer/FaceOverlay";
import { FreeBoard } from "./free/FreeBoard";
import { CommitBar } from "./planner/CommitBar";
import { PlanPreviewPanel } from "./planner/PlanPreviewPanel";
import { RecipePanel } from "./planner/RecipePanel";
import { RenameTemplateBar } from "./planner/RenameTemplateBar";
import { usePlanner, type PlannerExecuted } from "./planner/usePlanner";
import type { ItemFilter } from "./planner/previewModel";
import { WorkbenchResult } from "./planner/WorkbenchResult";
import {
  assetListSource,
  folderSource,
  lastPathSegment,
  readRecentFolders,
  rememberRecentFolder,
  rootForPath,
  type RecentFolder,
} from "./sources";
import type { ExecutedPlanReport, PlanRunResult, RecentPlan, SessionUndoResult, WorkbenchMode, WorkbenchSource } from "./types";
import { useSourceAssets } from "./useSourceAssets";
import { WorkbenchHistory } from "./WorkbenchHistory";
import { WorkbenchSourcesPanel, type SourceRoot } from "./WorkbenchSourcesPanel";
import { WorkbenchStart, type QuickStart } from "./WorkbenchStart";
import "./workbench.css";

export const HISTORY_LIMIT = 60;

export type WorkbenchProps = {
  initialSources: WorkbenchSource[];
  initialMode: WorkbenchMode;
  roots: SourceRoot[];
  galleryIds: number[];
  galleryDestination: string | null;
  refreshKey: number;
  ensureRoot: (path: string) => Promise<SourceRoot | null>;
  onClose: () => void;
  onExecuted: (report: ExecutedPlanReport) => void;
  onRefresh: () => void;
  onError: (message: string) => void;
};

const MODES: { mode: WorkbenchMode; key: string }[] = [
  { mode: "rule", key: "workbench.mode.rule" },
  { mode: "rename", key: "workbench.mode.rename" },
  { mode: "dedupe", key: "workbench.mode.dedupe" },
  { mode: "free", key: "workbench.mode.free" },
];

const failure = (e: unknown) => toIpcError(e).message || translate("toast.failed");

function typing(target: EventTarget | null): HTMLElement | null {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return null;
  return el.closest("input,textarea,select,[contenteditable=''],[contenteditable='true']") as HTMLElement | null;
}

type FreeViewer = { list: AssetSummary[]; index: number; selectedIds: number[] };

export function Workbench(props: WorkbenchProps) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const fullscreen = useIsFullscreen();

  const [banner, setBanner] = useState<string | null>(null);
  const reportError = useCallback((message: string) => {
    setBanner(message);
    propsRef.current.onError(message);
  }, []);

  // --- history -----------------------------------------------------------------
  const [historyOpen, setHistoryOpen] = useState(false);
  const [historyRows, setHistoryRows] = useState<RecentPlan[]>([]);
  const loadHistory = useCallback(() => {
    api
      .plansRecent<RecentPlan[]>(HISTORY_LIMIT)
      .then((rows) => {
        if (Array.isArray(rows)) setHistoryRows(rows);
      })
      .catch(() => {});
  }, []);
  useEffect(() => loadHistory(), [loadHistory]);

  const onPlannerExecuted = useCallback(
    (e: PlannerExecuted) => {
      loadHistory();
      const p = propsRef.current;
      p.onExecuted({
        planId: e.planId,
        kind: e.kind,
        count: e.count,
        failed: e.failed,
        size: e.size,
        destinationPaths: e.destinationPaths,
      });
      p.onRefresh();
    },
    [loadHistory],
  );
  const planner = usePlanner({
    initialMode: props.initialMode,
    initialSources: props.initialSources,
    refreshKey: props.refreshKey,
    onExecuted: onPlannerExecuted,
    onError: reportError,
  });
  const { mode, sources, primarySource } = planner;

  const assets = useSourceAssets(primarySource, props.refreshKey);

  // --- recent folders --------------------------------------------------------------
  const [recent, setRecent] = useState<RecentFolder[]>(() => readRecentFolders());
  const remember = useCallback((path: string, name: string) => setRecent(rememberRecentFolder({ path, name })), []);
  useEffect(() => {
    for (const s of props.initialSources) if (s.kind === "subtree" && s.path) remember(s.path, s.label);
    // Only the sources the workbench opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // --- adding folders ------------------------------------------------------------------
  const [adding, setAdding] = useState(false);
  const { addSources } = planner;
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
    [addSources, remember, reportError],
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
  }, [addSources]);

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

  // --- modes -----------------------------------------------------------------------
  const [dedupeConfirmOpen, setDedupeConfirmOpen] = useState(false);
  const { setMode, setPresetId, setDestinationMode } = planner;
  const switchMode = useCallback(
    (next: WorkbenchMode) => {
      setMode(next);
      setHistoryOpen(false);
      setDedupeConfirmOpen(false);
    },
    [setMode],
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

  // --- undo ----------------------------------------------------------------------------
  const [undoing, setUndoing] = useState<string | null>(null);
  const undoingRef = useRef(false);
  const [undonePlanIds, setUndonePlanIds] = useState<number[]>([]);
  const { markUndone } = planner;
  const markPlanUndone = useCallback(
    (planId: number) => {
      markUndone(planId);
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
      try {
        const r = await api.planUndo<PlanRunResult>(planId, () => {});
        loadHistory();
        propsRef.current.onRefresh();
        const done = r?.done ?? 0;
        const failed = r?.failed ?? 0;
        if (failed > 0) {
          const message = r?.failures?.find((f) => f?.message)?.message;
          setBanner(
            message
              ? translate("history.undoPartial", { done, failed, message })
              : translate("history.undoPartialNoReason", { done, failed }),
          );
        } else {
          markPlanUndone(planId);
          announceUndone(planId);
        }
      } catch (e) {
        reportError(failure(e));
      } finally {
        undoingRef.current = false;
        setUndoing(null);
      }
    },
    [loadHistory, markPlanUndone, announceUndone, reportError],
  );
  const historyRef = useRef(historyRows);
  historyRef.current = historyRows;
  const undoSession = useCallback(
    async (sessionId: string) => {
      if (undoingRef.current) return;
      undoingRef.current = true;
      setUndoing(`session:${sessionId}`);
      try {
        const r = await api.plansUndoSession<SessionUndoResult>(sessionId, () => {});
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
      }
    },
    [loadHistory, markPlanUndone, announceUndone, reportError],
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

  const reveal = useCallback((path: string) => {
    api.revealPath(path).catch((e) => setBanner(failure(e)));
  }, []);

  // --- new session ---------------------------------------------------------------------
  const [itemFilter, setItemFilter] = useState<ItemFilter>("all");
  const [itemSearch, setItemSearch] = useState("");
  const { resetSession } = planner;
  const newSession = useCallback(() => {
    resetSession();
    setHistoryOpen(false);
    setItemFilter("all");
    setItemSearch("");
    setBanner(null);
  }, [resetSession]);

  // --- free mode -------------------------------------------------------------------------
  const [freeViewer, setFreeViewer] = useState<FreeViewer | null>(null);
  const openFreeViewer = useCallback(
    (index: number, selectedIds: number[]) => {
      const list = assets.rows;
      if (list.length === 0) return;
      setFreeViewer({ list: list.slice(), index: Math.min(Math.max(0, index), list.length - 1), selectedIds });
    },
    [assets.rows],
  );
  useEffect(() => {
    if (freeViewer && assets.rows.length === 0) setFreeViewer(null);
  }, [freeViewer, assets.rows.length]);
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
    [loadHistory],
  );
  const onFreeUndone = useCallback(
    (planId: number) => {
      markPlanUndone(planId);
      announceUndone(planId);
      loadHistory();
      propsRef.current.onRefresh();
    },
    [markPlanUndone, announceUndone, loadHistory],
  );

  // --- keys --------------------------------------------------------------------------------
  const { confirming, setConfirming } = planner;
  const keyState = useRef({ freeViewer, confirming, dedupeConfirmOpen, mode });
  keyState.current = { freeViewer, confirming, dedupeConfirmOpen, mode };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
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
  }, [setConfirming]);

  // --- layout --------------------------------------------------------------------------------
  // A preview left from the by-date or rename mode does not count in the others.
  const planning = mode === "rule" || mode === "rename";
  const headerCount =
    (planning ? planner.preview?.items?.length : undefined) ??
    planner.profile?.total ??
    (mode === "free" ? assets.total : null) ??
    sources.reduce((n, s) => n + (s.count ?? 0), 0);
  const scopePrefixes = useMemo(
    () => (sources.length > 0 && sources.every((s) => s.kind === "subtree" && !!s.path) ? sources.map((s) => s.path as string) : null),
    [sources],
  );
  const history = historyOpen ? (
    <WorkbenchHistory
      rows={historyRows}
      currentSessionId={planner.sessionId}
      undoing={undoing}
      onUndoPlan={(id) => void undoPlan(id)}
      onUndoSession={(id) => void undoSession(id)}
      onClose={() => setHistoryOpen(false)}
    />
  ) : null;
  const showStart = (mode === "rule" || mode === "rename") && !planner.result && sources.length === 0;

  let body: React.ReactNode;
  if (mode === "free")
    body = (
      <FreeBoard
        source={primarySource}
        sessionId={planner.sessionId}
        refreshKey={props.refreshKey}
        assets={assets}
        historyOpen={historyOpen}
        historyPanel={history}
        onOpenHistory={() => setHistoryOpen(true)}
        viewerOpen={freeViewer !== null}
        onOpenViewer={openFreeViewer}
        onExecuted={onFreeExecuted}
        onUndone={onFreeUndone}
        onError={reportError}
        onReveal={reveal}
        undonePlanIds={undonePlanIds}
        bindEscape={bindEscape}
        barSlot={barSlot}
      />
    );
  else if (mode === "dedupe")
    body = (
      <div className="wb-body-row">
        <div className="wb-main">
          <DuplicatesReview
            scopePrefixes={scopePrefixes}
            refreshKey={props.refreshKey}
            onChanged={props.onRefresh}
            onConfirmOpenChange={setDedupeConfirmOpen}
          />
        </div>
        {history}
      </div>
    );
  else {
    const left = historyOpen ? history : mode === "rule" ? <RecipePanel planner={planner} /> : null;
    let main: React.ReactNode;
    if (planner.result)
      main = (
        <WorkbenchResult
          planner={planner}
          undoing={undoing !== null}
          onUndo={(id) => void undoPlan(id)}
          onReveal={reveal}
          onNewSession={newSession}
          onDone={props.onClose}
        />
      );
    else if (showStart)
      main = (
        <WorkbenchStart
          dragging={dragging}
          hasSelection={props.galleryIds.length > 0}
          recent={recent}
          onPickFolders={() => void pickFolders()}
          onPickAssets={pickAssets}
          onQuick={quickStart}
          onRecent={(f) => void addFolderPaths([f.path])}
        />
      );
    else
      main = (
        <div className="wb-planner">
          {mode === "rename" && <RenameTemplateBar planner={planner} />}
          <PlanPreviewPanel
            planner={planner}
            filter={itemFilter}
            search={itemSearch}
            onFilter={setItemFilter}
            onSearch={setItemSearch}
          />
          <CommitBar planner={planner} onFilter={setItemFilter} />
        </div>
      );
    body = (
      <div className="wb-body-row">
        {left && <div className="wb-left">{left}</div>}
        <div className="wb-main">{main}</div>
      </div>
    );
  }

  return (
    <div className="workbench" role="dialog" aria-label={translate("workbench.title")} data-testid="workbench">
      <header className="wb-header" data-drag-region="deep" style={{ paddingLeft: (fullscreen ? 12 : 78) - 10 }}>
        <button type="button" className="btn btn-ghost btn-sm" onClick={props.onClose} data-testid="workbench-back">
          <ArrowLeft size={14} />
          {translate("workbench.back")}
        </button>
        <div className="wb-title">
          <span className="wb-title-text">{translate("workbench.title")}</span>
          <span className="wb-dim wb-small" data-testid="workbench-meta">
            {translate("workbench.headerMeta", { count: headerCount ?? 0, sources: sources.length })}
          </span>
        </div>
        <div className="wb-modes" role="tablist">
          {MODES.map((m) => (
            <button
              key={m.mode}
              type="button"
              role="tab"
              aria-selected={mode === m.mode}
              className={`wb-mode${mode === m.mode ? " wb-mode-on" : ""}`}
              disabled={planner.executing}
              onClick={() => switchMode(m.mode)}
              data-testid={`mode-${m.mode}`}
            >
              {translate(m.key)}
            </button>
          ))}
        </div>
        <div className="wb-header-end">
          {adding && <Loader2 size={14} className="animate-spin" />}
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            aria-expanded={historyOpen}
            onClick={() => setHistoryOpen((o) => !o)}
            data-testid="history-toggle"
          >
            <History size={14} />
            {translate("workbench.history.open")}
          </button>
          <button type="button" className="btn btn-secondary btn-sm" disabled={planner.executing} onClick={newSession}>
            <Plus size={14} />
            {translate("workbench.newSession")}
          </button>
        </div>
      </header>
      {banner && (
        <div className="wb-banner" role="alert" data-testid="workbench-banner">
          <span className="wb-grow">{banner}</span>
          <button type="button" className="icon-button" aria-label={translate("workbench.close")} onClick={() => setBanner(null)}>
            <X size={13} />
          </button>
        </div>
      )}
      <div className="wb-body">
        <WorkbenchSourcesPanel
          roots={props.roots}
          sources={sources}
          activeSourceId={planner.activeSourceId}
          hasSelection={props.galleryIds.length > 0}
          onAdd={(s) => addSources([s])}
          onRemove={planner.removeSource}
          onSelect={planner.selectSource}
          onSetChildren={planner.setSourceChildren}
          onPickFolders={() => void pickFolders()}
          onPickAssets={pickAssets}
          onRemember={remember}
        />
        {body}
        {dragging && !showStart && (
          <div className="wb-drop-overlay" data-testid="workbench-drop">
            {translate("workbench.empty.dropFolder")}
          </div>
        )}
      </div>
      {mode === "free" && <div className="wb-bar-slot" ref={setBarSlot} data-testid="workbench-bar-slot" />}
      {freeViewer && (
        <Viewer
          photos={freeViewer.list}
          index={freeViewer.index}
          onIndex={(index) => setFreeViewer((v) => (v && v.list[index] ? { ...v, index } : v))}
          onClose={() => setFreeViewer(null)}
          onChanged={() => {
            assets.reload();
            props.onRefresh();
          }}
          selectedIds={freeViewer.selectedIds}
        />
      )}
    </div>
  );
}
