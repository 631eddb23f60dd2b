// The photo editor over the viewer: quarter turns and a free crop drawn over the
// unedited photo, then written into the photo file itself (one photo, or the
// same recipe for every selected photo). Writing is final, and the texts say so.
import { Loader2, RotateCcw, RotateCw, Scan, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { thumbUrl } from "../ipc/urls";
import { useIsFullscreen } from "../shared/useIsFullscreen";
import {
  displaySize,
  dragCrop,
  dragModeAt,
  dragStartRect,
  hasMoved,
  isFullFrame,
  orientedSize,
  pointerFraction,
  rotate,
  shownCrop,
  type CropRect,
  type DragMode,
  type EditRecipe,
  type Point,
  type Rotation,
  type Size,
} from "./geometry";
import "./editor.css";

export type EditorPhoto = { id: number; mtime: number; filename: string };

export type PhotoEditorProps = {
  photo: EditorPhoto;
  /** Every photo the recipe may go to; the shown one alone when nothing else is selected. */
  targetIds: number[];
  onClose: () => void;
  onChanged: () => void;
};

type EditState = { recipe?: { rotation?: number; crop?: CropRect | null } | null; hasEdit?: boolean };
type Drag = { mode: DragMode; start: Point; rect: CropRect; moved: boolean; pointerId: number };

const EMPTY: EditRecipe = { rotation: 0, crop: null };

function readRecipe(state: EditState | null | undefined): EditRecipe {
  const r = state?.recipe;
  const rotation = [0, 90, 180, 270].includes(Number(r?.rotation)) ? (Number(r?.rotation) as Rotation) : 0;
  const c = r?.crop;
  const crop =
    c && [c.x, c.y, c.width, c.height].every((v) => typeof v === "number" && Number.isFinite(v)) ? { ...c } : null;
  return { rotation, crop };
}

const failureText = (e: unknown) =>
  e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string" && (e as Error).message
    ? (e as Error).message
    : translate("toast.failed");

/** Draws the image turned by `rotation` into a canvas of the turned size. */
function drawRotated(canvas: HTMLCanvasElement, image: HTMLImageElement, rotation: Rotation) {
  const size = orientedSize({ width: image.naturalWidth, height: image.naturalHeight }, rotation);
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.save();
  if (rotation === 90) {
    ctx.translate(size.width, 0);
    ctx.rotate(Math.PI / 2);
  } else if (rotation === 180) {
    ctx.translate(size.width, size.height);
    ctx.rotate(Math.PI);
  } else if (rotation === 270) {
    ctx.translate(0, size.height);
    ctx.rotate(-Math.PI / 2);
  }
  ctx.drawImage(image, 0, 0);
  ctx.restore();
}

export function PhotoEditor({ photo, targetIds, onClose, onChanged }: PhotoEditorProps) {
  const fullscreen = useIsFullscreen();
  const [recipe, setRecipe] = useState<EditRecipe>(EMPTY);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [imageFailed, setImageFailed] = useState(false);
  const [stage, setStage] = useState<Size>({ width: 1, height: 1 });
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [hasEdit, setHasEdit] = useState(false);
  const [applyAll, setApplyAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const drag = useRef<Drag | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  // State, not a ref: the canvas mounts only once the recipe and the image are
  // both in, and the drawing must follow it.
  const [canvas, setCanvas] = useState<HTMLCanvasElement | null>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // The recipe stored for this photo, when there is one.
  useEffect(() => {
    let live = true;
    setLoading(true);
    setError(null);
    api.editGet(photo.id).then(
      (state) => {
        if (!live) return;
        setRecipe(readRecipe(state));
        setHasEdit(!!state?.hasEdit);
        setDirty(false);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setError(failureText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [photo.id]);

  // The plain rendering of the unedited file: the recipe is drawn over it.
  useEffect(() => {
    let live = true;
    setImage(null);
    setImageFailed(false);
    const img = new Image();
    img.decoding = "async";
    img.onload = () => live && setImage(img);
    img.onerror = () => live && setImageFailed(true);
    img.src = thumbUrl(photo.id, photo.mtime, 2048);
    return () => {
      live = false;
    };
  }, [photo.id, photo.mtime]);

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStage({ width: Math.max(1, el.clientWidth), height: Math.max(1, el.clientHeight) });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    if (image && canvas) drawRotated(canvas, image, recipe.rotation);
  }, [image, canvas, recipe.rotation]);

  // Escape closes the editor and nothing under it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const natural = image ? { width: image.naturalWidth, height: image.naturalHeight } : null;
  const display = displaySize(orientedSize(natural, recipe.rotation), stage);
  const crop = shownCrop(recipe.crop);
  const full = isFullFrame(recipe.crop);

  const pointAt = (e: React.PointerEvent): Point => {
    const rect = layerRef.current?.getBoundingClientRect() ?? { left: 0, top: 0, width: 1, height: 1 };
    return pointerFraction(e.clientX, e.clientY, rect);
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const p = pointAt(e);
    const mode = dragModeAt(recipe.crop, p, display);
    drag.current = { mode, start: p, rect: dragStartRect(recipe.crop, mode, p), moved: false, pointerId: e.pointerId };
    layerRef.current?.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const p = pointAt(e);
    if (!d.moved && !hasMoved(d.start, p)) return;
    d.moved = true;
    const next = dragCrop(d.mode, d.rect, d.start, p);
    setRecipe((r) => ({ ...r, crop: next }));
    setDirty(true);
  };
  const endDrag = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    if (layerRef.current?.hasPointerCapture?.(e.pointerId)) layerRef.current.releasePointerCapture(e.pointerId);
    // A click without a drag clears the crop.
    if (d.mode === "new" && !d.moved) {
      setRecipe((r) => ({ ...r, crop: null }));
      setDirty(true);
    }
  };

  const turn = (step: 90 | -90) => {
    setRecipe((r) => ({ rotation: rotate(r.rotation, step), crop: null }));
    setDirty(true);
    setConfirming(false);
    setError(null);
  };
  const resetCrop = () => {
    setRecipe((r) => ({ ...r, crop: null }));
    setDirty(true);
  };

  const save = useCallback(async () => {
    if (recipe.rotation === 0 && !recipe.crop) {
      setConfirming(false);
      onClose();
      return;
    }
    setSaving(true);
    setError(null);
    try {
      if (applyAll && targetIds.length > 1) {
        const r = await api.editApplyMany(targetIds, recipe);
        onChanged();
        const failed = r?.failed ?? 0;
        if (failed > 0) setError(translate("edit.applyFailed", { done: r?.done ?? 0, failed }));
        else onClose();
      } else {
        await api.editApply(photo.id, recipe);
        onChanged();
        onClose();
      }
    } catch (e) {
      setError(failureText(e));
    } finally {
      setSaving(false);
      setConfirming(false);
    }
  }, [recipe, applyAll, targetIds, photo.id, onChanged, onClose]);

  const canSave = !saving && !loading && (dirty || hasEdit);
  const many = targetIds.length > 1;
  const pct = (v: number) => `${v * 100}%`;

  return (
    <div className="photo-editor" data-testid="photo-editor" role="dialog" aria-modal="true" aria-label={translate("edit.title")}>
      <div className="editor-header" data-drag-region="deep" style={{ paddingLeft: fullscreen ? 12 : 78 }}>
        <button
          type="button"
          className="editor-tool"
          title={translate("common.cancel")}
          aria-label={translate("common.cancel")}
          onClick={onClose}
        >
          <X size={16} />
        </button>
        <span className="editor-title">{translate("edit.title")}</span>
        <span className="editor-name">{photo.filename}</span>
        <span className={`editor-state ${dirty ? "editor-state-dirty" : ""}`} data-testid="editor-state">
          {translate(dirty ? "edit.unsaved" : "edit.hint")}
        </span>
      </div>

      <div ref={stageRef} className="editor-stage" data-testid="editor-stage">
        {loading ? (
          <div className="editor-message" role="status">
            <Loader2 size={18} className="animate-spin" />
            {translate("common.loading")}
          </div>
        ) : image ? (
          <div className="editor-frame" style={{ width: display.width, height: display.height }}>
            <canvas
              ref={setCanvas}
              className="editor-canvas"
              data-testid="editor-canvas"
              style={{ width: display.width, height: display.height }}
            />
            <div
              ref={layerRef}
              className="editor-crop-layer"
              data-testid="editor-crop-layer"
              style={{ cursor: full ? "crosshair" : "move" }}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
            >
              <div
                className="editor-crop"
                data-testid="editor-crop"
                data-crop={recipe.crop ? [crop.x, crop.y, crop.width, crop.height].map((v) => v.toFixed(4)).join(",") : ""}
                style={{ left: pct(crop.x), top: pct(crop.y), width: pct(crop.width), height: pct(crop.height) }}
              >
                <span className="editor-third editor-third-v" style={{ left: "33.333%" }} />
                <span className="editor-third editor-third-v" style={{ left: "66.667%" }} />
                <span className="editor-third editor-third-h" style={{ top: "33.333%" }} />
                <span className="editor-third editor-third-h" style={{ top: "66.667%" }} />
                <span className="editor-handle editor-handle-nw" />
                <span className="editor-handle editor-handle-ne" />
                <span className="editor-handle editor-handle-sw" />
                <span className="editor-handle editor-handle-se" />
              </div>
            </div>
          </div>
        ) : imageFailed ? (
          <div className="editor-message" data-testid="editor-image-error">
            {translate("edit.imageError")}
          </div>
        ) : (
          <div className="editor-message" role="status">
            <Loader2 size={18} className="animate-spin" />
            {translate("common.loading")}
          </div>
        )}
      </div>

      <div className="editor-footer">
        <p className="editor-hint">{translate("edit.writeBackHint")}</p>
        <div className="editor-actions">
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => turn(-90)} disabled={saving}>
            <RotateCcw size={14} />
            {translate("edit.rotateLeft")}
          </button>
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => turn(90)} disabled={saving}>
            <RotateCw size={14} />
            {translate("edit.rotateRight")}
          </button>
          <button type="button" className="btn btn-secondary btn-sm" onClick={resetCrop} disabled={saving || full}>
            <Scan size={14} />
            {translate("edit.resetCrop")}
          </button>
          {many && (
            <label className="editor-apply-all">
              <input
                type="checkbox"
                checked={applyAll}
                disabled={saving}
                onChange={(e) => setApplyAll(e.target.checked)}
              />
              {translate("edit.applySelected", { count: targetIds.length })}
            </label>
          )}
          <span className="editor-spacer" />
          {error && (
            <span className="editor-error" role="alert" data-testid="editor-error">
              {error}
            </span>
          )}
          {confirming ? (
            <div className="editor-confirm" data-testid="editor-confirm">
              <span>{translate("edit.confirmWriteBack")}</span>
              <button type="button" className="btn btn-primary btn-sm" disabled={saving} onClick={() => void save()}>
                {saving && <Loader2 size={14} className="animate-spin" />}
                {translate("edit.confirmYes")}
              </button>
              <button type="button" className="btn btn-ghost btn-sm" disabled={saving} onClick={() => setConfirming(false)}>
                {translate("common.cancel")}
              </button>
            </div>
          ) : (
            <>
              <button type="button" className="btn btn-ghost btn-sm" onClick={onClose}>
                {translate("common.cancel")}
              </button>
              <button
                type="button"
                className="btn btn-primary btn-sm"
                disabled={!canSave}
                onClick={() => setConfirming(true)}
              >
                {translate("edit.save")}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
