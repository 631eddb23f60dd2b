// The shapes the workbench shares with its modes: the asset list of the
// primary source and the properties the workbench hands to the freeform board.
// The session's sources and the plan records are organizing's own, re-exported
// here for the workbench's files.
import type { ReactNode } from "react";
import type { AssetSummary } from "../browse/types";
import type { ExecutedPlanReport, WorkbenchSource } from "../organize/types";

export type * from "../organize/types";

// --- the asset list of the primary source ------------------------------------

export type SourceAssetSort = "name" | "captured" | "size";
export type SourceAssetFilter = "all" | "image" | "video";
export type SourceAssetQuery = {
  search: string;
  sort: SourceAssetSort;
  direction: "asc" | "desc";
  filter: SourceAssetFilter;
};

/** What `useSourceAssets` returns. */
export type SourceAssets = {
  rows: AssetSummary[];
  total: number | null;
  loading: boolean;
  ready: boolean;
  error: string | null;
  loadMore: () => void;
  reload: () => void;
  patchFavorite: (ids: number[], favorite: boolean) => void;
  query: SourceAssetQuery;
  setQuery: (patch: Partial<SourceAssetQuery>) => void;
  resetQuery: () => void;
};

// --- properties of the modes the workbench hosts -----------------------------

/** The freeform board fills the body of the `free` mode: the photo area, the
 * destination panel at the right (or `historyPanel` while the history is open)
 * and its bottom bar. */
export type FreeBoardProps = {
  /** The primary source (the active one, else the first); null without sources. */
  source: WorkbenchSource | null;
  sessionId: string;
  refreshKey: number;
  /** The asset list of the primary source. */
  assets: SourceAssets;
  /** Whether the workbench's history panel is open; the board then shows
   * `historyPanel` in place of its destination panel. */
  historyOpen: boolean;
  historyPanel: ReactNode;
  /** The bar's history button. */
  onOpenHistory: () => void;
  /** Whether the free-mode viewer is open (keys are ignored meanwhile). */
  viewerOpen: boolean;
  /** Opens the viewer on the loaded rows at `index`, with the board's selection. */
  onOpenViewer: (index: number, selectedIds: number[]) => void;
  /** A move plan ran. */
  onExecuted: (report: ExecutedPlanReport) => void;
  /** The board undid a plan itself (its last move). */
  onUndone: (planId: number) => void;
  /** The workbench's error path: banner and error toast. */
  onError: (message: string) => void;
  /** Reveals a folder in the file manager. */
  onReveal: (path: string) => void;
  /** Plans undone outside the board (history, session undo, the shell's undo). */
  undonePlanIds: readonly number[];
  /** The board hands the workbench its Escape step: the handler cancels a
   * pending drop and answers true, or answers false when none is pending.
   * Called with null when the board unmounts. */
  bindEscape: (handler: (() => boolean) | null) => void;
  /** An empty strip under the whole workbench body (sources panel included),
   * for the board's bottom bar to be portalled into; null until it is laid out. */
  barSlot?: HTMLElement | null;
};
