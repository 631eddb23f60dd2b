// The gallery: one large picture of the active photo above a virtualised
// filmstrip of the location's folders and photos.
import { useVirtualizer } from "@tanstack/react-virtual";
import { AlertTriangle, ChevronLeft, ChevronRight, CircleDot, Film, Heart, Loader2, Play, Unplug } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { translate, useLanguage } from "../i18n";
import { captureDateText, formatDuration } from "../browse/format";
import type { AssetSummary, FolderEntry } from "../browse/types";
import { previewUrl } from "../ipc/urls";
import { FolderIcon } from "../shared/FolderIcon";
import { assetTarget, useContextMenu } from "../actions/ContextMenu";
import { useArrowNavigation, useScrollToActive, useSelectionReaders } from "../grid/hooks";
import { CullBadge, CullStamp, CullTag } from "../review/marks";
import { useSettingsStore } from "../stores/settings";
import { FaceOverlay } from "../viewer/FaceOverlay";
import { useAssetFaces } from "./useAssetFaces";
import "./views.css";
import { FavoriteButton } from "../shared/FavoriteButton";
import { EmptyView } from "../grid/EmptyView";
import { usePlaceName } from "../library/placeNames";
import { useLoadMoreNearEnd, type PhotoCollectionProps } from "../grid/PhotoGrid";
import { offlineLabel } from "../library/rootStates";

const CELL = 68;
const STRIDE = 74;
const OVERSCAN = 8;
/** How long the stage stays on a photo just marked before following the selection. */
export const STAGE_HOLD_MS = 360;

export type GalleryViewProps = PhotoCollectionProps & {
  total: number | null;
  onOpenPerson?: (personId: number, name: string) => void;
  onOpenUnassigned?: () => void;
};

const EMPTY_SET: ReadonlySet<number> = new Set();

type StripItem = { kind: "folder"; key: string; folder: FolderEntry } | { kind: "photo"; key: string; photo: AssetSummary };

function GalleryStage({
  photo,
  onOpen,
  onToggleFavorite,
  onOpenPerson,
  onOpenUnassigned,
}: {
  photo: AssetSummary;
  onOpen: (id: number) => void;
  onToggleFavorite: (ids: number[], favorite: boolean) => void;
  onOpenPerson?: (personId: number, name: string) => void;
  onOpenUnassigned?: () => void;
}) {
  const offline = !!photo.offline;
  const video = photo.kind === "video";
  const favorite = !!photo.favorite;
  const src = previewUrl(photo, 2048);
  const imgRef = useRef<HTMLImageElement | null>(null);
  const [state, setState] = useState<"loading" | "ready" | "error">("loading");
  const [box, setBox] = useState({ left: 0, top: 0, width: 0, height: 0 });
  const showFaces = useSettingsStore((s) => s.snapshot?.settings.preview?.showFaces ?? true);
  const showNames = useSettingsStore((s) => s.snapshot?.settings.preview?.showFaceNames ?? true);
  const facesWanted = !video && !offline && !photo.hasEdit;
  const faces = useAssetFaces(photo.id, { enabled: facesWanted });
  const { onContextMenu, menu } = useContextMenu(() => assetTarget(photo, EMPTY_SET));

  useLayoutEffect(() => {
    const img = imgRef.current;
    if (img && img.complete && img.naturalWidth > 0) setState("ready");
  }, []);
  useEffect(() => {
    const img = imgRef.current;
    if (!img) return;
    const measure = () => setBox({ left: img.offsetLeft, top: img.offsetTop, width: img.offsetWidth, height: img.offsetHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(img);
    return () => observer.disconnect();
  }, [state]);

  return (
    <div
      className="gallery-stage"
      data-gallery-cell=""
      data-testid="gallery-stage"
      data-asset-id={photo.id}
      onDoubleClick={() => {
        if (!offline) onOpen(photo.id);
      }}
      onContextMenu={onContextMenu}
    >
      {offline ? (
        <div className="gallery-placeholder">
          <Unplug size={30} />
          {offlineLabel(photo.path)}
        </div>
      ) : state === "error" ? (
        <div className="gallery-placeholder">
          {video ? <Film size={30} /> : <AlertTriangle size={30} />}
          {translate(video ? "browser.tileVideo" : "browser.tileError")}
        </div>
      ) : (
        <div className="gallery-image-box">
          <img
            ref={imgRef}
            className="gallery-image"
            src={src}
            alt=""
            draggable={false}
            onLoad={() => setState("ready")}
            onError={() => setState("error")}
          />
          {showFaces && state === "ready" && faces.length > 0 && (
            <FaceOverlay faces={faces} box={box} labels={showNames} onOpenPerson={onOpenPerson} onOpenUnassigned={onOpenUnassigned} />
          )}
        </div>
      )}
      {!offline && state === "loading" && (
        <div className="gallery-loading">
          <Loader2 size={16} className="animate-spin" />
          {translate("viewer.loading")}
        </div>
      )}
      {video && !offline && state === "ready" && (
        <button
          type="button"
          className="gallery-play"
          aria-label={translate("gallery.playVideo")}
          title={translate("gallery.playVideo")}
          onClick={(e) => {
            e.stopPropagation();
            onOpen(photo.id);
          }}
        >
          <Play size={24} fill="currentColor" />
        </button>
      )}
      <FavoriteButton
        className={`gallery-fav ${favorite ? "is-on" : ""}`}
        favorite={favorite} iconSize={15}
        onToggle={(on) => onToggleFavorite([photo.id], on)}
      />
      {video ? (
        <span className="gallery-media-chip">
          <Film size={12} />
          {formatDuration(photo.durationMs)}
        </span>
      ) : photo.hasLiveMotion ? (
        <span className="gallery-media-chip">
          <CircleDot size={12} />
          {translate("browser.liveBadge")}
        </span>
      ) : null}
      {menu}
    </div>
  );
}

function FilmstripPhotoCellView({
  photo,
  start,
  active,
  selected,
  leaving,
  showCull,
  getSelected,
  onSelect,
  onOpen,
}: {
  photo: AssetSummary;
  start: number;
  active: boolean;
  selected: boolean;
  leaving: boolean;
  showCull: boolean;
  getSelected: () => ReadonlySet<number>;
  onSelect: (id: number, modifiers: { meta: boolean; shift: boolean }) => void;
  onOpen: (id: number) => void;
}) {
  useLanguage(); // memoised: re-render when the language changes
  const [failed, setFailed] = useState(false);
  const offline = !!photo.offline;
  const marked = showCull && photo.cullState && photo.cullState !== "unreviewed";
  const { onContextMenu, menu } = useContextMenu(() => assetTarget(photo, getSelected()));
  const classes = [
    "filmstrip-cell",
    active && "is-active",
    selected && !active && "is-selected",
    offline && "is-offline",
    leaving && "cull-leave",
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      type="button"
      className={classes}
      style={{ left: start }}
      data-gallery-cell=""
      data-testid="filmstrip-cell"
      data-asset-id={photo.id}
      title={photo.filename}
      aria-label={photo.filename}
      aria-current={active || undefined}
      aria-pressed={selected}
      onClick={(e) => onSelect(photo.id, { meta: e.metaKey || e.ctrlKey, shift: e.shiftKey })}
      onDoubleClick={() => {
        if (!offline) onOpen(photo.id);
      }}
      onContextMenu={onContextMenu}
    >
      {offline ? (
        <Unplug size={18} />
      ) : failed ? (
        <span className="cell-fallback">
          <AlertTriangle size={18} />
        </span>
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
      {marked && (
        <span className="filmstrip-cell-badges">
          <CullBadge state={photo.cullState ?? "unreviewed"} compact />
        </span>
      )}
      {photo.favorite && (
        <span className="filmstrip-heart" style={{ left: marked ? 23 : 3 }}>
          <Heart size={11} fill="currentColor" />
        </span>
      )}
      {photo.kind === "video" && <span className="filmstrip-duration">{formatDuration(photo.durationMs)}</span>}
      {photo.hasLiveMotion && <span className="filmstrip-live">{translate("browser.liveBadge")}</span>}
      {menu}
    </button>
  );
}

const FilmstripPhotoCell = memo(FilmstripPhotoCellView);

function FilmstripFolderCell({
  folder,
  start,
  selected,
  onSelect,
  onOpen,
}: {
  folder: FolderEntry;
  start: number;
  selected: boolean;
  onSelect: (folder: FolderEntry) => void;
  onOpen: (folder: FolderEntry) => void;
}) {
  const offline = !!folder.offline;
  const { onContextMenu, menu } = useContextMenu(() => ({ kind: "folder", folder, isRoot: false }));
  return (
    <button
      type="button"
      className={`filmstrip-cell filmstrip-folder ${selected ? "is-active" : ""} ${offline ? "is-offline" : ""}`}
      style={{ left: start }}
      data-gallery-cell=""
      data-testid="filmstrip-folder"
      title={folder.path}
      aria-label={folder.name}
      onClick={() => onSelect(folder)}
      onDoubleClick={() => onOpen(folder)}
      onContextMenu={onContextMenu}
    >
      <FolderIcon variant={offline ? "offline" : "closed"} size={40} />
      {menu}
    </button>
  );
}

function GalleryFolderStage({ folder, onOpen }: { folder: FolderEntry; onOpen: (folder: FolderEntry) => void }) {
  const offline = !!folder.offline;
  return (
    <div className="gallery-stage" data-gallery-cell="" data-testid="gallery-folder-stage" onDoubleClick={() => onOpen(folder)}>
      <div className="gallery-folder-stage">
        <FolderIcon variant={offline ? "offline" : "open"} size={150} />
        <div className="gallery-folder-name">{folder.name}</div>
        <div className="gallery-folder-line">
          {offline
            ? translate("browser.folderOffline")
            : `${translate("browser.folderCount", { count: folder.count })} · ${translate("gallery.folderHint")}`}
        </div>
      </div>
    </div>
  );
}

/** Right after a mark the stage stays on the marked photo for a moment: its id, while held. */
function useHeldAfterMark(photos: AssetSummary[], cullPulse: GalleryViewProps["cullPulse"]) {
  const [held, setHeld] = useState<number | null>(null);
  useEffect(() => {
    if (!cullPulse) return;
    const marked = photos.filter((p) => cullPulse.ids.has(p.id));
    const last = marked[marked.length - 1];
    if (!last) return;
    setHeld(last.id);
    const timer = setTimeout(() => setHeld(null), STAGE_HOLD_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new mark starts a hold
  }, [cullPulse?.token]);
  return held;
}

type PhotoStageProps = {
  photo: AssetSummary;
  index: number;
  activeIndex: number;
  props: GalleryViewProps;
};

/** The stage of a photo: the picture, the steps to its neighbours, its mark and its line. */
function PhotoStage({ photo: stagePhoto, index: stageIndex, activeIndex, props }: PhotoStageProps) {
  const placeLabel = usePlaceName();
  const { photos, total, showCull = false, cullPulse = null } = props;
  const go = (delta: number) => {
    const target = photos[activeIndex + delta];
    if (target) props.onSelect(target.id, { meta: false, shift: false });
  };
  const stamp = cullPulse && cullPulse.ids.has(stagePhoto.id) ? cullPulse : null;
  const count = total ?? photos.length;
  const line = [
    captureDateText(stagePhoto.capturedAtLocal, stagePhoto.dateSource),
    stagePhoto.place ? placeLabel(stagePhoto.place) : null,
    stagePhoto.kind === "video" ? formatDuration(stagePhoto.durationMs) : null,
    `${stageIndex + 1} / ${count}`,
  ]
    .filter(Boolean)
    .join(" · ");
  return (
    <>
      <GalleryStage
        key={stagePhoto.id}
        photo={stagePhoto}
        onOpen={props.onOpen}
        onToggleFavorite={props.onToggleFavorite}
        onOpenPerson={props.onOpenPerson}
        onOpenUnassigned={props.onOpenUnassigned}
      />
      <button
        type="button"
        className="gallery-nav gallery-prev"
        aria-label={translate("viewer.prev")}
        title={translate("viewer.prev")}
        disabled={activeIndex <= 0}
        onClick={() => go(-1)}
      >
        <ChevronLeft size={18} />
      </button>
      <button
        type="button"
        className="gallery-nav gallery-next"
        aria-label={translate("viewer.next")}
        title={translate("viewer.next")}
        disabled={activeIndex >= photos.length - 1}
        onClick={() => go(1)}
      >
        <ChevronRight size={18} />
      </button>
      {stamp && <CullStamp key={stamp.token} state={stamp.state} variant="stage" />}
      <div className="gallery-info" data-gallery-cell="" data-testid="gallery-info">
        <div className="gallery-info-name">
          <span className="list-cell-text">{stagePhoto.filename}</span>
          {showCull && <CullTag state={stagePhoto.cullState ?? "unreviewed"} />}
        </div>
        <div className="gallery-info-line" data-testid="gallery-position">
          {line}
        </div>
      </div>
    </>
  );
}

export function GalleryView(props: GalleryViewProps) {
  const {
    folders,
    photos,
    selected,
    activeId,
    loading,
    ready,
    showCull = false,
    cullPulse = null,
    leavingIds = EMPTY_SET,
    selectedFolderPath = null,
    resetKey = 0,
    arrowKeysEnabled,
  } = props;

  const items = useMemo<StripItem[]>(
    () => [
      ...folders.map((folder) => ({ kind: "folder" as const, key: `folder:${folder.path}`, folder })),
      ...photos.map((photo) => ({ kind: "photo" as const, key: `photo:${photo.id}`, photo })),
    ],
    [folders, photos],
  );
  const activeIndex = useMemo(() => {
    if (photos.length === 0) return -1;
    const i = activeId === null ? -1 : photos.findIndex((p) => p.id === activeId);
    return i >= 0 ? i : 0;
  }, [photos, activeId]);
  const active = activeIndex >= 0 ? photos[activeIndex] : null;

  const held = useHeldAfterMark(photos, cullPulse);
  const heldPhoto = held === null ? null : photos.find((p) => p.id === held) ?? null;
  const stagePhoto = heldPhoto ?? active;
  const stageIndex = stagePhoto ? photos.indexOf(stagePhoto) : -1;
  const stageFolder = selectedFolderPath === null ? null : folders.find((f) => f.path === selectedFolderPath) ?? null;

  const stripRef = useRef<HTMLDivElement | null>(null);
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    horizontal: true,
    count: items.length,
    getScrollElement: () => stripRef.current,
    estimateSize: () => STRIDE,
    overscan: OVERSCAN,
    // Room for the active cell's outline at both ends.
    paddingStart: 8,
    paddingEnd: 8,
  });
  useEffect(() => {
    if (stripRef.current) stripRef.current.scrollLeft = 0;
  }, [resetKey]);
  const activeItem = activeIndex >= 0 ? folders.length + activeIndex : -1;
  useScrollToActive(activeItem, virtualizer);

  const virtualItems = virtualizer.getVirtualItems();
  useLoadMoreNearEnd(virtualItems, items.length, 10, props.onLoadMore);

  const { getSelected, photosRef } = useSelectionReaders(selected, photos);
  const getRows = useCallback(() => photosRef.current.map((p) => [p.id]), [photosRef]);
  useArrowNavigation({
    enabled: arrowKeysEnabled && photos.length > 0,
    getRows,
    activeId: active?.id ?? null,
    onNavigate: props.onArrowSelect,
  });

  if (!ready) return null;
  const empty = photos.length === 0 && folders.length === 0;

  let stage: ReactNode;
  if (stageFolder) stage = <GalleryFolderStage folder={stageFolder} onOpen={props.onOpenFolder} />;
  else if (stagePhoto) stage = <PhotoStage photo={stagePhoto} index={stageIndex} activeIndex={activeIndex} props={props} />;
  else if (empty)
    stage = (
      <EmptyView
        className="gallery-placeholder"
        testId="gallery-empty"
        hintClassName="grid-empty-hint list-empty-hint"
        icon={false}
        title={props.emptyTitle}
        hint={props.emptyHint}
        action={props.emptyAction}
      />
    );
  else
    stage = (
      <div className="gallery-placeholder" data-testid="gallery-pick-folder">
        <FolderIcon size={64} />
        {translate("gallery.pickFolder")}
      </div>
    );

  return (
    <div className="gallery" data-testid="gallery">
      <div
        className="gallery-stage-area"
        onClick={(e) => {
          const t = e.target as Element;
          if (t.closest("[data-gallery-cell]") || t.closest("button")) return;
          props.onBlankClick();
        }}
      >
        {stage}
      </div>
      {items.length > 0 && (
        <div ref={stripRef} className="filmstrip" data-testid="filmstrip">
          <div style={{ width: virtualizer.getTotalSize(), height: "100%", position: "relative" }}>
            {virtualItems.map((v) => {
              const item = items[v.index];
              if (!item) return null;
              if (item.kind === "folder")
                return (
                  <FilmstripFolderCell
                    key={item.key}
                    folder={item.folder}
                    start={v.start + (STRIDE - CELL) / 2}
                    selected={item.folder.path === selectedFolderPath}
                    onSelect={props.onSelectFolder}
                    onOpen={props.onOpenFolder}
                  />
                );
              const p = item.photo;
              return (
                <FilmstripPhotoCell
                  key={item.key}
                  photo={p}
                  start={v.start + (STRIDE - CELL) / 2}
                  active={p.id === active?.id && !stageFolder}
                  selected={selected.has(p.id)}
                  leaving={leavingIds.has(p.id)}
                  showCull={showCull}
                  getSelected={getSelected}
                  onSelect={props.onSelect}
                  onOpen={props.onOpen}
                />
              );
            })}
          </div>
        </div>
      )}
      {loading && (
        <div className="gallery-loading-more">
          <Loader2 size={12} className="animate-spin" />
          {translate("browser.loadingMore")}
        </div>
      )}
    </div>
  );
}
