import type { CullState } from "./location";

/** The list row of an asset, as the back end sends it. */
export type AssetSummary = {
  id: number;
  path: string;
  filename: string;
  capturedAtLocal: number | null;
  capturedAtUtc?: number | null;
  dateSource?: string | null;
  dateCustom?: boolean;
  hasGps?: boolean;
  place?: string | null;
  camera?: string | null;
  width?: number | null;
  height?: number | null;
  size?: number;
  kind: string;
  status?: string;
  mtime: number;
  hasLiveMotion?: boolean;
  offline?: boolean;
  editRevision?: number;
  hasEdit?: boolean;
  durationMs?: number | null;
  videoPlayable?: boolean | null;
  tzSource?: string | null;
  favorite?: boolean;
  cullState?: CullState | string;
  hasFaces?: boolean;
  errorNote?: string | null;
  errorCode?: string | null;
  errorDetail?: string | null;
};

export type BrowseCursor = Record<string, unknown>;

export type BrowsePage = { rows: AssetSummary[]; nextCursor: BrowseCursor | null; total: number | null };

/** A sub-folder of a folder location. */
export type FolderEntry = {
  rootId?: number;
  path: string;
  name: string;
  count: number;
  coverIds?: number[];
  hasChildren?: boolean;
  offline?: boolean;
};
