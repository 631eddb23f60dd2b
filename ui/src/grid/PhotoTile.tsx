import {
  AlertTriangle,
  Check,
  Film,
  HardDrive,
  Loader2,
  MapPin,
  Pencil,
  Play,
  ScanFace,
  CircleDot,
} from "lucide-react";
import { memo, useState } from "react";
import { translate, useLanguage } from "../i18n";
import { previewUrl } from "../ipc/urls";
import { doubtfulDateReason, formatCaptureDateTime, formatDuration } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { scanNoteText } from "../shared/scanNote";
import { assetTarget, useContextMenu } from "../actions/ContextMenu";
import { CullBadge, CullStamp, CullWash } from "../review/marks";
import type { MarkPulse } from "../review/useMarkPulse";
import { FavoriteButton } from "../shared/FavoriteButton";
import { offlineLabel, offlineWords } from "../library/rootStates";

export const CAPTION_HEIGHT = 24;

export type PhotoTileProps = {
  photo: AssetSummary;
  size: number;
  selected: boolean;
  active: boolean;
  busy: boolean;
  leaving: boolean;
  showFaces: boolean;
  onOpen: (id: number) => void;
  onSelect: (id: number, modifiers: { meta: boolean; shift: boolean }) => void;
  onToggleFavorite: (ids: number[], favorite: boolean) => void;
  onPointerDown?: (id: number, event: React.PointerEvent) => void;
  showCull?: boolean;
  /** The last mark, given only to the tiles it contains. */
  pulse?: MarkPulse | null;
  /** The selection, read when the menu opens. */
  getSelected?: () => ReadonlySet<number>;
};

function tooltip(photo: AssetSummary): string {
  const lines = [photo.filename];
  // A doubted date says why, as the list's date column does.
  const doubt = doubtfulDateReason(photo);
  if (doubt && photo.capturedAtLocal != null)
    lines.push(translate("browser.dateWithSource", { date: formatCaptureDateTime(photo.capturedAtLocal), source: doubt }));
  if (photo.status === "error") lines.push(scanNoteText(photo) ?? translate("browser.fileIssue"));
  if (photo.offline) lines.push(offlineWords(photo.path, "browser.offlineHint"));
  lines.push(translate("browser.selectHint"));
  return lines.join("\n");
}

function PhotoTileView({
  photo,
  size,
  selected,
  active,
  busy,
  leaving,
  showFaces,
  onOpen,
  onSelect,
  onToggleFavorite,
  onPointerDown,
  showCull = false,
  pulse = null,
  getSelected,
}: PhotoTileProps) {
  useLanguage(); // memoised: re-render when the language changes
  const { onContextMenu, menu } = useContextMenu(() => assetTarget(photo, getSelected?.() ?? new Set()));
  const cullState = photo.cullState ?? "unreviewed";
  const [failed, setFailed] = useState(false);
  const video = photo.kind === "video";
  const offline = !!photo.offline;
  const favorite = !!photo.favorite;
  const classes = ["photo-tile", selected && "is-selected", active && !selected && "is-active", leaving && "cull-leave"]
    .filter(Boolean)
    .join(" ");
  const src = previewUrl(photo, 256);

  return (
    <div
      role="button"
      tabIndex={0}
      className={classes}
      data-grid-cell=""
      data-marquee-id={photo.id}
      data-testid="photo-tile"
      aria-pressed={selected}
      title={tooltip(photo)}
      style={{ width: size, height: size + CAPTION_HEIGHT }}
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
      onPointerDown={onPointerDown ? (e) => onPointerDown(photo.id, e) : undefined}
      onContextMenu={onContextMenu}
    >
      <div className={`tile-thumb ${offline ? "tile-offline" : ""}`} style={{ width: size, height: size }}>
        {offline ? (
          <div className="tile-fallback">
            <HardDrive size={22} />
            <span>{offlineLabel(photo.path)}</span>
          </div>
        ) : failed ? (
          <div className={`tile-fallback ${video ? "tile-fallback-video" : ""}`}>
            {video ? <Film size={22} /> : <AlertTriangle size={22} />}
            <span>{translate(video ? "browser.tileVideo" : "browser.tileError")}</span>
          </div>
        ) : (
          <img
            src={src}
            alt=""
            loading="lazy"
            decoding="async"
            draggable={false}
            onError={() => setFailed(true)}
          />
        )}
        {video && !offline && (
          <span className="tile-play" aria-hidden="true">
            <Play size={18} fill="currentColor" />
          </span>
        )}
        {busy && (
          <div className="tile-busy">
            <Loader2 size={20} className="animate-spin" />
          </div>
        )}

        <button
          type="button"
          className={`tile-check ${selected ? "tile-check-on" : ""}`}
          aria-label={translate(selected ? "browser.actions.uncheck" : "browser.actions.check")}
          aria-pressed={selected}
          onClick={(e) => {
            e.stopPropagation();
            onSelect(photo.id, { meta: true, shift: false });
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          {selected && <Check size={12} strokeWidth={3} />}
        </button>

        {pulse && (
          <span key={pulse.token} className="tile-cull-pulse">
            <CullWash state={pulse.state} />
            <CullStamp state={pulse.state} variant="tile" />
          </span>
        )}
        <div className="tile-badges">
          {photo.status === "error" && (
            <span className="tile-badge tile-badge-amber" title={scanNoteText(photo) ?? translate("browser.fileIssue")}>
              <AlertTriangle size={11} />
            </span>
          )}
          {photo.hasEdit && (
            <span className="tile-badge" title={translate("browser.editedBadge")}>
              <Pencil size={11} />
            </span>
          )}
          {photo.hasFaces && showFaces && (
            <span className="tile-badge" title={translate("browser.facesBadge")}>
              <ScanFace size={11} />
            </span>
          )}
          {showCull && <CullBadge key={pulse?.token ?? 0} state={cullState} stamp={!!pulse} />}
          <FavoriteButton
            className={`tile-heart ${favorite ? "tile-heart-on" : ""}`}
            favorite={favorite}
            onToggle={(on) => onToggleFavorite([photo.id], on)}
          />
        </div>

        <div className="tile-bottom-left">
          {photo.hasLiveMotion && (
            <span className="tile-chip">
              <CircleDot size={10} />
              {translate("browser.liveBadge")}
            </span>
          )}
          {photo.hasGps && (
            <span className="tile-chip tile-chip-icon">
              <MapPin size={10} />
            </span>
          )}
        </div>
        {video && (
          <span
            className={`tile-duration ${photo.videoPlayable === false ? "tile-duration-amber" : ""}`}
            title={photo.videoPlayable === false ? translate("video.needExternalHint") : undefined}
          >
            {formatDuration(photo.durationMs)}
          </span>
        )}
      </div>
      <div className="tile-caption">{photo.filename}</div>
      {menu}
    </div>
  );
}

export const PhotoTile = memo(PhotoTileView);
