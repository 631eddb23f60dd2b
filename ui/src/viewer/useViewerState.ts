// The viewer's state for the item shown: how it loads, its playback, its faces
// and its neighbours fetched ahead, the zoom and pan, and the review pass.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../ipc/api";
import { previewUrl } from "../ipc/urls";
import type { AssetSummary } from "../browse/types";
import { useSettingsStore, type SettingsRecord } from "../stores/settings";
import { useViewerReview, type ReviewContext } from "../review/useViewerReview";
import { useIsFullscreen } from "../shared/useIsFullscreen";
import { useElementBox, type AssetFace } from "./FaceOverlay";

export const ZOOM_STEP = 1.25;
const ZOOM_MIN = 1;
const ZOOM_MAX = 4;

export type ViewerProps = {
  photos: AssetSummary[];
  index: number;
  /** How many photos the list stands for when it is the loaded start of a
   * longer one (a browse's pages); the list's own length otherwise. */
  total?: number | null;
  /** The viewer nears the end of the loaded photos: more may be loaded. */
  onNearEnd?: () => void;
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
export const photoSrc = (a: AssetSummary, size = 2048) =>
  previewUrl(a, size);

export type ViewerState = ReturnType<typeof useViewerState>;

export function useViewerState({
  photos,
  index,
  onIndex,
  onClose: closeViewer,
  onChanged,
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- settings are read once per item
  }, [photo?.id]);

  // Faces of a photo; a failure (or a library without a face index) shows none.
  const photoId = photo?.id;
  useEffect(() => {
    if (photoId === undefined || video) return;
    let live = true;
    api.facesForAsset(photoId).then(
      (list) => live && setFaces(Array.isArray(list) ? list : []),
      () => live && setFaces([]),
    );
    return () => {
      live = false;
    };
  }, [photoId, video]);

  // The neighbours' large images, so walking on shows them at once.
  useEffect(() => {
    if (!prefs.preloadNeighbors) return;
    for (const n of [photos[index - 1], photos[index + 1]]) {
      if (!n || n.offline || n.kind === "video") continue;
      const img = new Image();
      img.decoding = "async";
      img.src = photoSrc(n);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- neighbours are fetched when the shown item moves, not each time the list grows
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

  return {
    prefs, fullscreen, onClose, reviewPass, moveTo, photo, video, offline, hasMotion, unsupported, zoomable,
    loading, setLoading, broken, setBroken, zoom, setZoom, clampPan, pan, setPan, dragging, setDragging,
    filmstrip, setFilmstrip, filmHeight, setFilmHeight, panelHeight, setPanelHeight,
    livePlaying, setLivePlaying, liveError, setLiveError, liveMuted, setLiveMuted, liveLoop,
    videoLoop, videoError, setVideoError, tryAnyway, setTryAnyway, facesShown, setFacesShown, faces,
    chrome, setChrome, editing, setEditing, editingRef,
    rootRef, playReport, stageRef, videoRef, filmRef, panelRef, box, attachImage,
  };
}
