// The full-window viewer: one item of a list at a time, a photo at 2048 px with
// zoom and pan, a video in the web view's player or a Live Photo's motion, with
// an auto-hiding header, a filmstrip and face boxes.
import {
  ChevronLeft,
  ChevronRight,
  CircleDot,
  ExternalLink,
  Film,
  HardDrive,
  Loader2,
  Maximize,
  Pencil,
  ScanFace,
  Volume2,
  VolumeX,
  X,
  ZoomIn,
  ZoomOut,
} from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { translate, useLanguage } from "../i18n";
import { api } from "../ipc/api";
import { recordDiagnostic } from "../ipc/client";
import { liveUrl, previewUrl, thumbUrl, videoUrl } from "../ipc/urls";
import { formatDuration } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { useSettingsStore, type SettingsRecord } from "../stores/settings";
import { useViewerReview, type ReviewContext } from "../review/useViewerReview";
import { FaceOverlay, useElementBox, useIsFullscreen, type AssetFace } from "./FaceOverlay";
import { filmstripWindow } from "./faceBoxes";
import { PhotoEditor } from "../editor/PhotoEditor";
import { editorTargets } from "../editor/targets";
import "./viewer.css";

export const CHROME_HIDE_MS = 2400;
const CHROME_REARM_MS = 300;
const ZOOM_STEP = 1.25;
const ZOOM_MIN = 1;
const ZOOM_MAX = 4;
const DOUBLE_CLICK_ZOOM = 2.5;
const SEEK_SECONDS = 5;
const FILMSTRIP_REACH = 100;
const FILMSTRIP_UNMEASURED = 82;

export type ViewerProps = {
  photos: AssetSummary[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  onChanged?: () => void;
  selectedIds?: number[];
  onOpenPerson?: (personId: number, name: string) => void;
  onOpenUnassigned?: () => void;
  emphasisFaceId?: number | null;
  /** Present while review mode is on. */
  review?: ReviewContext | null;
};

type Preview = {
  live: { autoplay: boolean; loop: boolean; muted: boolean };
  video: { autoplay: boolean; loop: boolean };
  preloadNeighbors: boolean;
  showFilmstrip: boolean;
  showFaces: boolean;
  showFaceNames: boolean;
};

function previewSettings(settings: SettingsRecord | undefined): Preview {
  const p = settings?.preview ?? {};
  return {
    live: { autoplay: p.live?.autoplay ?? false, loop: p.live?.loop ?? false, muted: p.live?.muted ?? true },
    video: { autoplay: p.video?.autoplay ?? false, loop: p.video?.loop ?? false },
    preloadNeighbors: p.preloadNeighbors ?? true,
    showFilmstrip: p.showFilmstrip ?? false,
    showFaces: p.showFaces ?? true,
    showFaceNames: p.showFaceNames ?? true,
  };
}

const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
const photoSrc = (a: AssetSummary, size = 2048) =>
  previewUrl(a.id, a.mtime, a.editRevision ?? 0, size, !!a.hasEdit);

function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.("input,textarea,select");
}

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

const FilmCell = memo(function FilmCell({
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

export function Viewer({
  photos,
  index,
  onIndex,
  onClose: closeViewer,
  onChanged,
  selectedIds,
  onOpenPerson,
  onOpenUnassigned,
  emphasisFaceId = null,
  review = null,
}: ViewerProps) {
  const settings = useSettingsStore((s) => s.snapshot?.settings);
  const prefs = useMemo(() => previewSettings(settings), [settings]);
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;
  const fullscreen = useIsFullscreen();

  // Marks reload the browser once, when the viewer closes, not after each one.
  const marked = useRef(false);
  const onClose = useCallback(() => {
    if (marked.current) onChanged?.();
    closeViewer();
  }, [onChanged, closeViewer]);
  const reviewPass = useViewerReview({
    context: review,
    photos,
    index,
    onIndex,
    onClose,
    onChanged: () => (marked.current = true),
  });
  const moveTo = reviewPass.moveTo;

  const photo = photos[index] as AssetSummary | undefined;
  const video = photo?.kind === "video";
  const offline = !!photo?.offline;
  const hasMotion = !!photo?.hasLiveMotion && !video && !offline;

  const [loading, setLoading] = useState(true);
  const [broken, setBroken] = useState(false);
  const [zoom, setZoomState] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [dragging, setDragging] = useState(false);
  const [filmstrip, setFilmstrip] = useState(prefs.showFilmstrip);
  const [filmHeight, setFilmHeight] = useState<number | null>(null);
  const [panelHeight, setPanelHeight] = useState(0);
  const [livePlaying, setLivePlaying] = useState(false);
  const [liveError, setLiveError] = useState(false);
  const [liveMuted, setLiveMuted] = useState(prefs.live.muted);
  const [liveLoop, setLiveLoop] = useState(prefs.live.loop);
  const [videoAutoplay, setVideoAutoplay] = useState(prefs.video.autoplay);
  const [videoLoop, setVideoLoop] = useState(prefs.video.loop);
  const [videoError, setVideoError] = useState(false);
  const [tryAnyway, setTryAnyway] = useState(false);
  const [facesShown, setFacesShown] = useState(prefs.showFaces);
  const [faces, setFaces] = useState<AssetFace[]>([]);
  const [chrome, setChrome] = useState(true);
  // The editor owns the keys while it is open.
  const [editing, setEditing] = useState(false);
  const editingRef = useRef(false);
  editingRef.current = editing;

  const rootRef = useRef<HTMLDivElement>(null);
  const playReport = useRef<{ id: number; started: number; done: boolean }>({ id: -1, started: 0, done: false });

  const stageRef = useRef<HTMLDivElement>(null);
  const imgRef = useRef<HTMLImageElement | null>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const filmRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const { ref: boxRef, box } = useElementBox<HTMLImageElement>();
  const attachImage = useCallback(
    (el: HTMLImageElement | null) => {
      imgRef.current = el;
      boxRef(el);
    },
    [boxRef],
  );

  // Keys belong to the viewer while it is open: a tile focused underneath would
  // otherwise take Space for itself once the viewer closes.
  useEffect(() => {
    rootRef.current?.focus({ preventScroll: true });
  }, []);

  // --- showing an item ---------------------------------------------------------
  useEffect(() => {
    setLoading(true);
    setBroken(false);
    setZoomState(1);
    setPan({ x: 0, y: 0 });
    setLivePlaying(false);
    setLiveError(false);
    setVideoError(false);
    setTryAnyway(false);
    setFaces([]);
    const img = imgRef.current;
    if (img && img.complete && img.naturalWidth > 0) setLoading(false);
  }, [index, photo?.id]);

  // Playback settings are read once per item: a change applies from the next one.
  useEffect(() => {
    const p = prefsRef.current;
    setLivePlaying(p.live.autoplay && hasMotion);
    setLiveMuted(p.live.muted);
    setLiveLoop(p.live.loop);
    setVideoAutoplay(p.video.autoplay);
    setVideoLoop(p.video.loop);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [photo?.id]);

  // Faces of a photo; a failure (or a library without a face index) shows none.
  useEffect(() => {
    if (!photo || video) return;
    let live = true;
    api.facesForAsset<AssetFace[]>(photo.id).then(
      (list) => live && setFaces(Array.isArray(list) ? list : []),
      () => live && setFaces([]),
    );
    return () => {
      live = false;
    };
  }, [photo?.id, video]); // eslint-disable-line react-hooks/exhaustive-deps

  // The neighbours' large images, so walking on shows them at once.
  useEffect(() => {
    if (!prefs.preloadNeighbors) return;
    for (const n of [photos[index - 1], photos[index + 1]]) {
      if (!n || n.offline || n.kind === "video") continue;
      const img = new Image();
      img.decoding = "async";
      img.src = photoSrc(n);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index, photo?.id, prefs.preloadNeighbors]);

  // A video set to start on its own does so; a refused start is left alone.
  const unsupported = video && photo?.videoPlayable === false && !tryAnyway;
  useEffect(() => {
    if (!video || unsupported || videoError || !videoAutoplay) return;
    videoRef.current?.play().catch(() => {});
  }, [video, unsupported, videoError, videoAutoplay, photo?.id]);

  // --- zoom and pan ----------------------------------------------------------------
  const zoomable = !!photo && !video && !offline && !livePlaying;
  const setZoom = useCallback((next: number | ((z: number) => number)) => {
    setZoomState((z) => {
      const value = clampZoom(typeof next === "function" ? next(z) : next);
      if (value === 1) setPan({ x: 0, y: 0 });
      return value;
    });
  }, []);
  const clampPan = useCallback(
    (p: { x: number; y: number }, z: number) => {
      const stage = stageRef.current;
      const w = stage?.clientWidth ?? 0;
      const h = stage?.clientHeight ?? 0;
      const mx = ((z - 1) * w) / 2;
      const my = ((z - 1) * h) / 2;
      return { x: Math.min(mx, Math.max(-mx, p.x)), y: Math.min(my, Math.max(-my, p.y)) };
    },
    [],
  );

  // --- chrome ----------------------------------------------------------------------
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastArm = useRef(0);
  const overChrome = useRef(0);
  const armChrome = useCallback((force = false) => {
    setChrome(true);
    const now = Date.now();
    if (!force && now - lastArm.current < CHROME_REARM_MS && hideTimer.current) return;
    lastArm.current = now;
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      if (overChrome.current <= 0) setChrome(false);
    }, CHROME_HIDE_MS);
  }, []);
  useEffect(() => {
    armChrome(true);
    return () => {
      if (hideTimer.current) clearTimeout(hideTimer.current);
    };
  }, [armChrome]);
  const chromeEnter = () => {
    overChrome.current++;
    setChrome(true);
  };
  const chromeLeave = () => {
    overChrome.current = Math.max(0, overChrome.current - 1);
    armChrome(true);
  };

  // --- keys ------------------------------------------------------------------------------
  const state = useRef({ index, count: photos.length, video, zoomable });
  state.current = { index, count: photos.length, video, zoomable };
  const handlers = useRef({ onIndex: moveTo, onClose });
  handlers.current = { onIndex: moveTo, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (editingRef.current) return;
      const s = state.current;
      const target = e.target as HTMLElement | null;
      if (typingTarget(target)) return;
      if (e.key === " " && target?.closest?.("button,a")) return;
      if (e.metaKey || e.ctrlKey || e.altKey) return;
      const consume = () => {
        e.preventDefault();
        e.stopImmediatePropagation();
      };
      const media = videoRef.current;
      switch (e.key) {
        case "ArrowLeft":
        case "ArrowRight": {
          consume();
          const forward = e.key === "ArrowRight";
          if (s.video && e.shiftKey && media) {
            const end = Number.isFinite(media.duration) ? media.duration : Infinity;
            const t = media.currentTime + (forward ? SEEK_SECONDS : -SEEK_SECONDS);
            media.currentTime = Math.min(end, Math.max(0, t));
            return;
          }
          const next = s.index + (forward ? 1 : -1);
          if (next >= 0 && next < s.count) handlers.current.onIndex(next);
          return;
        }
        case " ":
          consume();
          if (e.repeat) return;
          if (s.video && media) {
            if (media.paused) media.play().catch(() => {});
            else media.pause();
          } else if (!s.video) handlers.current.onClose();
          return;
        case "Escape":
          consume();
          handlers.current.onClose();
          return;
        case "f":
        case "F":
          consume();
          setFilmstrip((f) => !f);
          armChrome(true);
          return;
        case "+":
        case "=":
          consume();
          if (s.zoomable) setZoom((z) => z * ZOOM_STEP);
          armChrome(true);
          return;
        case "-":
        case "−":
          consume();
          if (s.zoomable) setZoom((z) => z / ZOOM_STEP);
          armChrome(true);
          return;
        case "0":
          consume();
          if (s.zoomable) setZoom(1);
          armChrome(true);
          return;
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [armChrome, setZoom]);

  // --- filmstrip -------------------------------------------------------------------------------
  const win = filmstripWindow(photos.length, index, FILMSTRIP_REACH);
  const filmItems = filmstrip ? photos.slice(win.start, win.end) : [];
  useEffect(() => {
    if (!filmstrip) {
      setFilmHeight(null);
      return;
    }
    const el = filmRef.current;
    if (!el) return;
    const measure = () => setFilmHeight(el.offsetHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [filmstrip]);
  const reviewing = review !== null;
  useEffect(() => {
    const el = panelRef.current;
    if (!reviewing || !el) {
      setPanelHeight(0);
      return;
    }
    const measure = () => setPanelHeight(el.offsetHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [reviewing]);
  useEffect(() => {
    if (!filmstrip) return;
    const cell = filmRef.current?.querySelector<HTMLElement>("[data-current]");
    cell?.scrollIntoView?.({ block: "nearest", inline: "center", behavior: "smooth" });
  }, [filmstrip, index]);

  if (!photo) return null;

  const stageBottom =
    panelHeight + (filmstrip ? (filmHeight === null ? FILMSTRIP_UNMEASURED : filmHeight + 10) : 10);
  const facesAllowed = !video && !offline && !photo.hasEdit && faces.length > 0;
  const showBoxes = facesAllowed && facesShown && !livePlaying && !loading && !broken;
  const transform = `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`;
  const transition = dragging ? "none" : "transform 120ms ease-out";
  const total = photos.length;
  const videoPanel = video && (unsupported || videoError);

  const onWheel = (e: React.WheelEvent) => {
    if (!zoomable) return;
    setZoom((z) => z * (e.deltaY < 0 ? 1.1 : 0.9));
  };
  const onDoubleClick = () => {
    if (!zoomable) return;
    if (zoom > 1) setZoom(1);
    else {
      setPan({ x: 0, y: 0 });
      setZoom(DOUBLE_CLICK_ZOOM);
    }
  };
  const onPointerDown = (e: React.PointerEvent) => {
    if (!zoomable || zoom <= 1 || e.button !== 0) return;
    e.preventDefault();
    const start = { x: e.clientX, y: e.clientY, pan };
    setDragging(true);
    const move = (m: PointerEvent) =>
      setPan(clampPan({ x: start.pan.x + m.clientX - start.x, y: start.pan.y + m.clientY - start.y }, zoom));
    const up = () => {
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // Whether a video played (or why not) goes to the diagnostics log once per
  // item: playback runs through the system's decoders, which vary by machine.
  const reportPlay = (ok: boolean) => {
    const r = playReport.current;
    if (r.id !== photo.id || r.done) return;
    r.done = true;
    recordDiagnostic({ kind: "action", payload: { command: "video_play", ok, ms: Math.round(performance.now() - r.started) } });
  };

  const openExternal = () => void api.assetOpenExternal(photo.id).catch(() => {});
  const loadAnyway = () => {
    setVideoError(false);
    setTryAnyway(true);
    setLoading(true);
  };

  let media: ReactNode;
  if (offline) {
    media = (
      <div className="viewer-panel" data-testid="viewer-offline">
        <HardDrive size={28} />
        <div className="viewer-panel-title">{translate("viewer.offline")}</div>
      </div>
    );
  } else if (videoPanel) {
    media = (
      <div className="viewer-panel" data-testid="viewer-video-panel">
        <Film size={28} />
        <div className="viewer-panel-title">
          {translate(videoError ? "viewer.videoError" : "viewer.videoUnsupported")}
        </div>
        <div className="viewer-panel-hint">
          {translate(videoError ? "viewer.videoErrorHint" : "viewer.videoUnsupportedHint")}
        </div>
        <div className="viewer-panel-actions">
          <button type="button" className="btn btn-primary" onClick={openExternal}>
            <ExternalLink size={14} />
            {translate("viewer.openExternal")}
          </button>
          <button type="button" className="btn btn-secondary" onClick={loadAnyway}>
            {translate("viewer.tryAnyway")}
          </button>
        </div>
      </div>
    );
  } else if (video) {
    media = (
      <video
        key={`${photo.id}-${tryAnyway ? 1 : 0}`}
        ref={videoRef}
        className="viewer-video"
        data-testid="viewer-video"
        src={videoUrl(photo.id, photo.mtime)}
        poster={thumbUrl(photo.id, photo.mtime, 2048)}
        controls
        playsInline
        preload="metadata"
        loop={videoLoop}
        onLoadStart={() => (playReport.current = { id: photo.id, started: performance.now(), done: false })}
        onLoadedMetadata={() => setLoading(false)}
        onTimeUpdate={(e) => {
          if (e.currentTarget.currentTime > 0.5 && !e.currentTarget.paused) reportPlay(true);
        }}
        onError={() => {
          reportPlay(false);
          setVideoError(true);
          setLoading(false);
        }}
      />
    );
  } else if (livePlaying) {
    media = (
      <video
        key={`live-${photo.id}`}
        className="viewer-video"
        data-testid="viewer-live"
        src={liveUrl(photo.id, photo.mtime)}
        poster={thumbUrl(photo.id, photo.mtime, 2048)}
        autoPlay
        muted={liveMuted}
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
          setLiveError(true);
          setLivePlaying(false);
          setLoading(false);
        }}
      />
    );
  } else if (broken) {
    media = (
      <div className="viewer-panel" data-testid="viewer-broken">
        <div className="viewer-panel-title">{translate("browser.tileError")}</div>
      </div>
    );
  } else {
    media = (
      <>
        <img
          key={photo.id}
          ref={attachImage}
          className="viewer-image"
          data-testid="viewer-image"
          src={photoSrc(photo)}
          alt={photo.filename}
          draggable={false}
          style={{ transform, transition, cursor: zoom > 1 ? (dragging ? "grabbing" : "grab") : "default" }}
          onLoad={() => setLoading(false)}
          onError={() => {
            setBroken(true);
            setLoading(false);
          }}
        />
        {showBoxes && (
          <FaceOverlay
            faces={faces}
            box={box}
            transform={transform}
            transition={transition}
            labels={prefs.showFaceNames}
            emphasisId={emphasisFaceId}
            onOpenPerson={onOpenPerson}
            onOpenUnassigned={onOpenUnassigned}
          />
        )}
      </>
    );
  }

  const toggleLive = () => {
    setLiveError(false);
    setLoading(false);
    setLivePlaying((p) => !p);
  };

  return (
    <div
      ref={rootRef}
      tabIndex={-1}
      className={`viewer ${chrome ? "" : "viewer-chrome-hidden"}`}
      data-testid="viewer"
      data-chrome={chrome ? "shown" : "hidden"}
      role="dialog"
      aria-modal="true"
      aria-label={photo.filename}
      onPointerMove={() => armChrome()}
    >
      <div
        className="viewer-header"
        style={{ paddingLeft: fullscreen ? 12 : 78 }}
        onPointerEnter={chromeEnter}
        onPointerLeave={chromeLeave}
        onFocus={() => armChrome(true)}
      >
        {review ? (
          <button
            type="button"
            className="viewer-tool viewer-tool-text"
            title={translate("cull.backToLibrary")}
            data-testid="viewer-close"
            onClick={onClose}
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
            onClick={onClose}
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
          {video && !review && <span className="viewer-meta viewer-seek-hint">{translate("viewer.videoSeekHint")}</span>}
        </div>
        {reviewPass.header}
        <div className="viewer-tools">
          {hasMotion && (
            <ToolButton
              label={translate(livePlaying ? "viewer.liveStop" : "viewer.live")}
              active={livePlaying}
              onClick={toggleLive}
              testId="viewer-live-button"
            >
              <CircleDot size={15} />
            </ToolButton>
          )}
          {hasMotion && livePlaying && (
            <ToolButton
              label={translate(liveMuted ? "viewer.liveUnmute" : "viewer.liveMute")}
              onClick={() => setLiveMuted((m) => !m)}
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
              onClick={() => setEditing(true)}
            >
              <Pencil size={14} />
              {translate("edit.title")}
            </button>
          )}
          <ToolButton
            label={translate("viewer.filmstrip")}
            active={filmstrip}
            onClick={() => setFilmstrip((f) => !f)}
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
              onClick={() => setFacesShown((f) => !f)}
            >
              <ScanFace size={15} />
              {translate("viewer.faces", { count: faces.length })}
            </button>
          )}
        </div>
      </div>

      <div
        ref={stageRef}
        className="viewer-stage"
        data-testid="viewer-stage"
        style={{ bottom: stageBottom }}
        onWheel={onWheel}
        onDoubleClick={onDoubleClick}
        onPointerDown={onPointerDown}
      >
        {media}
        {(liveError || (videoError && !videoPanel)) && (
          <div className="viewer-banner" role="alert">
            {translate(liveError ? "viewer.liveError" : "viewer.videoError")}
          </div>
        )}
        {hasMotion && (
          <button type="button" className="viewer-live-badge" onClick={toggleLive}>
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
        {reviewPass.stageOverlay}
      </div>

      {filmstrip && (
        <div
          ref={filmRef}
          className="viewer-filmstrip"
          data-testid="viewer-filmstrip"
          style={panelHeight > 0 ? { bottom: panelHeight + 10 } : undefined}
          onPointerEnter={chromeEnter}
          onPointerLeave={chromeLeave}
        >
          {filmItems.map((p, i) => (
            <FilmCell key={p.id} photo={p} index={win.start + i} current={win.start + i === index} onPick={moveTo} />
          ))}
        </div>
      )}
      {reviewing && (
        <div ref={panelRef} className="viewer-review">
          {reviewPass.panel}
        </div>
      )}
      {editing && !video && !offline && (
        <PhotoEditor
          photo={photo}
          targetIds={editorTargets(photo.id, selectedIds ?? [], photos)}
          onClose={() => setEditing(false)}
          onChanged={() => onChanged?.()}
        />
      )}
    </div>
  );
}
