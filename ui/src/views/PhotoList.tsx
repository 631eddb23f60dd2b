// The list view: one 48 px row per folder and per photo, sortable columns,
// group header rows; virtualised, and scrolling sideways below 720 px.
import { useVirtualizer } from "@tanstack/react-virtual";
import { AlertTriangle, CircleDot, Unplug } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate, useLanguage } from "../i18n";
import type { GroupBy } from "../browse/grouping";
import { buildListRows, type ListRow } from "../browse/layout";
import {
  doubtfulDateReason,
  formatBytes,
  formatCaptureDateTime,
  formatDimensions,
  formatDuration,
} from "../browse/format";
import type { AssetSummary, FolderEntry } from "../browse/types";
import type { Direction, Display, SortField } from "../browse/useBrowserState";
import { previewUrl } from "../ipc/urls";
import { scanNoteText } from "../shared/scanNote";
import { FolderIcon } from "../shared/FolderIcon";
import { assetTarget, MoreActionsButton, useContextMenu } from "../actions/ContextMenu";
import {
  useArrowNavigation,
  useMarqueeSelection,
  useScrollReset,
  useScrollToActive,
  useSelectionReaders,
} from "../grid/hooks";
import { CullIcon, CullStamp, CullWash } from "../review/marks";
import type { MarkPulse } from "../review/useMarkPulse";
import "./views.css";
import { FavoriteButton } from "../shared/FavoriteButton";
import { EmptyView } from "../grid/EmptyView";
import { folderKeys } from "../grid/FolderTile";
import { usePlaceName } from "../library/placeNames";
import { useLoadMoreNearEnd, type PhotoCollectionProps } from "../grid/PhotoGrid";

const OVERSCAN = 8;
const ROW = 48;
const HEAD = 36;

export type PhotoListProps = PhotoCollectionProps & {
  sort: SortField;
  direction: Direction;
  group: GroupBy;
  display: Display;
  initialScrollTop?: number;
  onMarqueeSelect: (ids: number[]) => void;
  onSort: (field: SortField) => void;
  onScrollTop?: (offset: number) => void;
};

const EMPTY_SET: ReadonlySet<number> = new Set();

/** The grid tracks of the columns shown. */
export function listColumns(display: Pick<Display, "date" | "place" | "camera" | "size">): string {
  return [
    "32px",
    "minmax(0,1fr)",
    display.date && "150px",
    display.place && "130px",
    display.camera && "140px",
    display.size && "100px",
    "70px",
    "100px",
    "34px",
  ]
    .filter(Boolean)
    .join(" ");
}

function ListColumnHeader({
  field,
  label,
  sort,
  direction,
  onSort,
}: {
  field: SortField;
  label: string;
  sort: SortField;
  direction: Direction;
  onSort: (field: SortField) => void;
}) {
  const current = sort === field;
  return (
    <button
      type="button"
      className={`list-head-button ${current ? "is-current" : ""}`}
      data-sort={field}
      onClick={() => onSort(field)}
    >
      <span className="list-cell-text">{label}</span>
      {current && <span className="list-sort-arrow">{direction === "asc" ? "↑" : "↓"}</span>}
    </button>
  );
}

type RowProps = {
  photo: AssetSummary;
  template: string;
  display: Display;
  selected: boolean;
  active: boolean;
  leaving: boolean;
  showCull: boolean;
  pulse: MarkPulse | null;
  getSelected: () => ReadonlySet<number>;
  onOpen: (id: number) => void;
  onSelect: (id: number, modifiers: { meta: boolean; shift: boolean }) => void;
  onToggleFavorite: (ids: number[], favorite: boolean) => void;
};

const dash = "—";

function ListPhotoRowView({
  photo,
  template,
  display,
  selected,
  active,
  leaving,
  showCull,
  pulse,
  getSelected,
  onOpen,
  onSelect,
  onToggleFavorite,
}: RowProps) {
  useLanguage(); // memoised: re-render when the language changes
  const placeLabel = usePlaceName();
  const offline = !!photo.offline;
  const favorite = !!photo.favorite;
  const doubt = doubtfulDateReason(photo);
  const doubtBrief = doubtfulDateReason(photo, { brief: true });
  const [failed, setFailed] = useState(false);
  const target = assetTarget(photo, selected ? getSelected() : EMPTY_SET);
  const { onContextMenu, menu } = useContextMenu(() => assetTarget(photo, getSelected()));
  const cullState = photo.cullState ?? "unreviewed";
  const classes = [
    "list-row",
    "list-photo-row",
    selected && "is-selected",
    active && "is-active",
    offline && "is-offline",
    leaving && "cull-leave",
  ]
    .filter(Boolean)
    .join(" ");
  const issue = photo.status === "error" ? (scanNoteText(photo) ?? translate("browser.fileIssue")) : null;
  return (
    <div
      role="row"
      tabIndex={0}
      className={classes}
      style={{ gridTemplateColumns: template }}
      data-list-cell=""
      data-marquee-id={photo.id}
      data-testid="list-row"
      aria-selected={selected}
      onClick={(e) => onSelect(photo.id, { meta: e.metaKey || e.ctrlKey, shift: e.shiftKey })}
      onDoubleClick={() => {
        if (!offline) onOpen(photo.id);
      }}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        if (offline) onSelect(photo.id, { meta: false, shift: false });
        else onOpen(photo.id);
      }}
      onContextMenu={onContextMenu}
    >
      {pulse && (
        <span key={pulse.token} className="list-cull-pulse">
          <CullWash state={pulse.state} />
          <CullStamp state={pulse.state} variant="row" />
        </span>
      )}
      <div className="list-cell list-check-cell">
        <button
          type="button"
          className={`list-check ${selected ? "is-on" : ""}`}
          aria-label={translate(selected ? "browser.actions.uncheck" : "browser.actions.check")}
          aria-pressed={selected}
          onClick={(e) => {
            e.stopPropagation();
            onSelect(photo.id, { meta: true, shift: false });
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          {selected && "✓"}
        </button>
      </div>
      <div className="list-cell list-name-cell">
        <span className={`list-thumb ${offline ? "is-offline" : ""}`}>
          {offline ? (
            <Unplug size={14} />
          ) : failed ? (
            <AlertTriangle size={14} />
          ) : (
            <img
              src={previewUrl(photo, 256)}
              alt=""
              loading="lazy"
              decoding="async"
              draggable={false}
              onError={() => setFailed(true)}
            />
          )}
        </span>
        {showCull && (
          <span className={`list-cull-slot cull-tone-${cullState}`} data-testid="list-cull" data-state={cullState}>
            <CullIcon state={cullState} size={14} className="cull-icon" />
          </span>
        )}
        <span className="list-cell-text list-filename" title={photo.filename}>
          {photo.filename}
        </span>
        {issue !== null && (
          <span className="list-issue" title={issue}>
            <AlertTriangle size={13} />
          </span>
        )}
        {photo.hasLiveMotion && (
          <span className="list-live">
            <CircleDot size={10} />
            {translate("browser.liveBadge")}
          </span>
        )}
        <FavoriteButton
          className={`list-heart ${favorite ? "is-on" : ""}`}
          favorite={favorite}
          onToggle={(on) => onToggleFavorite([photo.id], on)}
        />
      </div>
      {display.date && (
        <div className={`list-cell tabular-nums ${doubt ? "list-amber" : ""}`} data-col="date">
          {photo.capturedAtLocal == null ? (
            translate("browser.dateUnknown")
          ) : doubt === null ? (
            formatCaptureDateTime(photo.capturedAtLocal)
          ) : (
            // A date the library doubts, with why below it: where it comes from,
            // or, for a video, the time zone taken from this computer's.
            <span
              className="list-date-stack"
              title={translate("browser.dateWithSource", { date: formatCaptureDateTime(photo.capturedAtLocal), source: doubt })}
            >
              <span>{formatCaptureDateTime(photo.capturedAtLocal)}</span>
              <span className="list-date-source" data-testid="list-date-source">
                {doubtBrief}
              </span>
            </span>
          )}
        </div>
      )}
      {display.place && (
        <div className="list-cell" data-col="place">
          <span className="list-cell-text">{photo.place ? placeLabel(photo.place) : dash}</span>
        </div>
      )}
      {display.camera && (
        <div className="list-cell" data-col="camera">
          <span className="list-cell-text">{photo.camera || dash}</span>
        </div>
      )}
      {display.size && (
        <div className="list-cell tabular-nums" data-col="size">
          {typeof photo.size === "number" ? formatBytes(photo.size) : dash}
        </div>
      )}
      <div className="list-cell tabular-nums" data-col="duration">
        {photo.kind === "video" ? formatDuration(photo.durationMs) : dash}
      </div>
      <div className="list-cell tabular-nums" data-col="dimensions">
        {formatDimensions(photo.width, photo.height) || dash}
      </div>
      <div className="list-cell list-actions-cell">
        <MoreActionsButton
          target={target}
          getTarget={() => assetTarget(photo, getSelected())}
          className={selected || active ? "is-visible" : ""}
        />
      </div>
      {menu}
    </div>
  );
}

const ListPhotoRow = memo(ListPhotoRowView);

function ListFolderRowView({
  folder,
  template,
  columns,
  selected,
  onSelect,
  onOpen,
}: {
  folder: FolderEntry;
  template: string;
  columns: number;
  selected: boolean;
  onSelect: (folder: FolderEntry) => void;
  onOpen: (folder: FolderEntry) => void;
}) {
  useLanguage();
  const offline = !!folder.offline;
  const target = useMemo(() => ({ kind: "folder" as const, folder, isRoot: false }), [folder]);
  const { onContextMenu, menu } = useContextMenu(target);
  return (
    <div
      role="row"
      tabIndex={0}
      className={`list-row list-folder-row ${selected ? "is-selected" : ""} ${offline ? "is-offline" : ""}`}
      style={{ gridTemplateColumns: template }}
      data-list-cell=""
      data-testid="list-folder-row"
      onClick={() => onSelect(folder)}
      onDoubleClick={() => onOpen(folder)}
      onKeyDown={folderKeys(folder, onOpen, onSelect)}
      onContextMenu={onContextMenu}
    >
      <div className="list-cell" />
      <div className="list-cell list-name-cell">
        <span className="list-folder-icon">
          <FolderIcon variant={offline ? "offline" : "closed"} size={19} />
        </span>
        <button type="button" className="list-folder-name" onClick={() => onSelect(folder)} title={folder.path}>
          <span className="list-cell-text">{folder.name}</span>
          <span className="list-folder-count">{translate("browser.folderCount", { count: folder.count })}</span>
          {offline && <span className="list-folder-offline">{translate("browser.folderOffline")}</span>}
        </button>
      </div>
      {Array.from({ length: columns - 3 }, (_, i) => (
        <div key={i} className="list-cell list-muted">
          {dash}
        </div>
      ))}
      <div className="list-cell list-actions-cell">
        <MoreActionsButton target={target} className={selected ? "is-visible" : ""} />
      </div>
      {menu}
    </div>
  );
}

const ListFolderRow = memo(ListFolderRowView);

export function PhotoList(props: PhotoListProps) {
  const {
    folders,
    photos,
    selected,
    activeId,
    loading,
    ready,
    sort,
    direction,
    group,
    display,
    showCull = false,
    cullPulse = null,
    leavingIds = EMPTY_SET,
    selectedFolderPath = null,
    initialScrollTop = 0,
    resetKey = 0,
    arrowKeysEnabled,
  } = props;
  const rows = useMemo(() => buildListRows<FolderEntry, AssetSummary>(folders, photos, group), [folders, photos, group]);
  const template = listColumns(display);
  const columnCount = template.split(" ").length;
  const scrollerRef = useRef<HTMLDivElement | null>(null);
  const getScroller = useCallback(() => scrollerRef.current, []);

  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rows.length,
    getScrollElement: getScroller,
    estimateSize: (i) => rows[i]?.height ?? ROW,
    overscan: OVERSCAN,
    // The sticky header sits above the rows inside the same scroller.
    scrollMargin: HEAD,
    scrollPaddingStart: HEAD,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [group, folders.length, photos.length, virtualizer]);

  useScrollReset(scrollerRef, initialScrollTop, resetKey);

  const items = virtualizer.getVirtualItems();
  useLoadMoreNearEnd(items, rows.length, 8, props.onLoadMore);

  const { getSelected, getBase, photosRef } = useSelectionReaders(selected, photos);
  const marquee = useMarqueeSelection({
    enabled: arrowKeysEnabled,
    getScroller,
    getSelectedIds: getBase,
    onSelect: props.onMarqueeSelect,
  });

  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const getRows = useCallback(() => photosRef.current.map((p) => [p.id]), [photosRef]);
  const rowOf = useCallback(
    (id: number) => rowsRef.current.findIndex((r) => r.kind === "photo" && r.photo.id === id),
    [],
  );
  const activeRow = useMemo(() => (activeId === null ? -1 : rows.findIndex((r) => r.kind === "photo" && r.photo.id === activeId)), [rows, activeId]);
  useScrollToActive(activeRow, virtualizer);
  const onArrowSelect = props.onArrowSelect;
  useArrowNavigation({
    enabled: arrowKeysEnabled && photos.length > 0,
    getRows,
    activeId,
    onNavigate: useCallback(
      (id: number, shift: boolean) => {
        onArrowSelect(id, shift);
        const index = rowOf(id);
        if (index >= 0) virtualizer.scrollToIndex(index, { align: "auto" });
      },
      [onArrowSelect, rowOf, virtualizer],
    ),
  });

  if (!ready) return null;
  const empty = photos.length === 0 && folders.length === 0;

  const renderRow = (row: ListRow<FolderEntry, AssetSummary>) => {
    if (row.kind === "header") return <div className="list-group-header">{row.label}</div>;
    if (row.kind === "folder")
      return (
        <ListFolderRow
          folder={row.folder}
          template={template}
          columns={columnCount}
          selected={row.folder.path === selectedFolderPath}
          onSelect={props.onSelectFolder}
          onOpen={props.onOpenFolder}
        />
      );
    const p = row.photo;
    return (
      <ListPhotoRow
        photo={p}
        template={template}
        display={display}
        selected={selected.has(p.id)}
        active={p.id === activeId}
        leaving={leavingIds.has(p.id)}
        showCull={showCull}
        pulse={cullPulse && cullPulse.ids.has(p.id) ? cullPulse : null}
        getSelected={getSelected}
        onOpen={props.onOpen}
        onSelect={props.onSelect}
        onToggleFavorite={props.onToggleFavorite}
      />
    );
  };

  const header = (label: string, field: SortField) => (
    <ListColumnHeader field={field} label={label} sort={sort} direction={direction} onSort={props.onSort} />
  );

  return (
    <div
      ref={scrollerRef}
      className="list-scroller"
      data-testid="photo-list"
      onPointerDown={marquee.onPointerDown}
      onScroll={(e) => props.onScrollTop?.(e.currentTarget.scrollTop)}
      onClick={(e) => {
        if ((e.target as Element).closest("[data-list-cell]")) return;
        if (marquee.consumeClick()) return;
        props.onBlankClick();
      }}
    >
      {empty ? (
        <EmptyView
          className="grid-empty"
          testId="list-empty"
          hintClassName="grid-empty-hint list-empty-hint"
          title={props.emptyTitle}
          hint={props.emptyHint}
          action={props.emptyAction}
        />
      ) : (
        <div className="list-table" role="table">
          <div className="list-row list-head" role="row" style={{ gridTemplateColumns: template }} data-testid="list-head">
            <div className="list-cell" />
            <div className="list-cell">{header(translate("browser.columns.name"), "name")}</div>
            {display.date && <div className="list-cell">{header(translate("browser.columns.date"), "captured")}</div>}
            {display.place && <div className="list-cell">{header(translate("browser.columns.place"), "place")}</div>}
            {display.camera && <div className="list-cell">{header(translate("browser.columns.camera"), "camera")}</div>}
            {display.size && <div className="list-cell">{header(translate("browser.columns.size"), "size")}</div>}
            <div className="list-cell">{header(translate("browser.columns.duration"), "duration")}</div>
            <div className="list-cell list-head-text">{translate("browser.columns.dimensions")}</div>
            <div className="list-cell" />
          </div>
          <div style={{ height: virtualizer.getTotalSize(), position: "relative", width: "100%" }}>
            {items.map((item) => {
              const row = rows[item.index];
              if (!row) return null;
              return (
                <div
                  key={row.key}
                  data-index={item.index}
                  style={{ position: "absolute", top: 0, left: 0, width: "100%", height: row.height, transform: `translateY(${item.start - HEAD}px)` }}
                >
                  {renderRow(row)}
                </div>
              );
            })}
          </div>
          {loading && <div className="grid-footer">{translate("browser.loadingMore")}</div>}
        </div>
      )}
      <div ref={marquee.marqueeRef} className="marquee" aria-hidden="true" />
    </div>
  );
}
