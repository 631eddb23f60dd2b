import type { AssetRow, BrowseCursor as PageEnd, SemanticCursor } from "../ipc/wire";

/** The list row of an asset, as the back end sends it. */
export type AssetSummary = AssetRow;

/** Where a page of the browser ended: a browse's cursor, or the visual search's. */
export type BrowseCursor = PageEnd | SemanticCursor;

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
