// The full-window viewer: one item of a list at a time, a photo at 2048 px with
// zoom and pan, a video in the web view's player or a Live Photo's motion, with
// an auto-hiding header, a filmstrip and face boxes.
import { ChevronLeft, ChevronRight, CircleDot, Loader2 } from "lucide-react";
import { useEffect } from "react";
import { translate } from "../i18n";
// The state's imports come before the editor's, so the style sheets keep their order.
import { useViewerState, type ViewerProps } from "./useViewerState";
import { useViewerControls } from "./useViewerControls";
import { FilmCell, ViewerHeader } from "./ViewerParts";
import { ViewerMedia } from "./ViewerMedia";
import { PhotoEditor } from "../editor/PhotoEditor";
import { editorTargets } from "../editor/targets";
import "./viewer.css";

export { CHROME_HIDE_MS } from "./useViewerControls";
export type { ViewerProps } from "./useViewerState";

const FILMSTRIP_UNMEASURED = 82;
// How close to the last loaded photo the viewer asks for more.
const NEAR_END = 10;

export function Viewer(props: ViewerProps) {
  const { photos, index, onChanged, selectedIds, onOpenPerson, onOpenUnassigned } = props;
  const emphasisFaceId = props.emphasisFaceId ?? null;
  const reviewing = (props.review ?? null) !== null;
  const v = useViewerState(props);
  const { onNearEnd } = props;
  const nearEnd = photos.length - index <= NEAR_END;
  useEffect(() => {
    if (nearEnd) onNearEnd?.();
  }, [nearEnd, onNearEnd, photos.length]);
  const c = useViewerControls(v, photos.length, index, reviewing);
  const { photo, video, offline, hasMotion, moveTo, chrome, filmstrip, panelHeight, filmHeight } = v;
  const { zoom, pan, dragging, faces, facesShown, livePlaying, loading, broken, liveError, videoError } = v;

  if (!photo) return null;

  const filmItems = filmstrip ? photos.slice(c.win.start, c.win.end) : [];
  const stageBottom =
    panelHeight + (filmstrip ? (filmHeight === null ? FILMSTRIP_UNMEASURED : filmHeight + 10) : 10);
  const facesAllowed = !video && !offline && !photo.hasEdit && faces.length > 0;
  const showBoxes = facesAllowed && facesShown && !livePlaying && !loading && !broken;
  const transform = `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`;
  const transition = dragging ? "none" : "transform 120ms ease-out";
  // Its place among all the photos it walks, loaded or not.
  const total = Math.max(props.total ?? 0, photos.length);
  const videoPanel = video && (v.unsupported || videoError);

  return (
    <div
      ref={v.rootRef}
      tabIndex={-1}
      className={`viewer ${chrome ? "" : "viewer-chrome-hidden"}`}
      data-testid="viewer"
      data-chrome={chrome ? "shown" : "hidden"}
      role="dialog"
      aria-modal="true"
      aria-label={photo.filename}
      onPointerMove={() => c.armChrome()}
    >
      <ViewerHeader
        v={v}
        c={c}
        photo={photo}
        index={index}
        total={total}
        reviewing={reviewing}
        facesAllowed={facesAllowed}
      />

      <div
        ref={v.stageRef}
        className="viewer-stage"
        data-testid="viewer-stage"
        style={{ bottom: stageBottom }}
        onWheel={c.onWheel}
        onDoubleClick={c.onDoubleClick}
        onPointerDown={c.onPointerDown}
      >
        <ViewerMedia
          v={v}
          c={c}
          photo={photo}
          videoPanel={videoPanel}
          showBoxes={showBoxes}
          transform={transform}
          transition={transition}
          emphasisFaceId={emphasisFaceId}
          onOpenPerson={onOpenPerson}
          onOpenUnassigned={onOpenUnassigned}
        />
        {(liveError || (videoError && !videoPanel)) && (
          <div className="viewer-banner" role="alert">
            {translate(liveError ? "viewer.liveError" : "viewer.videoError")}
          </div>
        )}
        {hasMotion && (
          <button type="button" className="viewer-live-badge" onClick={c.toggleLive}>
            <CircleDot size={11} />
            {livePlaying ? translate("viewer.livePlaying") : translate("browser.liveBadge")}
          </button>
        )}
        {loading && !offline && !videoPanel && (
          <div className="viewer-loading" data-testid="viewer-loading">
            <Loader2 size={18} className="animate-spin" />
            {translate("viewer.loading")}
          </div>
        )}
        {zoom === 1 && (
          <>
            <button
              type="button"
              className="viewer-side viewer-side-prev"
              title={translate("viewer.prev")}
              aria-label={translate("viewer.prev")}
              data-testid="viewer-prev"
              disabled={index <= 0}
              onClick={() => moveTo(index - 1)}
            >
              <ChevronLeft size={22} />
            </button>
            <button
              type="button"
              className="viewer-side viewer-side-next"
              title={translate("viewer.next")}
              aria-label={translate("viewer.next")}
              data-testid="viewer-next"
              disabled={index >= total - 1}
              onClick={() => moveTo(index + 1)}
            >
              <ChevronRight size={22} />
            </button>
          </>
        )}
        {v.reviewPass.stageOverlay}
      </div>

      {filmstrip && (
        <div
          ref={v.filmRef}
          className="viewer-filmstrip"
          data-testid="viewer-filmstrip"
          style={panelHeight > 0 ? { bottom: panelHeight + 10 } : undefined}
          onPointerEnter={c.chromeEnter}
          onPointerLeave={c.chromeLeave}
        >
          {filmItems.map((p, i) => (
            <FilmCell key={p.id} photo={p} index={c.win.start + i} current={c.win.start + i === index} onPick={moveTo} />
          ))}
        </div>
      )}
      {reviewing && (
        <div ref={v.panelRef} className="viewer-review">
          {v.reviewPass.panel}
        </div>
      )}
      {v.editing && !video && !offline && (
        <PhotoEditor
          photo={photo}
          targetIds={editorTargets(photo.id, selectedIds ?? [], photos)}
          onClose={() => v.setEditing(false)}
          onChanged={() => onChanged?.()}
        />
      )}
    </div>
  );
}
