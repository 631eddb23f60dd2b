// The workbench's freeform mode: the photos of the active source in a grid, the
// destination folders at the right, and the bar underneath. Photos are dropped
// on a folder by dragging, by a number key or by a tile's "move here" button;
// every drop becomes a move plan in the queue.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { PhotoGrid } from "../../grid/PhotoGrid";
import type { FreeBoardProps } from "../types";
import { FreeDestinationsPanel } from "./FreeDestinationsPanel";
import { FreeBoardBar } from "./FreeBoardBar";
import { FreeBoardHead } from "./FreeBoardHead";
import { MoveQueuePanel } from "./MoveQueuePanel";
import { groupTargets, type FreeTarget } from "./model";
import { useFreeBoardKeys, useFreeBoardQuery, usePhotoDrag } from "./useFreeBoardInput";
import { useFreeDestinations, type FreeBoardState } from "./useFreeDestinations";
import type { ExecutedMove } from "./useMoveQueue";
import "./free.css";

/** A move the queue ran, told to the workbench as a plan it executed. */
function useExecutedMove(latest: React.RefObject<FreeBoardProps>) {
  return useCallback(
    (m: ExecutedMove) => {
      latest.current.onExecuted({
        planId: m.planId,
        kind: m.plan.kind,
        count: m.report.done,
        failed: m.report.failed,
        size: m.plan.summary?.bytes ?? 0,
        destinationPaths: [m.destination.path],
      });
    },
    [latest],
  );
}

/** The Escape step of the workbench: a pending drop is cancelled first. */
function usePendingEscape(
  latest: React.RefObject<FreeBoardProps>,
  pending: FreeBoardState["pending"],
  cancelPending: () => void,
) {
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  useEffect(() => {
    const bind = latest.current.bindEscape;
    bind(() => {
      if (!pendingRef.current) return false;
      cancelPending();
      return true;
    });
    return () => bind(null);
  }, [latest, cancelPending]);
  return pendingRef;
}

export function FreeBoard(props: FreeBoardProps) {
  const { source, assets, viewerOpen } = props;
  const latest = useRef(props);
  latest.current = props;

  const onExecuted = useExecutedMove(latest);
  const board = useFreeDestinations({
    source,
    refreshKey: props.refreshKey,
    sessionId: props.sessionId,
    onExecuted,
    onUndone: useCallback((id: number) => latest.current.onUndone(id), []),
    onError: useCallback((message: string) => latest.current.onError(message), []),
  });
  const { selection, queue } = board;

  // Plans undone outside the board are no longer the board's to undo.
  const markPlanUndone = board.markPlanUndone;
  useEffect(() => {
    for (const id of props.undonePlanIds) markPlanUndone(id);
  }, [props.undonePlanIds, markPlanUndone]);

  const sections = useMemo(() => groupTargets(board.targets), [board.targets]);
  const hoverTarget = useMemo(
    () => board.targets.find((t) => t.path === board.hoverPath) ?? null,
    [board.targets, board.hoverPath],
  );

  const sourceId = source?.id ?? null;
  const { tileSize, cycleTileSize, search, typeSearch } = useFreeBoardQuery(assets, sourceId);

  const pendingRef = usePendingEscape(latest, board.pending, board.cancelPending);

  // --- selection from the grid
  const rowsRef = useRef(assets.rows);
  rowsRef.current = assets.rows;
  const openAt = useCallback((index: number) => {
    latest.current.onOpenViewer(index, [...selectionRef.current]);
  }, []);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const onOpen = (id: number) => {
    if (pendingRef.current) return;
    const index = rowsRef.current.findIndex((r) => r.id === id);
    if (index >= 0) openAt(index);
  };
  const { selectMany } = board;
  const selectAllLoaded = useCallback(() => {
    selectMany(rowsRef.current.map((r) => r.id));
  }, [selectMany]);
  const allLoadedSelected = assets.rows.length > 0 && assets.rows.every((r) => selection.has(r.id));

  // --- dragging photos onto a tile, and the keys of the mode
  const boardRef = useRef(board);
  boardRef.current = board;
  const { bubble, swallowed, onPhotoPointerDown } = usePhotoDrag(boardRef, selectionRef);
  const sectionsRef = useRef(sections);
  sectionsRef.current = sections;
  useFreeBoardKeys({ props: latest, board: boardRef, rows: rowsRef, sections: sectionsRef }, openAt);

  // --- favourites change at once; the list reloads when the change fails
  const onToggleFavorite = (ids: number[], favorite: boolean) => {
    assets.patchFavorite(ids, favorite);
    api.assetsSetFavorite(ids, favorite).catch(() => latest.current.assets.reload());
  };

  const [queueOpen, setQueueOpen] = useState(false);
  const filtered = assets.query.search.trim() !== "" || assets.query.filter !== "all";
  const lastDone = queue.lastDone;
  const canUndo = !!lastDone && lastDone.planId !== null && !board.undonePlanIds.has(lastDone.planId);

  let body: React.ReactNode;
  if (assets.error && assets.rows.length === 0) {
    body = (
      <div className="free-state">
        <div className="free-state-error">{assets.error}</div>
        <button type="button" className="btn btn-secondary btn-sm" onClick={assets.reload}>
          {translate("workbench.retry")}
        </button>
      </div>
    );
  } else if (!assets.ready || (assets.loading && assets.rows.length === 0 && assets.total === null)) {
    body = <div className="free-state">{translate("workbench.free.loading")}</div>;
  } else {
    body = (
      <PhotoGrid
        folders={[]}
        photos={assets.rows}
        group="none"
        minTile={tileSize}
        selected={selection}
        activeId={board.activeId}
        loading={assets.loading}
        ready={assets.ready}
        total={assets.total}
        busyIds={queue.movingIds}
        showFaces={false}
        emptyTitle={translate(filtered ? "workbench.free.emptyFiltered" : "workbench.free.noAssets")}
        emptyHint={translate(filtered ? "workbench.free.emptyFilteredHint" : "workbench.free.noAssetsHint")}
        arrowKeysEnabled={!viewerOpen}
        onOpen={onOpen}
        onSelect={(id, m) => {
          if (swallowed()) return;
          board.setActiveId(id);
          if (m.meta || m.shift) board.toggle(id);
          else board.selectOnly(id);
        }}
        onToggleFavorite={onToggleFavorite}
        onMarqueeSelect={(ids) => board.selectMany(ids)}
        onPhotoPointerDown={onPhotoPointerDown}
        onArrowSelect={(id, shift) => {
          board.setActiveId(id);
          if (shift) board.toggle(id);
          else board.selectOnly(id);
        }}
        onBlankClick={() => {
          if (swallowed()) return;
          board.clearSelection();
        }}
        onSelectFolder={() => {}}
        onOpenFolder={() => {}}
        onLoadMore={assets.loadMore}
      />
    );
  }

  // The queue and the bar run under the whole workbench body when it offers a strip for them.
  const dock = (
    <FreeBoardDock
      board={board}
      hoverTarget={hoverTarget}
      canUndo={canUndo}
      queueOpen={queueOpen}
      onToggleQueue={() => setQueueOpen((o) => !o)}
      onCollapseQueue={() => setQueueOpen(false)}
      onHistory={props.onOpenHistory}
    />
  );

  return (
    <div className="wb-free free-board" data-testid="free-board">
      <div className="free-main">
        <section className="free-photos">
          <FreeBoardHead
            source={source}
            assets={assets}
            selectionSize={selection.size}
            allLoadedSelected={allLoadedSelected}
            onClearSelection={board.clearSelection}
            onSelectAllLoaded={selectAllLoaded}
            search={search}
            onSearch={typeSearch}
            tileSize={tileSize}
            onCycleTileSize={cycleTileSize}
          />
          <div className="free-grid">{body}</div>
        </section>
        {props.historyOpen ? (
          props.historyPanel
        ) : (
          <FreeDestinationsPanel
            sections={sections}
            count={board.targets.length}
            loading={board.targetsLoading}
            error={board.targetsError}
            hoverPath={board.hoverPath}
            hoverShort={board.hoverShort}
            preflight={board.preflight}
            dragging={board.dragIds !== null}
            selectionSize={selection.size}
            onHover={board.setHoverPath}
            onMoveHere={(t) => board.requestDrop(selection, t)}
            onReveal={props.onReveal}
            onAdd={() => void board.addTarget()}
            onCreate={board.createFolder}
          />
        )}
      </div>
      {props.barSlot ? createPortal(dock, props.barSlot) : dock}
      {bubble && (
        <div className="free-bubble" style={{ left: bubble.x + 12, top: bubble.y + 10 }} aria-hidden="true">
          {translate("workbench.free.assets", { count: bubble.count })}
        </div>
      )}
    </div>
  );
}

type FreeBoardDockProps = {
  board: FreeBoardState;
  hoverTarget: FreeTarget | null;
  canUndo: boolean;
  queueOpen: boolean;
  onToggleQueue: () => void;
  onCollapseQueue: () => void;
  onHistory: () => void;
};

/** The move queue (when open) over the board's bar. */
function FreeBoardDock({ board, hoverTarget, canUndo, queueOpen, onToggleQueue, onCollapseQueue, onHistory }: FreeBoardDockProps) {
  const { queue } = board;
  return (
    <div className="free-dock">
      {queueOpen && (
        <MoveQueuePanel
          jobs={queue.jobs}
          pendingCount={queue.pendingCount}
          failedCount={queue.failedCount}
          onRetry={queue.retry}
          onRetryAll={queue.retryAll}
          onCollapse={onCollapseQueue}
        />
      )}
      <FreeBoardBar
        pending={board.pending}
        pendingShort={board.pendingShort}
        dragCount={board.dragIds ? board.dragIds.length : null}
        hoverTarget={hoverTarget}
        hoverShort={board.hoverShort}
        preflight={board.preflight}
        preflightLoading={board.preflightLoading}
        preflightError={board.preflightError}
        activeJob={queue.activeJob}
        pendingCount={queue.pendingCount}
        failedCount={queue.failedCount}
        jobCount={queue.jobs.length}
        selectionSize={board.selection.size}
        sessionMoved={board.sessionMoved}
        canUndo={canUndo}
        undoing={board.undoingPlanId !== null}
        onConfirm={board.confirmPending}
        onCancel={board.cancelPending}
        onStop={queue.stop}
        onClearSelection={board.clearSelection}
        onToggleQueue={onToggleQueue}
        onUndo={() => void board.undoLast()}
        onHistory={onHistory}
      />
    </div>
  );
}
