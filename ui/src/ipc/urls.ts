// Addresses of the media routes. They are same-origin paths; the query values
// only change the address when the file, the edit or the rendering format
// changes, so the web view's cache never serves a stale image. The routes
// ignore them.

/** Rendering generation of thumbnails and edited renderings. */
const RENDER_GENERATION = 2;
/** Rendering generation of Live Photo motion and video. */
const MOTION_GENERATION = 1;

const seg = (value: number | string) => encodeURIComponent(String(value));

/**
 * The file a picture is made of: the asset, its modification time and its file
 * version. The version moves on with every change of the file, also one that
 * keeps or gives back the time (pixels written into a photo dated by its file
 * time, an undo that restores the time of other bytes), so the address does.
 */
export type PictureFile = { id: number; mtime: number; fileVersion: number };
/** A picture file with its saved edit, for the edit-aware preview. */
export type PreviewFile = PictureFile & { editRevision?: number | null; hasEdit?: boolean | null };

const fileQuery = (file: PictureFile) => `v=${seg(file.mtime)}&f=${seg(file.fileVersion)}`;

export function thumbUrl(file: PictureFile, size = 256): string {
  return `/thumb/${seg(size)}/${seg(file.id)}?${fileQuery(file)}&t=${RENDER_GENERATION}`;
}

export function previewUrl(file: PreviewFile, size: number): string {
  const revision = file.editRevision ?? 0;
  if (!file.hasEdit || !(revision > 0)) return thumbUrl(file, size);
  return `/edit/${seg(size)}/${seg(file.id)}?v=${seg(revision)}&m=${seg(file.mtime)}&f=${seg(file.fileVersion)}`;
}

export function liveUrl(file: PictureFile): string {
  return `/live/${seg(file.id)}?${fileQuery(file)}&t=${MOTION_GENERATION}`;
}

export function videoUrl(file: PictureFile): string {
  return `/video/${seg(file.id)}?${fileQuery(file)}&t=${MOTION_GENERATION}`;
}

/** The small picture a date undo waiting for the user's word keeps of the photo
 * as its date was written; `version` is the journal row that keeps it. */
export function writtenPictureUrl(assetId: number, version: number): string {
  return `/thumb/written/${seg(assetId)}?v=${seg(version)}&t=${RENDER_GENERATION}`;
}

export function personUrl(personId: number): string {
  return `/person/${seg(personId)}`;
}

export function faceUrl(faceId: number): string {
  return `/face/${seg(faceId)}`;
}
