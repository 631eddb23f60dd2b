// The body of the workbench in the by-date and rename modes: the recipe (or
// the history) at the left, and the start, the plan's preview or its result.
import type { ReactNode } from "react";
import { CommitBar } from "./planner/CommitBar";
import { PlanPreviewPanel } from "./planner/PlanPreviewPanel";
import { RecipePanel } from "./planner/RecipePanel";
import { RenameTemplateBar } from "./planner/RenameTemplateBar";
import type { ItemFilter } from "./planner/previewModel";
import type { Planner } from "./planner/usePlanner";
import { WorkbenchResult } from "./planner/WorkbenchResult";
import type { RecentFolder } from "./sources";
import { WorkbenchStart, type QuickStart } from "./WorkbenchStart";
import type { UndoProgress } from "./useWorkbenchState";

export type PlannerBodyProps = {
  planner: Planner;
  /** The history panel when it is open; it then takes the recipe's place. */
  history: ReactNode | null;
  showStart: boolean;
  undoing: string | null;
  undoProgress: UndoProgress | null;
  dragging: boolean;
  hasSelection: boolean;
  recent: RecentFolder[];
  itemFilter: ItemFilter;
  itemSearch: string;
  setItemFilter: (filter: ItemFilter) => void;
  setItemSearch: (search: string) => void;
  onUndoPlan: (planId: number) => void;
  onReveal: (path: string) => void;
  onNewSession: () => void;
  onClose: () => void;
  onPickFolders: () => void;
  onPickAssets: () => void;
  onQuick: (kind: QuickStart) => void;
  onRecent: (folder: RecentFolder) => void;
};

export function PlannerBody({
  planner,
  history,
  showStart,
  undoing,
  undoProgress,
  dragging,
  hasSelection,
  recent,
  itemFilter,
  itemSearch,
  setItemFilter,
  setItemSearch,
  onUndoPlan,
  onReveal,
  onNewSession,
  onClose,
  onPickFolders,
  onPickAssets,
  onQuick,
  onRecent,
}: PlannerBodyProps) {
  const { mode } = planner;
  const left = history ?? (mode === "rule" ? <RecipePanel planner={planner} /> : null);
  let main: React.ReactNode;
  if (planner.result)
    main = (
      <WorkbenchResult
        planner={planner}
        undoing={undoing}
        undoProgress={undoProgress}
        onUndo={onUndoPlan}
        onReveal={onReveal}
        onNewSession={onNewSession}
        onDone={onClose}
      />
    );
  else if (showStart)
    main = (
      <WorkbenchStart
        dragging={dragging}
        hasSelection={hasSelection}
        recent={recent}
        onPickFolders={onPickFolders}
        onPickAssets={onPickAssets}
        onQuick={onQuick}
        onRecent={onRecent}
      />
    );
  else
    main = (
      <div className="wb-planner">
        {mode === "rename" && <RenameTemplateBar planner={planner} />}
        <PlanPreviewPanel
          planner={planner}
          filter={itemFilter}
          search={itemSearch}
          onFilter={setItemFilter}
          onSearch={setItemSearch}
        />
        <CommitBar planner={planner} onFilter={setItemFilter} />
      </div>
    );
  return (
    <div className="wb-body-row">
      {left && <div className="wb-left">{left}</div>}
      <div className="wb-main">{main}</div>
    </div>
  );
}
