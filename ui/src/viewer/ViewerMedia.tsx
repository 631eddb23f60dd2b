// What the viewer's stage shows of the item: a photo with its face boxes, a
// video, a Live Photo's motion, or a panel saying why it cannot.
import { ExternalLink, Film, HardDrive } from "lucide-react";
import { translate } from "../i18n";
import { liveUrl, thumbUrl, videoUrl } from "../ipc/urls";
import type { AssetSummary } from "../browse/types";
import { FaceOverlay } from "./FaceOverlay";
import { photoSrc, type ViewerState } from "./useViewerState";
import type { ViewerControls } from "./useViewerControls";

export type ViewerMediaProps = {
  v: ViewerState;
  c: ViewerControls;
  photo: AssetSummary;
  videoPanel: boolean;
  showBoxes: boolean;
  transform: string;
  transition: string;
  emphasisFaceId: number | null;
  onOpenPerson?: (personId: number, name: string) => void;
  onOpenUnassigned?: () => void;
};

export function ViewerMedia({
  v,
  c,
  photo,
  videoPanel,
  showBoxes,
  transform,
  transition,
  emphasisFaceId,
  onOpenPerson,
  onOpenUnassigned,
}: ViewerMediaProps) {
  const { setLoading, setLivePlaying, liveLoop, zoom, dragging, videoError } = v;
  if (v.offline) {
    return (
      <div className="viewer-panel" data-testid="viewer-offline">
        <HardDrive size={28} />
        <div className="viewer-panel-title">{translate("viewer.offline")}</div>
      </div>
    );
  }
  if (videoPanel) {
    return (
      <div className="viewer-panel" data-testid="viewer-video-panel">
        <Film size={28} />
        <div className="viewer-panel-title">
          {translate(videoError ? "viewer.videoError" : "viewer.videoUnsupported")}
        </div>
        <div className="viewer-panel-hint">
          {translate(videoError ? "viewer.videoErrorHint" : "viewer.videoUnsupportedHint")}
        </div>
        <div className="viewer-panel-actions">
          <button type="button" className="btn btn-primary" onClick={c.openExternal}>
            <ExternalLink size={14} />
            {translate("viewer.openExternal")}
          </button>
          <button type="button" className="btn btn-secondary" onClick={c.loadAnyway}>
            {translate("viewer.tryAnyway")}
          </button>
        </div>
      </div>
    );
  }
  if (v.video) {
    return (
      <video
        key={`${photo.id}-${v.tryAnyway ? 1 : 0}`}
        ref={v.videoRef}
        className="viewer-video"
        data-testid="viewer-video"
        src={videoUrl(photo)}
        poster={thumbUrl(photo, 2048)}
        controls
        playsInline
        preload="metadata"
        loop={v.videoLoop}
        onLoadStart={() => (v.playReport.current = { id: photo.id, started: performance.now(), done: false })}
        onLoadedMetadata={() => setLoading(false)}
        onTimeUpdate={(e) => {
          if (e.currentTarget.currentTime > 0.5 && !e.currentTarget.paused) c.reportPlay(true);
        }}
        onError={() => {
          c.reportPlay(false);
          v.setVideoError(true);
          setLoading(false);
        }}
      />
    );
  }
  if (v.livePlaying) {
    return (
      <video
        key={`live-${photo.id}`}
        className="viewer-video"
        data-testid="viewer-live"
        src={liveUrl(photo)}
        poster={thumbUrl(photo, 2048)}
        autoPlay
        muted={v.liveMuted}
        loop={liveLoop}
        playsInline
        ref={(el) => {
          if (el && el.paused && !el.dataset.started) {
            el.dataset.started = "1";
            el.play().catch(() => {
              setLivePlaying(false);
              setLoading(false);
            });
          }
        }}
        onPlaying={() => setLoading(false)}
        onEnded={() => {
          if (!liveLoop) setLivePlaying(false);
        }}
        onError={() => {
          v.setLiveError(true);
          setLivePlaying(false);
          setLoading(false);
        }}
      />
    );
  }
  if (v.broken) {
    return (
      <div className="viewer-panel" data-testid="viewer-broken">
        <div className="viewer-panel-title">{translate("browser.tileError")}</div>
      </div>
    );
  }
  return (
    <>
      <img
        key={photo.id}
        ref={v.attachImage}
        className="viewer-image"
        data-testid="viewer-image"
        src={photoSrc(photo)}
        alt={photo.filename}
        draggable={false}
        style={{ transform, transition, cursor: zoom > 1 ? (dragging ? "grabbing" : "grab") : "default" }}
        onLoad={() => setLoading(false)}
        onError={() => {
          v.setBroken(true);
          setLoading(false);
        }}
      />
      {showBoxes && (
        <FaceOverlay
          faces={v.faces}
          box={v.box}
          transform={transform}
          transition={transition}
          labels={v.prefs.showFaceNames}
          emphasisId={emphasisFaceId}
          onOpenPerson={onOpenPerson}
          onOpenUnassigned={onOpenUnassigned}
        />
      )}
    </>
  );
}
