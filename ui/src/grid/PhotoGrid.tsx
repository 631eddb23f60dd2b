// The default browse view: a virtualised grid of folder tiles, then square
// thumbnails with a caption, with a header before each group.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import { translate } from "../i18n";
import type { GroupBy } from "../browse/grouping";
import { buildGridRows, gridLayout, type GridRow } from "../browse/layout";
import type { AssetSummary, FolderEntry } from "../browse/types";
import { FolderTile } from "./FolderTile";
import { CAPTION_HEIGHT, PhotoTile } from "./PhotoTile";
import type { MarkPulse } from "../review/useMarkPulse";
import {
  useArrowNavigation,
  useElementWidth,
  useMarqueeSelection,
  useScrollReset,
  useScrollToActive,
  useSelectionReaders,
} from "./hooks";
import { EmptyView } from "./EmptyView";

const GAP = 12;
const OVERSCAN = 3;

/** What every view of a page of photos and folders takes: the rows, the
 * selection, the empty state and what a click or a key calls back. */
export type PhotoCollectionProps = {
  folders: FolderEntry[];
  photos: AssetSummary[];
  selected: ReadonlySet<number>;
  activeId: number | null;
  loading: boolean;
  ready: boolean;
  showCull?: boolean;
  cullPulse?: MarkPulse | null;
  leavingIds?: ReadonlySet<number>;
  selectedFolderPath?: string | null;
  emptyTitle?: string;
  emptyHint?: string | null;
  emptyAction?: ReactNode;
  resetKey?: number;
  arrowKeysEnabled: boolean;
  onOpen: (id: number) => void;
  onSelect: (id: number, modifiers: { meta: boolean; shift: boolean }) => void;
  onToggleFavorite: (ids: number[], favorite: boolean) => void;
  onArrowSelect: (id: number, shift: boolean) => void;
  onBlankClick: () => void;
  onSelectFolder: (folder: FolderEntry) => void;
  onOpenFolder: (folder: FolderEntry) => void;
  onLoadMore: () => void;
};

export type PhotoGridProps = PhotoCollectionProps & {
  group: GroupBy;
  minTile: number;
  total: number | null;
  busyIds?: ReadonlySet<number>;
  showFaces?: boolean;
  initialScrollTop?: number;
  onMarqueeSelect: (ids: number[]) => void;
  onPhotoPointerDown?: (id: number, event: React.PointerEvent) => void;
  onScrollTop?: (offset: number) => void;
};

const EMPTY_SET: ReadonlySet<number> = new Set();

/** Asks for the next page once the last item drawn comes within `margin` of the `count` loaded. */
export function useLoadMoreNearEnd(drawn: readonly { index: number }[], count: number, margin: number, onLoadMore: () => void) {
  const lastIndex = drawn.length > 0 ? drawn[drawn.length - 1].index : -1;
  useEffect(() => {
    if (lastIndex >= 0 && lastIndex >= count - margin) onLoadMore();
  }, [lastIndex, count, margin, onLoadMore]);
}

/**
 * A first click opens the inspector and the grid narrows, so the second click
 * of a double-click can land on another tile, on blank space, or on the
 * inspector that now lies where the tile was (its preview, its folder link,
 * its buttons, or text while the preview is still loading). The first click
 * decides: its tile is the one opened, and the second click changes nothing
 * wherever it lands. Hence the window, in the capture phase: it sees every
 * click before the element under the pointer does, in the grid or not.
 */
function useFirstClickOpens(
  getScroller: () => HTMLElement | null,
  photosRef: React.RefObject<AssetSummary[]>,
  onOpen: (id: number) => void,
) {
  const onOpenRef = useRef(onOpen);
  onOpenRef.current = onOpen;
  useEffect(() => {
    // The tile of the last single click, while it was one of this grid's.
    let firstClick: number | null = null;
    const onClick = (e: MouseEvent) => {
      if (e.detail >= 2) {
        if (firstClick === null) return;
        // Nor does it follow a link or flip a box it happens to meet.
        e.stopPropagation();
        e.preventDefault();
        return;
      }
      // The tile's own buttons (tick, heart) take their clicks as they come.
      const target = e.target instanceof Element ? e.target : null;
      const tile = target?.closest<HTMLElement>("[data-marquee-id]");
      const inGrid = !!tile && !!getScroller()?.contains(tile);
      firstClick = inGrid && !target?.closest("button") ? Number(tile.dataset.marqueeId) : null;
    };
    // No word of the inspector gets selected, and the focus stays on the tile.
    const onMouseDown = (e: MouseEvent) => {
      if (e.detail >= 2 && firstClick !== null) e.preventDefault();
    };
    const onDoubleClick = (e: MouseEvent) => {
      const id = firstClick;
      firstClick = null;
      if (id === null) return;
      e.stopPropagation();
      const photo = photosRef.current.find((p) => p.id === id);
      if (photo && !photo.offline) onOpenRef.current(id);
    };
    window.addEventListener("click", onClick, true);
    window.addEventListener("mousedown", onMouseDown, true);
    window.addEventListener("dblclick", onDoubleClick, true);
    return () => {
      window.removeEventListener("click", onClick, true);
      window.removeEventListener("mousedown", onMouseDown, true);
      window.removeEventListener("dblclick", onDoubleClick, true);
    };
  }, [getScroller, photosRef]);
}

type GridRowProps = {
  row: GridRow<FolderEntry, AssetSummary>;
  tile: number;
  getSelected: () => ReadonlySet<number>;
  props: PhotoGridProps;
};

/** One row of the grid: a group's header, folder tiles, or photo tiles. */
function GridRowContent({ row, tile, getSelected, props }: GridRowProps) {
  const { selected, activeId, busyIds = EMPTY_SET, leavingIds = EMPTY_SET, showFaces = true } = props;
  const { showCull = false, cullPulse = null, selectedFolderPath = null } = props;
  if (row.kind === "header") return <div className="grid-header">{row.label}</div>;
  if (row.kind === "folders")
    return (
      <div className="grid-row" style={{ gap: GAP }}>
        {row.items.map((f) => (
          <FolderTile
            key={f.path}
            folder={f}
            size={tile}
            selected={f.path === selectedFolderPath}
            onSelect={props.onSelectFolder}
            onOpen={props.onOpenFolder}
          />
        ))}
      </div>
    );
  return (
    <div className="grid-row" style={{ gap: GAP }}>
      {row.items.map((p) => (
        <PhotoTile
          key={p.id}
          photo={p}
          size={tile}
          selected={selected.has(p.id)}
          active={p.id === activeId}
          busy={busyIds.has(p.id)}
          leaving={leavingIds.has(p.id)}
          showFaces={showFaces}
          onOpen={props.onOpen}
          onSelect={props.onSelect}
          onToggleFavorite={props.onToggleFavorite}
          onPointerDown={props.onPhotoPointerDown}
          showCull={showCull}
          pulse={cullPulse && cullPulse.ids.has(p.id) ? cullPulse : null}
          getSelected={getSelected}
        />
      ))}
    </div>
  );
}

export function PhotoGrid(props: PhotoGridProps) {
  const {
    folders,
    photos,
    group,
    minTile,
    selected,
    activeId,
    loading,
    ready,
    total,
    initialScrollTop = 0,
    resetKey = 0,
    arrowKeysEnabled,
  } = props;
  const { ref: widthRef, elementRef, width } = useElementWidth();
  const { columns, tile } = gridLayout(width, minTile);
  const rows = useMemo(
    () => buildGridRows<FolderEntry, AssetSummary>(folders, photos, columns, tile, group, CAPTION_HEIGHT),
    [folders, photos, columns, tile, group],
  );

  const getScroller = useCallback(() => elementRef.current, [elementRef]);
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rows.length,
    getScrollElement: getScroller,
    estimateSize: (i) => rows[i]?.height ?? tile + GAP,
    overscan: OVERSCAN,
    paddingStart: 8,
    paddingEnd: 8,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [tile, columns, group, virtualizer]);

  useScrollReset(elementRef, initialScrollTop, resetKey);

  const items = virtualizer.getVirtualItems();
  useLoadMoreNearEnd(items, rows.length, 3, props.onLoadMore);

  const { getSelected, getBase, photosRef } = useSelectionReaders(selected, photos);
  const marquee = useMarqueeSelection({
    enabled: arrowKeysEnabled,
    getScroller,
    getSelectedIds: getBase,
    onSelect: props.onMarqueeSelect,
  });

  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const getRows = useCallback(
    () =>
      rowsRef.current
        .filter((r): r is Extract<GridRow<FolderEntry, AssetSummary>, { kind: "photos" }> => r.kind === "photos")
        .map((r) => r.items.map((p) => p.id)),
    [],
  );
  const activeRow = useMemo(
    () => (activeId === null ? -1 : rows.findIndex((r) => r.kind === "photos" && r.items.some((p) => p.id === activeId))),
    [rows, activeId],
  );
  useScrollToActive(activeRow, virtualizer);
  const onArrowSelect = props.onArrowSelect;
  useArrowNavigation({
    enabled: arrowKeysEnabled,
    getRows,
    activeId,
    onNavigate: useCallback(
      (id: number, shift: boolean) => {
        onArrowSelect(id, shift);
        const index = rowsRef.current.findIndex((r) => r.kind === "photos" && r.items.some((p) => p.id === id));
        if (index >= 0) virtualizer.scrollToIndex(index, { align: "auto" });
      },
      [onArrowSelect, virtualizer],
    ),
  });

  useFirstClickOpens(getScroller, photosRef, props.onOpen);

  if (!ready) return null;

  const empty = photos.length === 0 && folders.length === 0;
  const atEnd = !loading && total !== null && total > 0 && photos.length >= total;

  return (
    <div
      ref={widthRef}
      className="grid-scroller"
      data-testid="photo-grid"
      onPointerDown={marquee.onPointerDown}
      onScroll={(e) => props.onScrollTop?.(e.currentTarget.scrollTop)}
      onClick={(e) => {
        if ((e.target as Element).closest("[data-grid-cell]")) return;
        if (marquee.consumeClick()) return;
        props.onBlankClick();
      }}
    >
      {empty ? (
        <EmptyView
          className="grid-empty"
          testId="grid-empty"
          title={props.emptyTitle}
          hint={props.emptyHint}
          action={props.emptyAction}
        />
      ) : (
        <>
          <div style={{ height: virtualizer.getTotalSize(), position: "relative", width: "100%" }}>
            {items.map((item) => {
              const row = rows[item.index];
              if (!row) return null;
              return (
                <div
                  key={row.key}
                  data-row-kind={row.kind}
                  style={{
                    position: "absolute",
                    top: 0,
                    left: 0,
                    width: "100%",
                    height: row.height,
                    transform: `translateY(${item.start}px)`,
                  }}
                >
                  <GridRowContent row={row} tile={tile} getSelected={getSelected} props={props} />
                </div>
              );
            })}
          </div>
          {loading && <div className="grid-footer">{translate("browser.loadingMore")}</div>}
          {atEnd && (
            <div className="grid-footer" data-testid="grid-end">
              {translate("browser.end")}
            </div>
          )}
        </>
      )}
      <div ref={marquee.marqueeRef} className="marquee" aria-hidden="true" />
    </div>
  );
}
