// The start screen of a session without sources: a drop card, three quick
// starts and the recent folders.
import { CalendarDays, FolderInput, FolderOpen, FolderPlus, Images, Move } from "lucide-react";
import { translate } from "../i18n";
import type { RecentFolder } from "./sources";

export type QuickStart = "byDate" | "merge" | "free";

export type WorkbenchStartProps = {
  dragging: boolean;
  hasSelection: boolean;
  recent: RecentFolder[];
  onPickFolders: () => void;
  onPickAssets: () => void;
  onQuick: (kind: QuickStart) => void;
  onRecent: (folder: RecentFolder) => void;
};

export function WorkbenchStart({ dragging, hasSelection, recent, onPickFolders, onPickAssets, onQuick, onRecent }: WorkbenchStartProps) {
  const quick: { kind: QuickStart; icon: React.ReactNode; title: string; hint: string }[] = [
    { kind: "byDate", icon: <CalendarDays size={18} />, title: "workbench.empty.byDate", hint: "workbench.empty.byDateHint" },
    { kind: "merge", icon: <FolderInput size={18} />, title: "workbench.empty.merge", hint: "workbench.empty.mergeHint" },
    { kind: "free", icon: <Move size={18} />, title: "workbench.empty.free", hint: "workbench.empty.freeHint" },
  ];
  return (
    <div className="wb-start" data-testid="workbench-start">
      <div className={`wb-drop-card${dragging ? " wb-drop-hover" : ""}`}>
        <FolderOpen size={30} className="wb-drop-icon" />
        <h2>{translate("workbench.empty.title")}</h2>
        <p className="wb-dim">{translate("workbench.empty.hint")}</p>
        <div className="wb-row">
          <button type="button" className="btn btn-primary btn-sm" onClick={onPickFolders} data-testid="start-add-folder">
            <FolderPlus size={14} />
            {translate("workbench.empty.addFolder")}
          </button>
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            onClick={onPickAssets}
            disabled={!hasSelection}
            title={hasSelection ? undefined : translate("workbench.source.noSelection")}
          >
            <Images size={14} />
            {translate("workbench.empty.pickAssets")}
          </button>
        </div>
        <p className="wb-dim wb-small">{translate("workbench.empty.dropHint")}</p>
      </div>
      <div className="wb-quick">
        {quick.map((q) => (
          <button key={q.kind} type="button" className="wb-quick-card" onClick={() => onQuick(q.kind)}>
            {q.icon}
            <span className="wb-quick-title">{translate(q.title)}</span>
            <span className="wb-dim wb-small">{translate(q.hint)}</span>
          </button>
        ))}
      </div>
      {recent.length > 0 && (
        <div className="wb-recent">
          <div className="wb-section-title">{translate("workbench.empty.recent")}</div>
          <div className="wb-recent-chips">
            {recent.map((f) => (
              <button key={f.path} type="button" className="wb-chip" title={f.path} onClick={() => onRecent(f)} data-testid="recent-folder">
                <FolderOpen size={12} />
                {f.name}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
