// The viewer's header with its tools, and a cell of its filmstrip.
import { ChevronLeft, CircleDot, Film, Maximize, Pencil, ScanFace, Volume2, VolumeX, X, ZoomIn, ZoomOut } from "lucide-react";
import { memo, type ReactNode } from "react";
import { translate, useLanguage } from "../i18n";
import { formatDuration } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { ZOOM_STEP, photoSrc, type ViewerState } from "./useViewerState";
import type { ViewerControls } from "./useViewerControls";

function ToolButton({
  label,
  active,
  onClick,
  children,
  testId,
  disabled,
}: {
  label: string;
  active?: boolean;
  onClick: () => void;
  children: ReactNode;
  testId?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      className={`viewer-tool ${active ? "viewer-tool-on" : ""}`}
      title={label}
      aria-label={label}
      aria-pressed={active}
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export const FilmCell = memo(function FilmCell({
  photo,
  index,
  current,
  onPick,
}: {
  photo: AssetSummary;
  index: number;
  current: boolean;
  onPick: (index: number) => void;
}) {
  useLanguage(); // memoised: re-render when the language changes
  return (
    <button
      type="button"
      className={`film-cell ${current ? "film-cell-current" : ""}`}
      data-testid="film-cell"
      data-current={current ? "" : undefined}
      title={photo.filename}
      aria-label={photo.filename}
      onClick={() => onPick(index)}
    >
      {photo.offline ? (
        <span className="film-offline">{translate("browser.tileOffline")}</span>
      ) : (
        <img src={photoSrc(photo, 256)} alt="" loading="lazy" decoding="async" draggable={false} />
      )}
      {!photo.offline && photo.hasLiveMotion && <span className="film-live">{translate("browser.liveBadge")}</span>}
    </button>
  );
});

export type ViewerHeaderProps = {
  v: ViewerState;
  c: ViewerControls;
  photo: AssetSummary;
  index: number;
  total: number;
  reviewing: boolean;
  facesAllowed: boolean;
};

/** The close button, the item's name and place in the list, and the tools. */
export function ViewerHeader({ v, c, photo, index, total, reviewing, facesAllowed }: ViewerHeaderProps) {
  const { video, offline, hasMotion, livePlaying, liveMuted, zoomable, setZoom, zoom, filmstrip, facesShown, faces } = v;
  return (
    <div
      className="viewer-header"
      style={{ paddingLeft: v.fullscreen ? 12 : 78 }}
      onPointerEnter={c.chromeEnter}
      onPointerLeave={c.chromeLeave}
      onFocus={() => c.armChrome(true)}
    >
      {reviewing ? (
        <button
          type="button"
          className="viewer-tool viewer-tool-text"
          title={translate("cull.backToLibrary")}
          data-testid="viewer-close"
          onClick={v.onClose}
        >
          <ChevronLeft size={16} />
          {translate("cull.backToLibrary")}
        </button>
      ) : (
        <button
          type="button"
          className="viewer-tool"
          title={translate("viewer.close")}
          aria-label={translate("viewer.close")}
          data-testid="viewer-close"
          onClick={v.onClose}
        >
          <X size={16} />
        </button>
      )}
      <div className="viewer-title">
        <span className="viewer-name">{photo.filename}</span>
        <span className="viewer-index tabular-nums" data-testid="viewer-index">
          {translate("viewer.index", { index: index + 1, total })}
        </span>
        {video && <span className="viewer-meta tabular-nums">{formatDuration(photo.durationMs)}</span>}
        {video && !reviewing && <span className="viewer-meta viewer-seek-hint">{translate("viewer.videoSeekHint")}</span>}
      </div>
      {v.reviewPass.header}
      <div className="viewer-tools">
        {hasMotion && (
          <ToolButton
            label={translate(livePlaying ? "viewer.liveStop" : "viewer.live")}
            active={livePlaying}
            onClick={c.toggleLive}
            testId="viewer-live-button"
          >
            <CircleDot size={15} />
          </ToolButton>
        )}
        {hasMotion && livePlaying && (
          <ToolButton
            label={translate(liveMuted ? "viewer.liveUnmute" : "viewer.liveMute")}
            onClick={() => v.setLiveMuted((m) => !m)}
          >
            {liveMuted ? <VolumeX size={15} /> : <Volume2 size={15} />}
          </ToolButton>
        )}
        {!video && !offline && (
          <>
            <ToolButton label={translate("viewer.zoomOut")} onClick={() => setZoom((z) => z / ZOOM_STEP)} disabled={!zoomable}>
              <ZoomOut size={15} />
            </ToolButton>
            <ToolButton label={translate("viewer.fit")} onClick={() => setZoom(1)} disabled={!zoomable}>
              <Maximize size={15} />
            </ToolButton>
            <ToolButton label={translate("viewer.zoomIn")} onClick={() => setZoom((z) => z * ZOOM_STEP)} disabled={!zoomable}>
              <ZoomIn size={15} />
            </ToolButton>
            <span className="viewer-zoom tabular-nums" data-testid="viewer-zoom">
              {Math.round(zoom * 100)}%
            </span>
          </>
        )}
        {!video && !offline && (
          <button
            type="button"
            className="viewer-tool viewer-tool-text"
            title={translate("edit.title")}
            data-testid="viewer-edit-button"
            onClick={() => v.setEditing(true)}
          >
            <Pencil size={14} />
            {translate("edit.title")}
          </button>
        )}
        <ToolButton
          label={translate("viewer.filmstrip")}
          active={filmstrip}
          onClick={() => v.setFilmstrip((f) => !f)}
          testId="viewer-filmstrip-button"
        >
          <Film size={15} />
        </ToolButton>
        {facesAllowed && (
          <button
            type="button"
            className={`viewer-tool viewer-tool-text ${facesShown ? "viewer-tool-on" : ""}`}
            title={translate("viewer.faces", { count: faces.length })}
            aria-pressed={facesShown}
            data-testid="viewer-faces-button"
            onClick={() => v.setFacesShown((f) => !f)}
          >
            <ScanFace size={15} />
            {translate("viewer.faces", { count: faces.length })}
          </button>
        )}
      </div>
    </div>
  );
}
