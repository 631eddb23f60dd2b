// Where a face box, its corner marks and its name label sit over the displayed
// image. Face rectangles come as fractions of the unedited image; anything out
// of range is pulled back inside so a box never spills past the picture.

export type FaceRect = { x: number; y: number; width: number; height: number };
export type Box = { left: number; top: number; width: number; height: number };

export type FacePlacement = {
  box: Box;
  label: { left: number; top: number; width: number; height: number };
  corner: number;
};

export const LABEL_WIDTH = 104;
export const LABEL_HEIGHT = 18;
const LABEL_GAP = 20;
const MIN_SIDE = 3;

const unit = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

/** Length of the corner marks for a box whose smaller side is `side`. */
export function cornerLength(side: number, emphasised: boolean): number {
  const base = side > 0 && Number.isFinite(side) ? Math.min(14, Math.max(7, 0.34 * side)) : 7;
  return emphasised ? Math.round(base * 1.35) : base;
}

export function placeFace(rect: FaceRect, width: number, height: number, emphasised = false): FacePlacement {
  const x = unit(rect.x);
  const y = unit(rect.y);
  const w = Math.max(MIN_SIDE, Math.min(unit(rect.width), 1 - x) * width);
  const h = Math.max(MIN_SIDE, Math.min(unit(rect.height), 1 - y) * height);
  const left = Math.min(x * width, Math.max(0, width - w));
  const top = Math.min(y * height, Math.max(0, height - h));
  const labelLeft = Math.max(0, Math.min(left, width - LABEL_WIDTH));
  const labelTop = top >= LABEL_GAP ? top - LABEL_GAP : Math.min(top + 2, height);
  return {
    box: { left, top, width: w, height: h },
    label: { left: labelLeft, top: labelTop, width: LABEL_WIDTH, height: LABEL_HEIGHT },
    corner: cornerLength(Math.min(w, h), emphasised),
  };
}

/** The filmstrip's window: at most 100 items on each side of the current one. */
export function filmstripWindow(count: number, index: number, reach = 100): { start: number; end: number } {
  if (count <= 0) return { start: 0, end: 0 };
  const at = Math.min(Math.max(0, index), count - 1);
  return { start: Math.max(0, at - reach), end: Math.min(count, at + reach + 1) };
}
