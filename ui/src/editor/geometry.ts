// The arithmetic of the photo editor: the rotated size, the display scale, which
// part of the crop a pointer grabs, and the crop a drag produces. Everything is
// in fractions of the rotated image, the form the edit back end takes.

export type Rotation = 0 | 90 | 180 | 270;
export type CropRect = { x: number; y: number; width: number; height: number };
export type EditRecipe = { rotation: Rotation; crop: CropRect | null };
export type DragMode = "new" | "move" | "n" | "s" | "e" | "w" | "nw" | "ne" | "sw" | "se";
export type Point = { x: number; y: number };
export type Size = { width: number; height: number };

/** The smallest crop side, as a fraction of the image. */
export const MIN_CROP = 0.03;
/** How close (in display pixels) a pointer must be to grab a line of the crop. */
export const HANDLE_TOLERANCE_PX = 14;
/** The stage keeps this much room around the image, in pixels. */
export const STAGE_MARGIN_PX = 40;
/** A drag counts as moved once the pointer went further than this from its start. */
export const MOVE_THRESHOLD = 0.001;

export const FULL_FRAME: CropRect = { x: 0, y: 0, width: 1, height: 1 };

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function isFullFrame(crop: CropRect | null | undefined): boolean {
  return !crop || (crop.x <= 0.0001 && crop.y <= 0.0001 && crop.width >= 0.9999 && crop.height >= 0.9999);
}

export function shownCrop(crop: CropRect | null | undefined): CropRect {
  return crop ?? FULL_FRAME;
}

/** The image's size after the rotation; 1×1 before the image has loaded. */
export function orientedSize(natural: Size | null, rotation: Rotation): Size {
  if (!natural || !(natural.width > 0) || !(natural.height > 0)) return { width: 1, height: 1 };
  return rotation === 90 || rotation === 270
    ? { width: natural.height, height: natural.width }
    : { width: natural.width, height: natural.height };
}

/** The image is fitted into the stage with a margin and never enlarged. */
export function displaySize(oriented: Size, stage: Size): Size & { scale: number } {
  const scale = Math.min(
    (stage.width - STAGE_MARGIN_PX) / oriented.width,
    (stage.height - STAGE_MARGIN_PX) / oriented.height,
    1,
  );
  const s = Math.max(0, scale);
  return {
    width: Math.max(1, oriented.width * s),
    height: Math.max(1, oriented.height * s),
    scale: s,
  };
}

export function rotate(rotation: Rotation, step: 90 | -90): Rotation {
  return (((rotation + step + 360) % 360) as Rotation);
}

/** A pointer position over the displayed image, as clamped fractions. */
export function pointerFraction(clientX: number, clientY: number, rect: { left: number; top: number; width: number; height: number }): Point {
  return {
    x: clamp01((clientX - rect.left) / Math.max(1, rect.width)),
    y: clamp01((clientY - rect.top) / Math.max(1, rect.height)),
  };
}

/** What a press at `p` grabs: a corner, a line, the inside, or a new crop. */
export function dragModeAt(crop: CropRect | null, p: Point, display: Size): DragMode {
  if (isFullFrame(crop) || !crop) return "new";
  const tx = HANDLE_TOLERANCE_PX / Math.max(1, display.width);
  const ty = HANDLE_TOLERANCE_PX / Math.max(1, display.height);
  const right = crop.x + crop.width;
  const bottom = crop.y + crop.height;
  const left = Math.abs(p.x - crop.x) <= tx;
  const rightNear = Math.abs(p.x - right) <= tx;
  const top = Math.abs(p.y - crop.y) <= ty;
  const bottomNear = Math.abs(p.y - bottom) <= ty;
  if (left && top) return "nw";
  if (rightNear && top) return "ne";
  if (left && bottomNear) return "sw";
  if (rightNear && bottomNear) return "se";
  if (left) return "w";
  if (rightNear) return "e";
  if (top) return "n";
  if (bottomNear) return "s";
  if (p.x > crop.x && p.x < right && p.y > crop.y && p.y < bottom) return "move";
  return "new";
}

/** The rectangle a drag starts from: the crop, or a zero-size one at the press. */
export function dragStartRect(crop: CropRect | null, mode: DragMode, start: Point): CropRect {
  if (mode === "new" || !crop) return { x: start.x, y: start.y, width: 0, height: 0 };
  return crop;
}

/** One side of a new crop: its start and length along one axis, never leaving
 * the image. Near the far edge the minimum size would reach past it, which the
 * back end refuses, so the side is moved back inside instead. */
function newSpan(start: number, at: number): [number, number] {
  let from = Math.min(start, at);
  const length = Math.max(Math.min(Math.abs(at - start), 1 - from), MIN_CROP);
  from = Math.max(0, Math.min(from, 1 - length));
  return [from, length];
}

/** The crop while dragging from `start` (the press) to `p`. */
export function dragCrop(mode: DragMode, startRect: CropRect, start: Point, p: Point): CropRect {
  if (mode === "new") {
    const [x, width] = newSpan(start.x, p.x);
    const [y, height] = newSpan(start.y, p.y);
    return { x, y, width, height };
  }
  if (mode === "move") {
    const x = Math.min(Math.max(startRect.x + (p.x - start.x), 0), 1 - startRect.width);
    const y = Math.min(Math.max(startRect.y + (p.y - start.y), 0), 1 - startRect.height);
    return { x, y, width: startRect.width, height: startRect.height };
  }
  let l = startRect.x;
  let t = startRect.y;
  let r = startRect.x + startRect.width;
  let b = startRect.y + startRect.height;
  if (mode.includes("w")) l = Math.min(p.x, r - MIN_CROP);
  if (mode.includes("e")) r = Math.max(p.x, l + MIN_CROP);
  if (mode.includes("n")) t = Math.min(p.y, b - MIN_CROP);
  if (mode.includes("s")) b = Math.max(p.y, t + MIN_CROP);
  l = clamp01(l);
  t = clamp01(t);
  r = clamp01(r);
  b = clamp01(b);
  return { x: l, y: t, width: r - l, height: b - t };
}

export function hasMoved(start: Point, p: Point): boolean {
  return Math.abs(p.x - start.x) > MOVE_THRESHOLD || Math.abs(p.y - start.y) > MOVE_THRESHOLD;
}
