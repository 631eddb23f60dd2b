// The workbench's freeform mode: the photos of the active source in a grid, the
// destination folders at the right, and the bar underneath. Photos are dropped
// on a folder by dragging, by a number key or by a tile's "move here" button;
// every drop becomes a move plan in the queue.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { ArrowDownAZ, ArrowUpAZ, Folder, Grid2x2, Search, X } from "lucide-react";
import { translate } from "../../i18n";
import { api } from "../../ipc/api";
import { PhotoGrid } from "../../grid/PhotoGrid";
import { isAnyModalOpen } from "../../ui/modalStack";
import { SelectMenu } from "../../ui/controls";
import type { FreeBoardProps, SourceAssetFilter, SourceAssetSort } from "../types";
import { FreeDestinationsPanel } from "./FreeDestinationsPanel";
import { FreeBoardBar } from "./FreeBoardBar";
import { MoveQueuePanel } from "./MoveQueuePanel";
import { groupTargets, nextTileSize, readTileSize, targetForSlot, TILE_KEY, unavailableReason } from "./model";
import { useFreeDestinations } from "./useFreeDestinations";
import type { ExecutedMove } from "./useMoveQueue";
import "./free.css";

const DRAG_START_PX = 5;
const SEARCH_WAIT_MS = 220;

function storedTileSize(): number {
  try {
    return readTileSize(localStorage.getItem(TILE_KEY));
  } catch {
    return readTileSize(null);
  }
}

/** Keys typed into a field are the field's. */
function typingTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (el.isContentEditable) return true;
  return !!el.closest('[role="listbox"]');
}

type Armed = { ids: number[]; x: number; y: number; pointerId: number; started: boolean };

export function FreeBoard(props: FreeBoardProps) {
  const { source, assets, viewerOpen } = props;
  const latest = useRef(props);
  latest.current = props;

  const onExecuted = useCallback((m: ExecutedMove) => {
    latest.current.onExecuted({
      planId: m.planId,
      kind: m.plan.kind,
      count: m.report.done,
      failed: m.report.failed,
      size: m.plan.summary?.bytes ?? 0,
      destinationPaths: [m.destination.path],
    });
  }, []);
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

  // --- tile size, search and the source's query
  const [tileSize, setTileSize] = useState(storedTileSize);
  const cycleTileSize = () => {
    const next = nextTileSize(tileSize);
    setTileSize(next);
    try {
      localStorage.setItem(TILE_KEY, String(next));
    } catch {
      // The size is a convenience; a full storage keeps the default next time.
    }
  };
  const [search, setSearch] = useState(assets.query.search);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typeSearch = (text: string) => {
    setSearch(text);
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => latest.current.assets.setQuery({ search: text }), SEARCH_WAIT_MS);
  };
  useEffect(() => () => void (searchTimer.current && clearTimeout(searchTimer.current)), []);
  const sourceId = source?.id ?? null;
  const firstSource = useRef(true);
  useEffect(() => {
    if (firstSource.current) {
      firstSource.current = false;
      return;
    }
    if (searchTimer.current) clearTimeout(searchTimer.current);
    setSearch("");
    latest.current.assets.resetQuery();
  }, [sourceId]);

  // --- the Escape step of the workbench: a pending drop is cancelled first
  const pendingRef = useRef(board.pending);
  pendingRef.current = board.pending;
  const cancelPending = board.cancelPending;
  useEffect(() => {
    const bind = latest.current.bindEscape;
    bind(() => {
      if (!pendingRef.current) return false;
      cancelPending();
      return true;
    });
    return () => bind(null);
  }, [cancelPending]);

  // --- selection from the grid
  const swallowClick = useRef(false);
  const swallowed = () => {
    if (!swallowClick.current) return false;
    swallowClick.current = false;
    return true;
  };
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

  // --- dragging photos onto a tile
  const [bubble, setBubble] = useState<{ x: number; y: number; count: number } | null>(null);
  const armed = useRef<Armed | null>(null);
  const boardRef = useRef(board);
  boardRef.current = board;
  const onPhotoPointerDown = (id: number, e: React.PointerEvent) => {
    if (e.button !== 0 || armed.current) return;
    const b = boardRef.current;
    const moving = b.queue.movingIds;
    if (moving.has(id)) return;
    const ids = (selectionRef.current.has(id) ? [...selectionRef.current] : [id]).filter((x) => !moving.has(x));
    if (ids.length === 0) return;
    const a: Armed = { ids, x: e.clientX, y: e.clientY, pointerId: e.pointerId, started: false };
    armed.current = a;
    let hover: string | null = null;
    const finish = (dropIt: boolean) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("blur", onBlur);
      armed.current = null;
      if (!a.started) return;
      document.body.classList.remove("free-dragging");
      setBubble(null);
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const cur = boardRef.current;
      const target = dropIt && hover ? cur.targets.find((t) => t.path === hover) : undefined;
      if (!target || cur.drop(a.ids, target) === null) cur.endDrag();
    };
    // The target under the pointer: the nearest element carrying a drop path.
    const track = (ev: PointerEvent) => {
      const el = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-drop-path]");
      let path = el?.dataset.dropPath ?? null;
      const t = path ? boardRef.current.targets.find((x) => x.path === path) : undefined;
      if (t && unavailableReason(t)) path = null;
      if (path !== hover) {
        hover = path;
        boardRef.current.setHoverPath(path);
      }
    };
    const onMove = (ev: PointerEvent) => {
      if (ev.pointerId !== a.pointerId) return;
      if (!a.started) {
        if (Math.hypot(ev.clientX - a.x, ev.clientY - a.y) < DRAG_START_PX) return;
        a.started = true;
        document.body.classList.add("free-dragging");
        window.getSelection()?.removeAllRanges();
        boardRef.current.beginDrag(a.ids);
      }
      setBubble({ x: ev.clientX, y: ev.clientY, count: a.ids.length });
      track(ev);
    };
    const onUp = (ev: PointerEvent) => {
      if (ev.pointerId !== a.pointerId) return;
      if (a.started) track(ev);
      finish(true);
    };
    const onCancel = (ev: PointerEvent) => {
      if (ev.pointerId === a.pointerId) finish(false);
    };
    const onBlur = () => finish(false);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    window.addEventListener("blur", onBlur);
  };

  // --- keys of the freeform mode
  const sectionsRef = useRef(sections);
  sectionsRef.current = sections;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const p = latest.current;
      const b = boardRef.current;
      if (p.viewerOpen || isAnyModalOpen() || typingTarget(e.target)) return;
      if (b.pending) {
        if (e.key === "Enter") {
          e.preventDefault();
          b.confirmPending();
        }
        return;
      }
      if (e.defaultPrevented) return;
      const mod = e.metaKey || e.ctrlKey;
      const key = e.key.toLowerCase();
      if (mod && !e.altKey && !e.shiftKey && key === "z") {
        e.preventDefault();
        void b.undoLast();
        return;
      }
      if (mod && !e.altKey && !e.shiftKey && key === "a") {
        e.preventDefault();
        b.selectMany(rowsRef.current.map((r) => r.id));
        return;
      }
      if (mod || e.altKey) return;
      if (e.key === " ") {
        const rows = rowsRef.current;
        let index = b.activeId !== null ? rows.findIndex((r) => r.id === b.activeId) : -1;
        if (index < 0) index = rows.findIndex((r) => b.selection.has(r.id));
        if (index < 0) return;
        e.preventDefault();
        openAt(index);
        return;
      }
      if (/^[1-9]$/.test(e.key) && b.selection.size > 0) {
        const target = targetForSlot(sectionsRef.current, Number(e.key));
        if (!target) return;
        e.preventDefault();
        b.requestDrop(b.selection, target);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openAt]);

  // --- favourites change at once; the list reloads when the change fails
  const onToggleFavorite = (ids: number[], favorite: boolean) => {
    assets.patchFavorite(ids, favorite);
    api.assetsSetFavorite(ids, favorite).catch(() => latest.current.assets.reload());
  };

  const [queueOpen, setQueueOpen] = useState(false);
  const filtered = assets.query.search.trim() !== "" || assets.query.filter !== "all";
  const countShown = assets.total ?? assets.rows.length;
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

  const sortOptions: { value: SourceAssetSort; label: string }[] = [
    { value: "name", label: translate("workbench.free.sortName") },
    { value: "captured", label: translate("workbench.free.sortCaptured") },
    { value: "size", label: translate("workbench.free.sortSize") },
  ];
  const filters: { value: SourceAssetFilter; key: string }[] = [
    { value: "all", key: "workbench.free.filterAll" },
    { value: "image", key: "workbench.free.filterImage" },
    { value: "video", key: "workbench.free.filterVideo" },
  ];

  // The queue and the bar run under the whole workbench body when it offers a strip for them.
  const dock = (
    <div className="free-dock">
      {queueOpen && (
        <MoveQueuePanel
          jobs={queue.jobs}
          pendingCount={queue.pendingCount}
          failedCount={queue.failedCount}
          onRetry={queue.retry}
          onRetryAll={queue.retryAll}
          onCollapse={() => setQueueOpen(false)}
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
        selectionSize={selection.size}
        sessionMoved={board.sessionMoved}
        canUndo={canUndo}
        undoing={board.undoingPlanId !== null}
        onConfirm={board.confirmPending}
        onCancel={board.cancelPending}
        onStop={queue.stop}
        onClearSelection={board.clearSelection}
        onToggleQueue={() => setQueueOpen((o) => !o)}
        onUndo={() => void board.undoLast()}
        onHistory={props.onOpenHistory}
      />
    </div>
  );

  return (
    <div className="wb-free free-board" data-testid="free-board">
      <div className="free-main">
        <section className="free-photos">
          <header className="free-head">
            <Folder size={15} className="free-head-icon" aria-hidden="true" />
            <span className="free-head-label">{source?.label ?? translate("workbench.free.title")}</span>
            <span className="free-head-count" data-testid="free-count">
              {translate("workbench.free.assets", { count: countShown })}
            </span>
            {source?.path && (
              <span className="free-head-path" title={source.path}>
                {source.path}
              </span>
            )}
            <span className="free-spacer" />
            {selection.size > 0 && (
              <button type="button" className="btn btn-ghost btn-xs" onClick={board.clearSelection}>
                {translate("workbench.free.clearSelection")}
              </button>
            )}
            <button
              type="button"
              className="btn btn-ghost btn-xs"
              disabled={assets.rows.length === 0}
              onClick={() => (allLoadedSelected ? board.clearSelection() : selectAllLoaded())}
            >
              {translate("workbench.free.selectAll")}
            </button>
          </header>
          <div className="free-tools">
            <label className="free-search">
              <Search size={13} aria-hidden="true" />
              <input
                value={search}
                placeholder={translate("workbench.free.search")}
                aria-label={translate("workbench.free.search")}
                onChange={(e) => typeSearch(e.target.value)}
              />
              {search && (
                <button
                  type="button"
                  className="free-search-clear"
                  aria-label={translate("library.clearSearch")}
                  onClick={() => typeSearch("")}
                >
                  <X size={12} />
                </button>
              )}
            </label>
            <div className="free-filters" role="group">
              {filters.map((f) => (
                <button
                  key={f.value}
                  type="button"
                  className={`free-filter ${assets.query.filter === f.value ? "is-on" : ""}`}
                  aria-pressed={assets.query.filter === f.value}
                  onClick={() => assets.setQuery({ filter: f.value })}
                >
                  {translate(f.key)}
                </button>
              ))}
            </div>
            <span className="free-spacer" />
            <SelectMenu
              variant="pill"
              label={translate("workbench.free.sort")}
              value={assets.query.sort}
              options={sortOptions}
              onChange={(sort) => assets.setQuery({ sort })}
            />
            <button
              type="button"
              className="icon-button"
              title={translate("workbench.free.sort")}
              aria-label={translate("workbench.free.sort")}
              onClick={() => assets.setQuery({ direction: assets.query.direction === "asc" ? "desc" : "asc" })}
            >
              {assets.query.direction === "asc" ? <ArrowDownAZ size={15} /> : <ArrowUpAZ size={15} />}
            </button>
            <button
              type="button"
              className="icon-button"
              title={translate("workbench.free.density")}
              aria-label={translate("workbench.free.density")}
              data-size={tileSize}
              onClick={cycleTileSize}
            >
              <Grid2x2 size={15} />
            </button>
          </div>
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
