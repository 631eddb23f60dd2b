// The editor's state: the stored recipe, the unedited image it is drawn over,
// the crop being dragged, and the write into the file.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { thumbUrl, type PictureFile } from "../ipc/urls";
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
import type { PhotoEditorProps } from "./PhotoEditor";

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

/** The plain rendering of the unedited file: the recipe is drawn over it. */
function useUneditedImage({ id, mtime, fileVersion }: PictureFile) {
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [imageFailed, setImageFailed] = useState(false);
  useEffect(() => {
    let live = true;
    setImage(null);
    setImageFailed(false);
    const img = new Image();
    img.decoding = "async";
    img.onload = () => live && setImage(img);
    img.onerror = () => live && setImageFailed(true);
    img.src = thumbUrl({ id, mtime, fileVersion }, 2048);
    return () => {
      live = false;
    };
  }, [id, mtime, fileVersion]);
  return { image, imageFailed };
}

/** The size of the stage the photo is fitted into, followed as it resizes. */
function useStageSize() {
  const stageRef = useRef<HTMLDivElement>(null);
  const [stage, setStage] = useState<Size>({ width: 1, height: 1 });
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
  return { stageRef, stage };
}

/** Escape closes the editor and nothing under it. */
function useEscapeCloses(onClose: () => void) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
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
}

/** Pointer handlers that draw, move or resize the crop over the shown photo. */
function useCropDrag(crop: CropRect | null, display: Size, changeCrop: (next: CropRect | null) => void) {
  const drag = useRef<Drag | null>(null);
  const layerRef = useRef<HTMLDivElement>(null);

  const pointAt = (e: React.PointerEvent): Point => {
    const rect = layerRef.current?.getBoundingClientRect() ?? { left: 0, top: 0, width: 1, height: 1 };
    return pointerFraction(e.clientX, e.clientY, rect);
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const p = pointAt(e);
    const mode = dragModeAt(crop, p, display);
    drag.current = { mode, start: p, rect: dragStartRect(crop, mode, p), moved: false, pointerId: e.pointerId };
    layerRef.current?.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const p = pointAt(e);
    if (!d.moved && !hasMoved(d.start, p)) return;
    d.moved = true;
    changeCrop(dragCrop(d.mode, d.rect, d.start, p));
  };
  const endDrag = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    if (layerRef.current?.hasPointerCapture?.(e.pointerId)) layerRef.current.releasePointerCapture(e.pointerId);
    // A click without a drag clears the crop.
    if (d.mode === "new" && !d.moved) changeCrop(null);
  };
  return { layerRef, onPointerDown, onPointerMove, endDrag };
}

export function usePhotoEditor({ photo, targetIds, onClose, onChanged }: PhotoEditorProps) {
  const [recipe, setRecipe] = useState<EditRecipe>(EMPTY);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [hasEdit, setHasEdit] = useState(false);
  const [applyAll, setApplyAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { image, imageFailed } = useUneditedImage(photo);
  const { stageRef, stage } = useStageSize();
  // State, not a ref: the canvas mounts only once the recipe and the image are
  // both in, and the drawing must follow it.
  const [canvas, setCanvas] = useState<HTMLCanvasElement | null>(null);
  useEscapeCloses(onClose);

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

  useEffect(() => {
    if (image && canvas) drawRotated(canvas, image, recipe.rotation);
  }, [image, canvas, recipe.rotation]);

  const natural = image ? { width: image.naturalWidth, height: image.naturalHeight } : null;
  const display = displaySize(orientedSize(natural, recipe.rotation), stage);

  const changeCrop = (crop: CropRect | null) => {
    setRecipe((r) => ({ ...r, crop }));
    setDirty(true);
  };
  const cropDrag = useCropDrag(recipe.crop, display, changeCrop);

  const turn = (step: 90 | -90) => {
    setRecipe((r) => ({ rotation: rotate(r.rotation, step), crop: null }));
    setDirty(true);
    setConfirming(false);
    setError(null);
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

  return {
    recipe,
    image,
    imageFailed,
    loading,
    saving,
    confirming,
    setConfirming,
    dirty,
    applyAll,
    setApplyAll,
    error,
    stageRef,
    setCanvas,
    display,
    crop: shownCrop(recipe.crop),
    full: isFullFrame(recipe.crop),
    cropDrag,
    turn,
    resetCrop: () => changeCrop(null),
    save,
    canSave: !saving && !loading && (dirty || hasEdit),
  };
}

export type PhotoEditorState = ReturnType<typeof usePhotoEditor>;
