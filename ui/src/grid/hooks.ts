// Gestures shared by the grid, the list and the gallery: the width observer,
// rubber-band (marquee) selection, arrow keys, and keeping the active row in view.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Virtualizer } from "@tanstack/react-virtual";
import { isAnyModalOpen } from "../ui/modalStack";

function contentWidth(el: HTMLElement): number {
  const style = getComputedStyle(el);
  const pad = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  return Math.max(0, Math.floor(el.clientWidth - pad));
}

export function useElementWidth() {
  const [width, setWidth] = useState(0);
  const elementRef = useRef<HTMLElement | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    elementRef.current = el;
    if (!el) return;
    const measure = () => {
      const w = contentWidth(el);
      setWidth((old) => (old === w ? old : w));
    };
    measure();
    if (typeof ResizeObserver !== "undefined") {
      observer.current = new ResizeObserver(measure);
      observer.current.observe(el);
    }
  }, []);
  useEffect(() => () => observer.current?.disconnect(), []);
  return { ref, elementRef, width };
}

const NO_MARQUEE_TARGET = "[data-grid-cell],[data-list-cell],button,a,input,textarea,select";
const START_DISTANCE = 3;
const EDGE_ZONE = 28;

type MarqueeRun = {
  pointerId: number;
  startX: number;
  startY: number;
  lastX: number;
  lastY: number;
  base: number[];
  started: boolean;
  additive: boolean;
  lastEmitted: string;
  bodyUserSelect: string;
  bodyWebkitUserSelect: string;
  frame: number | null;
  cleanup: () => void;
};

export function useMarqueeSelection({
  enabled,
  getScroller,
  getSelectedIds,
  onSelect,
}: {
  enabled: boolean;
  getScroller: () => HTMLElement | null;
  getSelectedIds: () => number[];
  onSelect: (ids: number[]) => void;
}) {
  const marqueeRef = useRef<HTMLDivElement>(null);
  const run = useRef<MarqueeRun | null>(null);
  const consumed = useRef(false);
  const onSelectRef = useRef(onSelect);
  onSelectRef.current = onSelect;

  const visibleBox = (scroller: HTMLElement) => {
    const r = scroller.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.left + scroller.clientWidth, bottom: r.top + scroller.clientHeight };
  };

  const update = useCallback(() => {
    const m = run.current;
    const scroller = getScroller();
    if (!m || !scroller || !m.started) return;
    const box = visibleBox(scroller);
    const clampX = (x: number) => Math.min(box.right, Math.max(box.left, x));
    const clampY = (y: number) => Math.min(box.bottom, Math.max(box.top, y));
    const left = clampX(Math.min(m.startX, m.lastX));
    const right = clampX(Math.max(m.startX, m.lastX));
    const top = clampY(Math.min(m.startY, m.lastY));
    const bottom = clampY(Math.max(m.startY, m.lastY));
    const rect = marqueeRef.current;
    if (rect) {
      rect.style.display = "block";
      rect.style.transform = `translate3d(${left}px, ${top}px, 0)`;
      rect.style.width = `${Math.max(0, right - left)}px`;
      rect.style.height = `${Math.max(0, bottom - top)}px`;
    }
    const hits: number[] = [];
    if (right > left && bottom > top) {
      for (const el of scroller.querySelectorAll<HTMLElement>("[data-marquee-id]")) {
        const r = el.getBoundingClientRect();
        if (r.width <= 0 || r.height <= 0) continue;
        if (r.left < right && r.right > left && r.top < bottom && r.bottom > top) {
          const id = Number(el.dataset.marqueeId);
          if (Number.isFinite(id)) hits.push(id);
        }
      }
    }
    let ids = hits;
    if (m.additive) {
      const base = new Set(m.base);
      ids = [...m.base, ...hits.filter((x) => !base.has(x))];
    }
    const joined = ids.join(",");
    if (joined !== m.lastEmitted) {
      m.lastEmitted = joined;
      onSelectRef.current(ids);
    }
  }, [getScroller]);

  const end = useCallback(() => {
    const m = run.current;
    if (!m) return;
    run.current = null;
    if (m.frame !== null) cancelAnimationFrame(m.frame);
    m.cleanup();
    document.body.style.userSelect = m.bodyUserSelect;
    document.body.style.setProperty("-webkit-user-select", m.bodyWebkitUserSelect);
    window.getSelection()?.removeAllRanges();
    if (marqueeRef.current) marqueeRef.current.style.display = "none";
    if (m.started) consumed.current = true;
  }, []);

  const autoScroll = useCallback(() => {
    const m = run.current;
    const scroller = getScroller();
    if (!m || !scroller) return;
    const box = visibleBox(scroller);
    const zone = Math.min(EDGE_ZONE, (box.bottom - box.top) / 2);
    let speed = 0;
    if (m.lastY < box.top + zone) speed = -Math.max(1, Math.round(20 * Math.min(1, (box.top + zone - m.lastY) / zone)));
    else if (m.lastY > box.bottom - zone)
      speed = Math.max(1, Math.round(20 * Math.min(1, (m.lastY - (box.bottom - zone)) / zone)));
    if (speed === 0 || !m.started) {
      m.frame = null;
      return;
    }
    const before = scroller.scrollTop;
    scroller.scrollTop = before + speed;
    if (scroller.scrollTop !== before) update();
    m.frame = requestAnimationFrame(autoScroll);
  }, [getScroller, update]);

  const onPointerDown = useCallback(
    (event: React.PointerEvent) => {
      if (!enabled || run.current || event.button !== 0) return;
      const scroller = getScroller();
      if (!scroller) return;
      const target = event.target as Element;
      if (target.closest?.(NO_MARQUEE_TARGET)) return;
      const r = scroller.getBoundingClientRect();
      if (event.clientX > r.left + scroller.clientWidth || event.clientY > r.top + scroller.clientHeight) return;

      const pointerId = event.pointerId;
      const onMove = (e: PointerEvent) => {
        const m = run.current;
        if (!m || e.pointerId !== pointerId) return;
        m.lastX = e.clientX;
        m.lastY = e.clientY;
        m.additive = e.shiftKey || e.metaKey || e.ctrlKey;
        if (!m.started) {
          if (Math.hypot(m.lastX - m.startX, m.lastY - m.startY) < START_DISTANCE) return;
          m.started = true;
        }
        update();
        if (m.frame === null) autoScroll();
      };
      const onUp = (e: PointerEvent) => {
        if (e.pointerId === pointerId) end();
      };
      const onBlur = () => end();
      const onScroll = () => update();
      const cancel = (e: Event) => e.preventDefault();
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onUp);
      window.addEventListener("blur", onBlur);
      scroller.addEventListener("scroll", onScroll);
      document.addEventListener("selectstart", cancel);
      document.addEventListener("mousedown", cancel, true);
      try {
        scroller.setPointerCapture?.(pointerId);
      } catch {
        // A synthetic pointer cannot be captured; the window listeners still follow it.
      }
      const base = getSelectedIds();
      run.current = {
        pointerId,
        startX: event.clientX,
        startY: event.clientY,
        lastX: event.clientX,
        lastY: event.clientY,
        base,
        started: false,
        additive: false,
        lastEmitted: base.join(","),
        bodyUserSelect: document.body.style.userSelect,
        bodyWebkitUserSelect: document.body.style.getPropertyValue("-webkit-user-select"),
        frame: null,
        cleanup: () => {
          window.removeEventListener("pointermove", onMove);
          window.removeEventListener("pointerup", onUp);
          window.removeEventListener("pointercancel", onUp);
          window.removeEventListener("blur", onBlur);
          scroller.removeEventListener("scroll", onScroll);
          document.removeEventListener("selectstart", cancel);
          document.removeEventListener("mousedown", cancel, true);
          try {
            if (scroller.hasPointerCapture?.(pointerId)) scroller.releasePointerCapture(pointerId);
          } catch {
            // Already released.
          }
        },
      };
      document.body.style.userSelect = "none";
      document.body.style.setProperty("-webkit-user-select", "none");
      window.getSelection()?.removeAllRanges();
    },
    [enabled, getScroller, getSelectedIds, update, autoScroll, end],
  );

  useEffect(() => {
    if (!enabled) end();
  }, [enabled, end]);
  useEffect(() => end, [end]);

  const consumeClick = useCallback(() => {
    if (!consumed.current) return false;
    consumed.current = false;
    return true;
  }, []);

  return { onPointerDown, marqueeRef, consumeClick };
}

const ARROWS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"]);

/** The target of an arrow key over rows of ids; null when there is none. */
export function arrowTarget(rows: number[][], activeId: number | null, key: string): number | null {
  if (rows.length === 0 || rows[0].length === 0) return null;
  let r = -1;
  let c = -1;
  if (activeId !== null) {
    for (let i = 0; i < rows.length && r < 0; i++) {
      const j = rows[i].indexOf(activeId);
      if (j >= 0) {
        r = i;
        c = j;
      }
    }
  }
  if (r < 0) return rows[0][0];
  const row = rows[r];
  switch (key) {
    case "ArrowLeft":
      if (c > 0) return row[c - 1];
      return r > 0 ? rows[r - 1][rows[r - 1].length - 1] ?? null : null;
    case "ArrowRight":
      if (c < row.length - 1) return row[c + 1];
      return r < rows.length - 1 ? rows[r + 1][0] ?? null : null;
    case "ArrowUp":
      if (r === 0) return null;
      return rows[r - 1][Math.min(c, rows[r - 1].length - 1)] ?? null;
    case "ArrowDown":
      if (r === rows.length - 1) return null;
      return rows[r + 1][Math.min(c, rows[r + 1].length - 1)] ?? null;
    default:
      return null;
  }
}

export function useArrowNavigation({
  enabled,
  getRows,
  activeId,
  onNavigate,
}: {
  enabled: boolean;
  getRows: () => number[][];
  activeId: number | null;
  onNavigate: (id: number, shift: boolean) => void;
}) {
  const latest = useRef({ getRows, activeId, onNavigate });
  latest.current = { getRows, activeId, onNavigate };
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (isAnyModalOpen() || e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey) return;
      if (!ARROWS.has(e.key)) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.isContentEditable || t.closest?.("input,textarea,select,button,a"))) return;
      const { getRows: rows, activeId: active, onNavigate: go } = latest.current;
      const target = arrowTarget(rows(), active, e.key);
      if (target === null) return;
      e.preventDefault();
      go(target, e.shiftKey);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled]);
}

export function useScrollToActive(index: number, virtualizer: Virtualizer<HTMLElement, Element>) {
  useEffect(() => {
    if (index >= 0) virtualizer.scrollToIndex(index, { align: "auto" });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a change of the row moves the view
  }, [index]);
}

/** Puts the scroll position back on mount and whenever the reset key moves. */
export function useScrollReset(element: React.RefObject<HTMLElement | null>, scrollTop: number, resetKey: number) {
  useEffect(() => {
    const el = element.current;
    if (el) el.scrollTop = scrollTop;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the position is put back only when the reset key moves
  }, [resetKey]);
}

/**
 * Readers of the latest selection and photos, for handlers that outlive a
 * render; `getBase` is what a marquee adds to: the ids selected but not
 * loaded keep their place at the front.
 */
export function useSelectionReaders<P extends { id: number }>(selected: ReadonlySet<number>, photos: P[]) {
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const photosRef = useRef(photos);
  photosRef.current = photos;
  const getSelected = useCallback(() => selectedRef.current, []);
  const getBase = useCallback(() => {
    const loaded = photosRef.current.filter((p) => selectedRef.current.has(p.id)).map((p) => p.id);
    const loadedSet = new Set(loaded);
    return [...[...selectedRef.current].filter((x) => !loadedSet.has(x)), ...loaded];
  }, []);
  return { getSelected, getBase, photosRef };
}
