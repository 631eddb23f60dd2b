// The geometry of the comparison: one zoom and one pan shared by both photos,
// the choice of A and B, and the point under the stage centre carried over when
// A changes to a photo of other proportions.

import type { AssetSummary } from "../browse/types";

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 1.25;
export const WHEEL_STEP = 1.08;
export const BLINK_MS = 700;
export const STRIP_MAX = 60;

export type Point = { x: number; y: number };
export type Size = { width: number; height: number };
export type View = { zoom: number; pan: Point };

export const CENTRE: Point = { x: 0.5, y: 0.5 };
export const FIT: View = { zoom: 1, pan: { x: 0, y: 0 } };

/** Zoom clamped to 1..8; at 1 the photos are centred again. */
export function zoomTo(view: View, zoom: number): View {
  const z = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(zoom) ? zoom : MIN_ZOOM));
  return z === MIN_ZOOM ? { zoom: z, pan: { x: 0, y: 0 } } : { zoom: z, pan: view.pan };
}

/** A wheel notch with Command or Control: up zooms in, down zooms out. */
export function wheelZoom(view: View, deltaY: number): View {
  if (deltaY === 0) return view;
  return zoomTo(view, deltaY < 0 ? view.zoom * WHEEL_STEP : view.zoom / WHEEL_STEP);
}

const hasSize = (s: Partial<Size> | null | undefined): s is Size =>
  !!s && (s.width ?? 0) > 0 && (s.height ?? 0) > 0;

/** The photo's size when contained in the stage. */
export function fittedSize(stage: Size, photo: Size): Size {
  const scale = Math.min(stage.width / photo.width, stage.height / photo.height);
  return { width: photo.width * scale, height: photo.height * scale };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The point of the photo (in fractions of it) that lies under the stage centre. */
export function centreAnchor(stage: Size | null, photo: Partial<Size> | null, view: View): Point {
  if (!hasSize(stage) || !hasSize(photo)) return CENTRE;
  const fit = fittedSize(stage, photo);
  return {
    x: clamp01(0.5 - view.pan.x / (fit.width * view.zoom)),
    y: clamp01(0.5 - view.pan.y / (fit.height * view.zoom)),
  };
}

/** The pan that puts the anchor of the photo under the stage centre at the zoom. */
export function panForAnchor(stage: Size | null, photo: Partial<Size> | null, zoom: number, anchor: Point): Point {
  if (!hasSize(stage) || !hasSize(photo)) return { x: 0, y: 0 };
  const fit = fittedSize(stage, photo);
  return { x: -(anchor.x - 0.5) * fit.width * zoom, y: -(anchor.y - 0.5) * fit.height * zoom };
}

/** A changes from one photo to another: the same detail stays under the centre. */
export function carryOver(
  stage: Size | null,
  from: Partial<Size> | null,
  to: Partial<Size> | null,
  view: View,
): { anchor: Point; view: View } {
  const anchor = centreAnchor(stage, from, view);
  return { anchor, view: { zoom: view.zoom, pan: panForAnchor(stage, to, view.zoom, anchor) } };
}

export function photoSize(asset: AssetSummary | undefined): Partial<Size> | null {
  if (!asset) return null;
  return { width: asset.width ?? 0, height: asset.height ?? 0 };
}

/** A is the photo with the left id, else the first; B the one with the right id
 * unless that is A, else the first other photo. */
export function pickSides(
  assets: readonly AssetSummary[],
  leftId: number | null | undefined,
  rightId: number | null | undefined,
): { a: AssetSummary | undefined; b: AssetSummary | undefined } {
  const a = assets.find((x) => x.id === leftId) ?? assets[0];
  const b = (rightId !== a?.id ? assets.find((x) => x.id === rightId) : undefined) ?? assets.find((x) => x !== a);
  return { a, b };
}

/** The strip's tiles and the number of photos it leaves out. */
export function stripOf<T>(assets: readonly T[]): { shown: T[]; more: number } {
  return { shown: assets.slice(0, STRIP_MAX), more: Math.max(0, assets.length - STRIP_MAX) };
}
