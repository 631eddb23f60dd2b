// Two photos of a group looked at closely, A and B, with one zoom and one pan
// for both so the same detail is compared. Keeping, picking and ignoring go
// back to the panel; nothing here calls the back end.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import type { AssetSummary } from "../browse/types";
import { translate } from "../i18n";
import { formatShortcut, matchesShortcut, useShortcutMap } from "../shortcuts/shortcuts";
import { useIsFullscreen } from "../shared/useIsFullscreen";
import {
  BLINK_MS,
  CENTRE,
  FIT,
  ZOOM_STEP,
  carryOver,
  photoSize,
  pickSides,
  wheelZoom,
  zoomTo,
  type Point,
  type Size,
  type View,
} from "./compare";
import type { GroupState } from "./decisions";
import { CompareColumn, CompareHeader, ComparePairInfo, CompareSingleInfo, CompareStageContent } from "./CompareParts";
import type { CompareMode, DuplicateGroup } from "./types";

export type CompareSide = "left" | "right";

export type DuplicateCompareProps = {
  group: DuplicateGroup;
  state: GroupState;
  leftId: number | null;
  rightId: number | null;
  mode: CompareMode;
  onMode: (mode: CompareMode) => void;
  onPick: (side: CompareSide, id: number) => void;
  onKeepOnly: (id: number) => void;
  onIgnore: () => void;
  onClose: () => void;
};

/** Keys typed into a field are the field's. */
export function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable;
}

/** A focused button or link takes Space itself. */
export function pressableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.("button, a[href]");
}

function useStageSize() {
  const [size, setSize] = useState<Size | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    const measure = () =>
      setSize((s) =>
        s && s.width === el.clientWidth && s.height === el.clientHeight ? s : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    if (typeof ResizeObserver !== "undefined") {
      observer.current = new ResizeObserver(measure);
      observer.current.observe(el);
    }
  }, []);
  return { ref, size };
}

type SingleKeys = {
  showAsA: (next: AssetSummary) => void;
  a: AssetSummary | undefined | null;
  onKeepOnly: (id: number) => void;
  mode: CompareMode;
  shortcuts: ReturnType<typeof useShortcutMap>;
  assets: AssetSummary[];
};

/** In single mode the arrows walk the group's photos and the keep key keeps the one shown. */
function useSingleModeKeys(state: SingleKeys) {
  const keyState = useRef(state);
  keyState.current = state;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const s = keyState.current;
      if (s.mode !== "single" || event.defaultPrevented) return;
      if (typingTarget(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
      const at = s.a ? s.assets.findIndex((x) => x.id === s.a!.id) : -1;
      if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        const next = s.assets[at + (event.key === "ArrowLeft" ? -1 : 1)];
        if (next) s.showAsA(next);
        return;
      }
      const keep = s.shortcuts["dedupe.keep"];
      if (keep && matchesShortcut(keep, event) && s.a && !pressableTarget(event.target)) {
        event.preventDefault();
        s.onKeepOnly(s.a.id);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

/** A zoomed stage is panned by dragging. */
function useStageDrag(zoom: number, setView: React.Dispatch<React.SetStateAction<View>>) {
  const drag = useRef<{ id: number; x: number; y: number } | null>(null);
  const onPointerDown = (event: ReactPointerEvent) => {
    if (zoom <= 1 || event.button !== 0) return;
    drag.current = { id: event.pointerId, x: event.clientX, y: event.clientY };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== event.pointerId) return;
    const dx = event.clientX - d.x;
    const dy = event.clientY - d.y;
    drag.current = { id: d.id, x: event.clientX, y: event.clientY };
    setView((v) => ({ zoom: v.zoom, pan: { x: v.pan.x + dx, y: v.pan.y + dy } }));
  };
  const endDrag = (event: ReactPointerEvent) => {
    if (drag.current?.id === event.pointerId) drag.current = null;
  };
  return { onPointerDown, onPointerMove, endDrag };
}

export function DuplicateCompare({
  group,
  state,
  leftId,
  rightId,
  mode,
  onMode,
  onPick,
  onKeepOnly,
  onIgnore,
  onClose,
}: DuplicateCompareProps) {
  const fullscreen = useIsFullscreen();
  const shortcuts = useShortcutMap();
  const { a, b } = pickSides(group.assets, leftId, rightId);
  const [view, setView] = useState<View>(FIT);
  const [, setAnchor] = useState<Point>(CENTRE);
  const [opacity, setOpacity] = useState(50);
  const [phase, setPhase] = useState<"a" | "b">("a");
  const [paused, setPaused] = useState(false);
  const [showTable, setShowTable] = useState(false);
  const stage = useStageSize();
  const stageEl = useRef<HTMLDivElement | null>(null);

  // Another group starts from the whole photo A.
  useEffect(() => {
    setView(FIT);
    setPhase("a");
    setAnchor(CENTRE);
  }, [group.key]);

  // A new mode clears the pause; outside blink A is the one shown.
  useEffect(() => {
    setPaused(false);
    setPhase("a");
  }, [mode]);

  useEffect(() => {
    if (mode !== "blink" || paused) return;
    const timer = window.setInterval(() => setPhase((p) => (p === "a" ? "b" : "a")), BLINK_MS);
    return () => window.clearInterval(timer);
  }, [mode, paused]);

  const fit = () => {
    setView(FIT);
    setAnchor(CENTRE);
  };

  // In single mode the detail under the centre stays when A changes.
  const showAsA = useCallback(
    (next: AssetSummary) => {
      if (!a || next.id === a.id) return;
      const carried = carryOver(stage.size, photoSize(a), photoSize(next), view);
      setAnchor(carried.anchor);
      setView(carried.view);
      onPick("left", next.id);
    },
    [a, stage.size, view, onPick],
  );

  useSingleModeKeys({ showAsA, a, onKeepOnly, mode, shortcuts, assets: group.assets });

  // The wheel zooms only with Command or Control, and then the page must not scroll.
  useEffect(() => {
    const el = stageEl.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      if (!(event.metaKey || event.ctrlKey)) return;
      event.preventDefault();
      setView((v) => wheelZoom(v, event.deltaY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const stageRef = stage.ref;
  const setStage = useCallback(
    (el: HTMLDivElement | null) => {
      stageEl.current = el;
      stageRef(el);
    },
    [stageRef],
  );

  const { onPointerDown, onPointerMove, endDrag } = useStageDrag(view.zoom, setView);

  const transform = `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.zoom})`;
  const aIndex = a ? group.assets.findIndex((x) => x.id === a.id) : -1;

  const overlay = (
    <div className="dd-compare" role="dialog" aria-label={translate("duplicates.compare")} data-testid="dedupe-compare-view" data-mode={mode}>
      <CompareHeader
        group={group}
        mode={mode}
        zoom={view.zoom}
        fullscreen={fullscreen}
        onClose={onClose}
        onIgnore={onIgnore}
        onMode={onMode}
        onZoomIn={() => setView((v) => zoomTo(v, v.zoom * ZOOM_STEP))}
        onZoomOut={() => setView((v) => zoomTo(v, v.zoom / ZOOM_STEP))}
        onFit={fit}
      />
      <div className={`dd-cmp-body${mode === "single" ? " dd-cmp-body-single" : ""}`}>
        <div className="dd-cmp-main">
          <div
            ref={setStage}
            className={`dd-cmp-stage${view.zoom > 1 ? " dd-cmp-pannable" : ""}`}
            role="region"
            aria-label={translate("duplicates.compareStage")}
            data-testid="dedupe-stage"
            data-pan={`${Math.round(view.pan.x)},${Math.round(view.pan.y)}`}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
            onDoubleClick={fit}
          >
            <CompareStageContent
              a={a}
              b={b}
              state={state}
              mode={mode}
              phase={phase}
              paused={paused}
              opacity={opacity}
              transform={transform}
              onTogglePause={() => setPaused((p) => !p)}
              onKeepOnly={onKeepOnly}
            />
          </div>
          {mode === "single" && a ? (
            <CompareSingleInfo
              group={group}
              state={state}
              a={a}
              aIndex={aIndex}
              keepShortcut={formatShortcut(shortcuts["dedupe.keep"])}
              onKeepOnly={onKeepOnly}
            />
          ) : mode !== "single" ? (
            <ComparePairInfo
              group={group}
              state={state}
              a={a}
              b={b}
              mode={mode}
              opacity={opacity}
              showTable={showTable}
              onOpacity={setOpacity}
              onToggleTable={() => setShowTable((t) => !t)}
              onPick={onPick}
            />
          ) : null}
        </div>
        {mode === "single" && (
          <CompareColumn group={group} state={state} a={a} onShow={showAsA} />
        )}
      </div>
    </div>
  );
  return createPortal(overlay, document.body);
}
