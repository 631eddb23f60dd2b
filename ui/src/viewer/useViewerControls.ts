// How the viewer answers the user: the header and filmstrip that hide on their
// own, the keys, the filmstrip's and review panel's heights, and the stage's
// wheel, double click and drag.
import { useCallback, useEffect, useRef } from "react";
import type React from "react";
import { api } from "../ipc/api";
import { recordDiagnostic } from "../ipc/client";
import { filmstripWindow } from "./faceBoxes";
import { ZOOM_STEP, type ViewerState } from "./useViewerState";

export const CHROME_HIDE_MS = 2400;
const CHROME_REARM_MS = 300;
const DOUBLE_CLICK_ZOOM = 2.5;
const SEEK_SECONDS = 5;
const FILMSTRIP_REACH = 100;

function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.("input,textarea,select");
}

export type ViewerControls = ReturnType<typeof useViewerControls>;

export function useViewerControls(v: ViewerState, count: number, index: number, reviewing: boolean) {
  const { setChrome, setZoom, setFilmstrip, setFilmHeight, setPanelHeight, filmstrip, filmRef, panelRef } = v;
  const { video, zoomable, moveTo, onClose, editingRef, videoRef, photo, zoom, pan } = v;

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
  }, [setChrome]);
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
  const state = useRef({ index, count, video, zoomable });
  state.current = { index, count, video, zoomable };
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
  }, [armChrome, setZoom, editingRef, videoRef, setFilmstrip]);

  // --- filmstrip -------------------------------------------------------------------------------
  const win = filmstripWindow(count, index, FILMSTRIP_REACH);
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
  }, [filmstrip, filmRef, setFilmHeight]);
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
  }, [reviewing, panelRef, setPanelHeight]);
  useEffect(() => {
    if (!filmstrip) return;
    const cell = filmRef.current?.querySelector<HTMLElement>("[data-current]");
    cell?.scrollIntoView?.({ block: "nearest", inline: "center", behavior: "smooth" });
  }, [filmstrip, index, filmRef]);

  // --- stage -----------------------------------------------------------------------------------
  const onWheel = (e: React.WheelEvent) => {
    if (!zoomable) return;
    setZoom((z) => z * (e.deltaY < 0 ? 1.1 : 0.9));
  };
  const onDoubleClick = () => {
    if (!zoomable) return;
    if (zoom > 1) setZoom(1);
    else {
      v.setPan({ x: 0, y: 0 });
      setZoom(DOUBLE_CLICK_ZOOM);
    }
  };
  const onPointerDown = (e: React.PointerEvent) => {
    if (!zoomable || zoom <= 1 || e.button !== 0) return;
    e.preventDefault();
    const start = { x: e.clientX, y: e.clientY, pan };
    v.setDragging(true);
    const move = (m: PointerEvent) =>
      v.setPan(v.clampPan({ x: start.pan.x + m.clientX - start.x, y: start.pan.y + m.clientY - start.y }, zoom));
    const up = () => {
      v.setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // Whether a video played (or why not) goes to the diagnostics log once per
  // item: playback runs through the system's decoders, which vary by machine.
  const reportPlay = (ok: boolean) => {
    const r = v.playReport.current;
    if (r.id !== photo?.id || r.done) return;
    r.done = true;
    recordDiagnostic({ kind: "action", payload: { command: "video_play", ok, ms: Math.round(performance.now() - r.started) } });
  };

  const openExternal = () => void (photo && api.assetOpenExternal(photo.id).catch(() => {}));
  const loadAnyway = () => {
    v.setVideoError(false);
    v.setTryAnyway(true);
    v.setLoading(true);
  };
  const toggleLive = () => {
    v.setLiveError(false);
    v.setLoading(false);
    v.setLivePlaying((p) => !p);
  };

  return {
    armChrome, chromeEnter, chromeLeave, win, onWheel, onDoubleClick, onPointerDown,
    reportPlay, openExternal, loadAnyway, toggleLive,
  };
}
