// Two photos of a group looked at closely, A and B, with one zoom and one pan
// for both so the same detail is compared. Keeping, picking and ignoring go
// back to the panel; nothing here calls the back end.
import { ArrowLeft, CloudOff, Maximize, Pause, Play, ZoomIn, ZoomOut } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import { formatBytes } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { translate } from "../i18n";
import { formatShortcut, matchesShortcut, useShortcutMap } from "../shortcuts/shortcuts";
import { useIsFullscreen } from "../viewer/FaceOverlay";
import {
  BLINK_MS,
  CENTRE,
  FIT,
  ZOOM_STEP,
  carryOver,
  photoSize,
  pickSides,
  stripOf,
  wheelZoom,
  zoomTo,
  type Point,
  type Size,
  type View,
} from "./compare";
import type { GroupState } from "./decisions";
import { captureText, kindLabel, previewOf, resolutionText } from "./GroupCard";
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

const MODES: CompareMode[] = ["single", "side", "overlay", "difference", "blink"];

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

type Role = "keep" | "trash" | "protected" | null;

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
  const drag = useRef<{ id: number; x: number; y: number } | null>(null);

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

  const roleOf = (id: number | undefined): Role =>
    id === undefined
      ? null
      : state.keep.includes(id)
        ? "keep"
        : state.trash.includes(id)
          ? "trash"
          : state.protected.includes(id)
            ? "protected"
            : null;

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

  const keyState = useRef({ showAsA, a, onKeepOnly, mode, shortcuts, assets: group.assets });
  keyState.current = { showAsA, a, onKeepOnly, mode, shortcuts, assets: group.assets };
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

  const onPointerDown = (event: ReactPointerEvent) => {
    if (view.zoom <= 1 || event.button !== 0) return;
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

  const transform = `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.zoom})`;
  const image = (asset: AssetSummary, extra?: React.CSSProperties, className = "") => (
    <img
      key={asset.id}
      className={`dd-cmp-img ${className}`}
      src={previewOf(asset)}
      alt={asset.filename}
      draggable={false}
      data-id={asset.id}
      style={{ transform, ...extra }}
    />
  );
  const badge = (asset: AssetSummary | undefined) => {
    const role = roleOf(asset?.id);
    if (role === "keep") return <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>;
    if (role === "trash") return <span className="dd-badge dd-badge-trash">{translate("duplicates.willDelete")}</span>;
    if (role === "protected") return <span className="dd-badge dd-badge-protected">{translate("duplicates.protected")}</span>;
    return null;
  };
  const offlineMark = (asset: AssetSummary | undefined) =>
    asset?.offline ? (
      <span className="dd-cmp-offline">
        <CloudOff size={13} aria-hidden /> {translate("duplicates.offline")}
      </span>
    ) : null;
  const keepButton = (asset: AssetSummary) =>
    state.keep.includes(asset.id) ? (
      <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>
    ) : (
      <button type="button" className="dd-button dd-button-small" onClick={() => onKeepOnly(asset.id)}>
        {translate("duplicates.keepThis")}
      </button>
    );

  const stageContent = () => {
    if (!a || !b) return <div className="dd-cmp-empty">{translate("duplicates.emptyView")}</div>;
    if (mode === "single")
      return (
        <div className="dd-cmp-area">
          {image(a)}
          <div className="dd-cmp-corner dd-cmp-tl">{badge(a)}</div>
          <div className="dd-cmp-corner dd-cmp-tr">{offlineMark(a)}</div>
        </div>
      );
    if (mode === "side")
      return (
        <div className="dd-cmp-halves">
          {[a, b].map((asset, i) => (
            <div key={i} className="dd-cmp-area dd-cmp-half" data-testid={i === 0 ? "dedupe-side-a" : "dedupe-side-b"}>
              {image(asset)}
              {asset.offline && <div className="dd-cmp-veil">{translate("duplicates.offline")}</div>}
              <div className="dd-cmp-corner dd-cmp-tl">
                <span className="dd-cmp-letter">{i === 0 ? "A" : "B"}</span>
                {badge(asset)}
              </div>
              <div className="dd-cmp-bar">
                <span className="dd-cmp-bar-name" title={asset.path}>
                  {asset.filename}
                </span>
                <span>{formatBytes(asset.size ?? 0)}</span>
                {keepButton(asset)}
              </div>
            </div>
          ))}
        </div>
      );
    const showB = mode !== "blink" || phase === "b";
    const shown = mode === "blink" && phase === "b" ? b : a;
    const bStyle: React.CSSProperties =
      mode === "overlay"
        ? { opacity: opacity / 100 }
        : mode === "difference"
          ? { mixBlendMode: "difference", filter: "brightness(1.25) contrast(1.4)" }
          : { visibility: showB ? "visible" : "hidden" };
    return (
      <div className="dd-cmp-area" data-testid="dedupe-stack" data-shown={mode === "blink" ? phase : ""}>
        {image(a, mode === "blink" && showB ? { visibility: "hidden" } : undefined, "dd-cmp-a")}
        {image(b, bStyle, "dd-cmp-b")}
        <div className="dd-cmp-corner dd-cmp-tl">
          <span className="dd-cmp-letter">{shown === a ? "A" : "B"}</span>
          <span className="dd-cmp-name">{shown.filename}</span>
        </div>
        <div className="dd-cmp-corner dd-cmp-br">
          {mode === "blink"
            ? translate("duplicates.blinkHint")
            : mode === "difference"
              ? translate("duplicates.differenceHint")
              : (
                  <>
                    <span className="dd-cmp-letter">B</span>
                    <span className="dd-cmp-name">{b.filename}</span>
                  </>
                )}
        </div>
        {(a.offline || b.offline) && <div className="dd-cmp-corner dd-cmp-tr">{offlineMark(a.offline ? a : b)}</div>}
        {mode === "blink" && (
          <button
            type="button"
            className="dd-cmp-pause"
            aria-label={translate("duplicates.blinkStep")}
            title={translate("duplicates.blinkStep")}
            aria-pressed={paused}
            data-testid="dedupe-blink-pause"
            onClick={() => setPaused((p) => !p)}
          >
            {paused ? <Play size={16} /> : <Pause size={16} />}
          </button>
        )}
      </div>
    );
  };

  const aIndex = a ? group.assets.findIndex((x) => x.id === a.id) : -1;
  const strip = stripOf(group.assets);
  const sizeDiffers = !!a && !!b && (a.width !== b.width || a.height !== b.height);
  const kindOf = (x: AssetSummary) =>
    translate(x.kind === "video" ? "duplicates.kind.video" : x.hasLiveMotion ? "duplicates.kind.live" : "duplicates.kind.image");
  const tableRows: [string, (x: AssetSummary) => string][] = [
    ["duplicates.row.resolution", resolutionText],
    ["duplicates.row.size", (x) => formatBytes(x.size ?? 0)],
    ["duplicates.row.date", captureText],
    ["duplicates.row.kind", kindOf],
    ["duplicates.row.path", (x) => x.path],
  ];

  const overlay = (
    <div className="dd-compare" role="dialog" aria-label={translate("duplicates.compare")} data-testid="dedupe-compare-view" data-mode={mode}>
      <header className="dd-cmp-header" data-drag-region="deep" style={{ paddingLeft: fullscreen ? 12 : 78 }}>
        <button type="button" className="dd-button dd-button-ghost" onClick={onClose}>
          <ArrowLeft size={15} aria-hidden /> {translate("duplicates.backToList")}
        </button>
        <span className={`dd-chip dd-chip-${group.kind}`}>{kindLabel(group)}</span>
        <span className="dd-cmp-meta">{translate("duplicates.count", { count: group.assets.length })}</span>
        {group.kind === "similar" && (
          <span className="dd-cmp-meta">{translate("duplicates.distance", { distance: group.distance })}</span>
        )}
        <span className="dd-cmp-meta">
          {translate(group.kind === "exact" ? "duplicates.exactSame" : "duplicates.similarHint")}
        </span>
        <span className="dd-spacer" />
        <button type="button" className="dd-button dd-button-ghost" onClick={onIgnore}>
          {translate(group.ignored ? "duplicates.unignore" : "duplicates.notDuplicate")}
        </button>
      </header>
      <div className="dd-cmp-tools">
        <div className="dd-cmp-modes" role="group">
          {MODES.map((m) => (
            <button
              key={m}
              type="button"
              className="dd-cmp-mode"
              aria-pressed={m === mode}
              data-testid={`dedupe-mode-${m}`}
              onClick={() => onMode(m)}
            >
              {translate(`duplicates.mode.${m}`)}
            </button>
          ))}
        </div>
        <span className="dd-spacer" />
        <button
          type="button"
          className="dd-icon-button"
          aria-label={translate("duplicates.zoomOut")}
          title={translate("duplicates.zoomOut")}
          onClick={() => setView((v) => zoomTo(v, v.zoom / ZOOM_STEP))}
        >
          <ZoomOut size={16} />
        </button>
        <span className="dd-cmp-zoom" data-testid="dedupe-zoom">
          {Math.round(view.zoom * 100)}%
        </span>
        <button
          type="button"
          className="dd-icon-button"
          aria-label={translate("duplicates.zoomIn")}
          title={translate("duplicates.zoomIn")}
          onClick={() => setView((v) => zoomTo(v, v.zoom * ZOOM_STEP))}
        >
          <ZoomIn size={16} />
        </button>
        <button type="button" className="dd-icon-button" aria-label={translate("duplicates.fit")} title={translate("duplicates.fit")} onClick={fit}>
          <Maximize size={15} />
        </button>
      </div>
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
            {stageContent()}
          </div>
          {mode === "single" && a ? (
            <div className="dd-cmp-info">
              <span data-testid="dedupe-single-of">{translate("duplicates.singleOf", { index: aIndex + 1, total: group.assets.length })}</span>
              <span className="dd-cmp-info-name" title={a.path}>
                <strong>{a.filename}</strong> <span className="dd-muted">{a.path}</span>
              </span>
              <span className="dd-cmp-wide">
                {[resolutionText(a), formatBytes(a.size ?? 0), captureText(a)].join(" · ")}
              </span>
              <span className="dd-cmp-wider dd-muted">
                {translate("duplicates.singleKeys", { keep: formatShortcut(shortcuts["dedupe.keep"]) })}
              </span>
              {state.protected.includes(a.id) && <span className="dd-chip dd-chip-protected">{translate("duplicates.protected")}</span>}
              <span className="dd-spacer" />
              <button type="button" className="dd-button" onClick={() => onKeepOnly(a.id)} data-testid="dedupe-single-keep">
                {translate(state.keep.includes(a.id) ? "duplicates.unkeep" : "duplicates.keepThis")}
              </button>
            </div>
          ) : mode !== "single" ? (
            <div className="dd-cmp-under">
              <div className="dd-cmp-info">
                {sizeDiffers && <span className="dd-cmp-warn">{translate("duplicates.sizeDiffHint")}</span>}
                <span className="dd-muted">{translate("duplicates.compareHint")}</span>
                <span className="dd-muted">{translate("duplicates.swapHint")}</span>
                <span className="dd-spacer" />
                {mode === "overlay" && (
                  <label className="dd-cmp-slider">
                    A
                    <input
                      type="range"
                      min={0}
                      max={100}
                      value={opacity}
                      aria-label={translate("duplicates.overlayOpacity")}
                      onChange={(e) => setOpacity(Number(e.target.value))}
                    />
                    B <span>{opacity}%</span>
                  </label>
                )}
                <button type="button" className="dd-button" onClick={() => setShowTable((s) => !s)}>
                  {translate(showTable ? "duplicates.hideTable" : "duplicates.showTable")}
                </button>
                <button
                  type="button"
                  className="dd-button"
                  disabled={!a || !b}
                  onClick={() => {
                    if (!a || !b) return;
                    onPick("left", b.id);
                    onPick("right", a.id);
                  }}
                >
                  {translate("duplicates.swap")}
                </button>
              </div>
              {showTable && a && b && (
                <table className="dd-cmp-table" data-testid="dedupe-diff-table">
                  <thead>
                    <tr>
                      <th>
                        {group.kind === "exact"
                          ? translate("duplicates.exactSame")
                          : translate("duplicates.distanceShort", { distance: group.distance })}
                      </th>
                      <th>A · {a.filename}</th>
                      <th>B · {b.filename}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {tableRows.map(([key, value]) => {
                      const va = value(a);
                      const vb = value(b);
                      return (
                        <tr key={key} className={va !== vb ? "dd-diff-row" : undefined}>
                          <th>{translate(key)}</th>
                          <td>{va}</td>
                          <td>{vb}</td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              )}
              <div className="dd-cmp-strip-head">
                <strong>{translate("duplicates.strip")}</strong>
                <span className="dd-muted">{translate("duplicates.stripHint")}</span>
              </div>
              <div className="dd-cmp-strip" data-testid="dedupe-strip">
                {strip.shown.map((asset, i) => {
                  const role = roleOf(asset.id);
                  return (
                    <div key={asset.id} className={`dd-strip-tile${b?.id === asset.id ? " dd-strip-b" : ""}`} data-testid="dedupe-strip-tile">
                      <button type="button" className="dd-strip-thumb" onClick={() => onPick("right", asset.id)} title={asset.path}>
                        <img src={previewOf(asset)} alt={asset.filename} loading="lazy" draggable={false} />
                        <span className="dd-strip-number">{i + 1}</span>
                        {a?.id === asset.id && <span className="dd-strip-a">A</span>}
                        {b?.id === asset.id && a?.id !== asset.id && (
                          <span className="dd-strip-a dd-strip-b-mark">B</span>
                        )}
                        {role === "keep" && <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>}
                        {role === "trash" && <span className="dd-strip-veil dd-strip-trash" />}
                        {asset.offline && <span className="dd-strip-veil dd-strip-offline" />}
                        {role !== "keep" && role !== "trash" && <span className="dd-strip-size">{formatBytes(asset.size ?? 0)}</span>}
                      </button>
                      <div className="dd-strip-foot">
                        <button
                          type="button"
                          className="dd-strip-seta"
                          title={translate("duplicates.stripSetA")}
                          aria-label={translate("duplicates.stripSetA")}
                          aria-pressed={a?.id === asset.id}
                          disabled={a?.id === asset.id}
                          onClick={() => onPick("left", asset.id)}
                        >
                          A
                        </button>
                        <span className="dd-strip-name">{asset.filename}</span>
                      </div>
                    </div>
                  );
                })}
                {strip.more > 0 && (
                  <div className="dd-strip-more" data-testid="dedupe-strip-more">
                    {translate("duplicates.more", { count: strip.more })}
                  </div>
                )}
              </div>
            </div>
          ) : null}
        </div>
        {mode === "single" && (
          <aside className="dd-cmp-column" data-testid="dedupe-column">
            <div className="dd-cmp-column-head">{translate("duplicates.strip")}</div>
            {group.assets.map((asset, i) => {
              const role = roleOf(asset.id);
              return (
                <button
                  key={asset.id}
                  type="button"
                  className={`dd-column-tile${a?.id === asset.id ? " dd-column-current" : ""}`}
                  data-testid="dedupe-column-tile"
                  title={asset.filename}
                  onClick={() => showAsA(asset)}
                >
                  <img src={previewOf(asset)} alt={asset.filename} loading="lazy" draggable={false} />
                  <span className="dd-strip-number">{i + 1}</span>
                  {role === "keep" && <span className="dd-column-kept" aria-label={translate("duplicates.keep")} />}
                  {role === "trash" && <span className="dd-strip-veil dd-strip-trash" />}
                  {asset.offline && <span className="dd-strip-veil dd-strip-offline" />}
                </button>
              );
            })}
          </aside>
        )}
      </div>
    </div>
  );
  return createPortal(overlay, document.body);
}
