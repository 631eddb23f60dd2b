// The organize workbench: a full-window overlay holding one organize session.
// It collects sources, switches between the four modes, keeps the session's
// history with plan and session undo, and reports executed plans upwards.
import { useCallback, useMemo, useRef, useState } from "react";
import { DuplicatesReview } from "../dedupe/DuplicatesReview";
import type { TrashOutcome, TrashUndoOutcome } from "../dedupe/types";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { Viewer } from "../viewer/Viewer";
import { useIsFullscreen } from "../shared/useIsFullscreen";
import { FreeBoard } from "./free/FreeBoard";
import { usePlanner, type PlannerExecuted } from "./planner/usePlanner";
import { planItemCount, type ItemFilter } from "./planner/previewModel";
import type { ExecutedPlanReport, WorkbenchMode, WorkbenchSource } from "./types";
import { useSourceAssets } from "./useSourceAssets";
import {
  failure,
  useFolderAdding,
  useFreeMode,
  useModeSwitch,
  useHistoryRows,
  useRecentFolders,
  useWorkbenchEscape,
  useWorkbenchUndo,
} from "./useWorkbenchState";
import { PlannerBody } from "./PlannerBody";
import { WorkbenchBanner, WorkbenchHeader } from "./WorkbenchHeader";
import { WorkbenchHistory } from "./WorkbenchHistory";
import { WorkbenchSourcesPanel, type SourceRoot } from "./WorkbenchSourcesPanel";
import "./workbench.css";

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
  /** The duplicates review moved photos to the Trash, or brought a batch back whole. */
  onTrashed?: (outcome: TrashOutcome) => void;
  onTrashUndone?: (batchId: number, outcome: TrashUndoOutcome) => void;
};
/**
 * A new session: the planner starts over, and the history, the item filter
 * and search and the banner are put back.
 */
function useNewSession(resetSession: () => void, setHistoryOpen: (open: boolean) => void, setBanner: (text: string | null) => void) {
  const [itemFilter, setItemFilter] = useState<ItemFilter>("all");
  const [itemSearch, setItemSearch] = useState("");
  const newSession = useCallback(() => {
    resetSession();
    setHistoryOpen(false);
    setItemFilter("all");
    setItemSearch("");
    setBanner(null);
  }, [resetSession, setHistoryOpen, setBanner]);
  return { itemFilter, setItemFilter, itemSearch, setItemSearch, newSession };
}

/** The count in the header: the preview's items while planning (all of them,
 * not only those a preview lists; a preview left
 * from the by-date or rename mode does not count in the others), else the
 * sources' profile, the free board's photos, or the sources' own counts. */
function headerCountOf(planner: ReturnType<typeof usePlanner>, total: number | null, sources: WorkbenchSource[]) {
  const { mode } = planner;
  const planning = mode === "rule" || mode === "rename";
  return (
    (planning && planner.preview ? planItemCount(planner.preview) : undefined) ??
    planner.profile?.total ??
    (mode === "free" ? total : null) ??
    sources.reduce((n, s) => n + (s.count ?? 0), 0)
  );
}

/** A plan the planner ran: the history reads again, and the shell is told. */
function usePlannerExecuted(propsRef: React.RefObject<WorkbenchProps>, loadHistory: () => void) {
  return useCallback(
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
    [propsRef, loadHistory],
  );
}

/** The duplicates review, with the history beside it when it is open. */
type DedupeBodyProps = {
  props: WorkbenchProps;
  scopePrefixes: string[] | null;
  history: React.ReactNode;
  onConfirmOpenChange: (open: boolean) => void;
};
function DedupeBody({ props, scopePrefixes, history, onConfirmOpenChange }: DedupeBodyProps) {
  return (
    <div className="wb-body-row">
      <div className="wb-main">
        <DuplicatesReview
          scopePrefixes={scopePrefixes}
          refreshKey={props.refreshKey}
          onChanged={props.onRefresh}
          onConfirmOpenChange={onConfirmOpenChange}
          onTrashed={props.onTrashed}
          onTrashUndone={props.onTrashUndone}
        />
      </div>
      {history}
    </div>
  );
}

type FreeViewerState = NonNullable<ReturnType<typeof useFreeMode>["freeViewer"]>;
type FreeViewerProps = {
  viewer: FreeViewerState;
  setViewer: ReturnType<typeof useFreeMode>["setFreeViewer"];
  onChanged: () => void;
};
/** The viewer over the free board's photos. */
function FreeViewer({ viewer, setViewer, onChanged }: FreeViewerProps) {
  return (
    <Viewer
      photos={viewer.list}
      index={viewer.index}
      onIndex={(index) => setViewer((v) => (v && v.list[index] ? { ...v, index } : v))}
      onClose={() => setViewer(null)}
      onChanged={onChanged}
      selectedIds={viewer.selectedIds}
    />
  );
}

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
  const { historyRows, loadHistory } = useHistoryRows();

  const onPlannerExecuted = usePlannerExecuted(propsRef, loadHistory);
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
  const { recent, remember } = useRecentFolders(props.initialSources);

  // --- adding folders ------------------------------------------------------------------
  const { addSources } = planner;
  const { adding, addFolderPaths, pickFolders, pickAssets, dragging } = useFolderAdding({ propsRef, addSources, remember, reportError });

  // --- modes -----------------------------------------------------------------------
  const { dedupeConfirmOpen, setDedupeConfirmOpen, switchMode, quickStart } = useModeSwitch(planner, setHistoryOpen, pickFolders);

  // --- undo ----------------------------------------------------------------------------
  const { undoing, undoProgress, undonePlanIds, markPlanUndone, announceUndone, undoPlan, undoSession } = useWorkbenchUndo({
    propsRef,
    historyRows,
    loadHistory,
    markUndone: planner.markUndone,
    reportError,
    setBanner,
  });

  const reveal = useCallback((path: string) => {
    api.revealPath(path).catch((e) => setBanner(failure(e)));
  }, []);
  // --- new session ---------------------------------------------------------------------
  const { itemFilter, setItemFilter, itemSearch, setItemSearch, newSession } = useNewSession(
    planner.resetSession,
    setHistoryOpen,
    setBanner,
  );

  // --- free mode -------------------------------------------------------------------------
  const { freeViewer, setFreeViewer, openFreeViewer, barSlot, setBarSlot, freeEscape, bindEscape, onFreeExecuted, onFreeUndone } =
    useFreeMode({ propsRef, rows: assets.rows, loadHistory, markPlanUndone, announceUndone });

  // --- keys --------------------------------------------------------------------------------
  const { confirming, setConfirming } = planner;
  useWorkbenchEscape({ freeViewer, confirming, dedupeConfirmOpen, mode }, freeEscape, setConfirming, propsRef);
  // --- layout --------------------------------------------------------------------------------
  const headerCount = headerCountOf(planner, assets.total, sources);
  const scopePrefixes = useMemo(
    () => (sources.length > 0 && sources.every((s) => s.kind === "subtree" && !!s.path) ? sources.map((s) => s.path as string) : null),
    [sources],
  );
  const history = historyOpen ? (
    <WorkbenchHistory
      rows={historyRows}
      currentSessionId={planner.sessionId}
      undoing={undoing}
      undoProgress={undoProgress}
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
    body = <DedupeBody props={props} scopePrefixes={scopePrefixes} history={history} onConfirmOpenChange={setDedupeConfirmOpen} />;
  else {
    body = (
      <PlannerBody
        planner={planner}
        history={history}
        showStart={showStart}
        undoing={undoing}
        undoProgress={undoProgress}
        dragging={dragging}
        hasSelection={props.galleryIds.length > 0}
        recent={recent}
        itemFilter={itemFilter}
        itemSearch={itemSearch}
        setItemFilter={setItemFilter}
        setItemSearch={setItemSearch}
        onUndoPlan={(id) => void undoPlan(id)}
        onReveal={reveal}
        onNewSession={newSession}
        onClose={props.onClose}
        onPickFolders={() => void pickFolders()}
        onPickAssets={pickAssets}
        onQuick={quickStart}
        onRecent={(f) => void addFolderPaths([f.path])}
      />
    );
  }

  return (
    <div className="workbench" role="dialog" aria-label={translate("workbench.title")} data-testid="workbench">
      <WorkbenchHeader
        fullscreen={fullscreen}
        mode={mode}
        headerCount={headerCount}
        sourceCount={sources.length}
        executing={planner.executing}
        adding={adding}
        historyOpen={historyOpen}
        onClose={props.onClose}
        onMode={switchMode}
        onToggleHistory={() => setHistoryOpen((o) => !o)}
        onNewSession={newSession}
      />
      {banner && <WorkbenchBanner text={banner} onClose={() => setBanner(null)} />}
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
        <FreeViewer
          viewer={freeViewer}
          setViewer={setFreeViewer}
          onChanged={() => {
            assets.reload();
            props.onRefresh();
          }}
        />
      )}
    </div>
  );
}
