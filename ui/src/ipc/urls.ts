// Addresses of the media routes. They are same-origin paths; the query values
// only change the address when the file, the edit or the rendering format
// changes, so the web view's cache never serves a stale image. The routes
// ignore them.

/** Rendering generation of thumbnails and edited renderings. */
const RENDER_GENERATION = 2;
/** Rendering generation of Live Photo motion and video. */
const MOTION_GENERATION = 1;

const seg = (value: number | string) => encodeURIComponent(String(value));

export function thumbUrl(assetId: number, mtime: number, size = 256): string {
  return `/thumb/${seg(size)}/${seg(assetId)}?v=${seg(mtime)}&t=${RENDER_GENERATION}`;
}

export function previewUrl(
  assetId: number,
  mtime: number,
  editRevision: number,
  size: number,
  hasEdit: boolean,
): string {
  if (!hasEdit || !(editRevision > 0)) return thumbUrl(assetId, mtime, size);
  return `/edit/${seg(size)}/${seg(assetId)}?v=${seg(editRevision)}&m=${seg(mtime)}`;
}

export function liveUrl(assetId: number, mtime: number): string {
  return `/live/${seg(assetId)}?v=${seg(mtime)}&t=${MOTION_GENERATION}`;
}

export function videoUrl(assetId: number, mtime: number): string {
  return `/video/${seg(assetId)}?v=${seg(mtime)}&t=${MOTION_GENERATION}`;
}

export function personUrl(personId: number): string {
  return `/person/${seg(personId)}`;
}

export function faceUrl(faceId: number): string {
  return `/face/${seg(faceId)}`;
}
