// Row models of the grid and the list, and the grid's geometry.

import { groupHeading, groupRuns, type GroupBy, type GroupedRow } from "./grouping";

export const DEFAULT_TILE_SIZE = 176;
export const MIN_TILE_SIZE = 96;
export const MAX_TILE_SIZE = 360;
const GAP = 12;
const GRID_HEADER_HEIGHT = 34;
const LIST_ROW_HEIGHT = 48;
const LIST_HEADER_HEIGHT = 30;

/** The nearest multiple of 8 within the slider's range; 176 for a non-number. */
export function snapTileSize(size: unknown): number {
  if (typeof size !== "number" || !Number.isFinite(size)) return DEFAULT_TILE_SIZE;
  return Math.min(MAX_TILE_SIZE, Math.max(MIN_TILE_SIZE, Math.round(size / 8) * 8));
}

export function gridLayout(width: number, tileSize: number): { columns: number; tile: number } {
  const tile = snapTileSize(tileSize);
  if (!(width > 0)) return { columns: 1, tile };
  const columns = Math.max(1, Math.floor((width + GAP) / (tile + GAP)));
  return { columns, tile: Math.max(1, Math.floor((width - GAP * (columns - 1)) / columns)) };
}

export type FolderTile = { path: string; name?: string };

export type GridRow<F, P> =
  | { kind: "folders"; key: string; height: number; start: number; items: F[] }
  | { kind: "header"; key: string; height: number; label: string; count: number }
  | { kind: "photos"; key: string; height: number; start: number; items: P[] };

function chunks<T>(items: T[], size: number): { start: number; items: T[] }[] {
  const out: { start: number; items: T[] }[] = [];
  for (let i = 0; i < items.length; i += size) out.push({ start: i, items: items.slice(i, i + size) });
  return out;
}

export function buildGridRows<F, P extends GroupedRow>(
  folders: F[],
  photos: P[],
  columns: number,
  tileEdge: number,
  group: GroupBy,
  captionHeight: number,
): GridRow<F, P>[] {
  const per = Math.max(1, columns);
  const rowHeight = tileEdge + GAP;
  const photoHeight = rowHeight + Math.max(0, captionHeight);
  const rows: GridRow<F, P>[] = chunks(folders, per).map((c) => ({
    kind: "folders",
    key: `folders-${c.start}`,
    height: rowHeight,
    start: c.start,
    items: c.items,
  }));
  if (group === "none") {
    for (const c of chunks(photos, per))
      rows.push({ kind: "photos", key: `photos-${c.start}`, height: photoHeight, start: c.start, items: c.items });
    return rows;
  }
  for (const run of groupRuns(photos, group)) {
    rows.push({
      kind: "header",
      key: `header-${group}-${run.start}`,
      height: GRID_HEADER_HEIGHT,
      label: groupHeading(group, run.rows[0], run.rows.length) ?? "",
      count: run.rows.length,
    });
    for (const c of chunks(run.rows, per)) {
      const start = run.start + c.start;
      rows.push({ kind: "photos", key: `photos-${group}-${start}`, height: photoHeight, start, items: c.items });
    }
  }
  return rows;
}

export type ListRow<F, P> =
  | { kind: "folder"; key: string; height: number; folder: F }
  | { kind: "header"; key: string; height: number; label: string; count: number }
  | { kind: "photo"; key: string; height: number; index: number; photo: P };

export function buildListRows<F extends FolderTile, P extends GroupedRow>(
  folders: F[],
  photos: P[],
  group: GroupBy,
): ListRow<F, P>[] {
  const rows: ListRow<F, P>[] = folders.map((folder) => ({
    kind: "folder",
    key: `folder-${folder.path}`,
    height: LIST_ROW_HEIGHT,
    folder,
  }));
  const photoRow = (photo: P, index: number): ListRow<F, P> => ({
    kind: "photo",
    key: `photo-${photo.id}`,
    height: LIST_ROW_HEIGHT,
    index,
    photo,
  });
  if (group === "none") {
    photos.forEach((p, i) => rows.push(photoRow(p, i)));
    return rows;
  }
  for (const run of groupRuns(photos, group)) {
    rows.push({
      kind: "header",
      key: `header-${group}-${run.start}`,
      height: LIST_HEADER_HEIGHT,
      label: groupHeading(group, run.rows[0], run.rows.length) ?? "",
      count: run.rows.length,
    });
    run.rows.forEach((p, i) => rows.push(photoRow(p, run.start + i)));
  }
  return rows;
}
