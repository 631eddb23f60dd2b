// The bar under the preview: what will happen, the issue chips, the action
// button and its confirmation, and the progress while the plan runs.
import { AlertTriangle, Loader2, Play, Square } from "lucide-react";
import { formatBytes } from "../../browse/format";
import { listText, translate } from "../../i18n";
import { lastPathSegment } from "../sources";
import type { IssueRow, ItemFilter } from "./previewModel";
import type { Planner } from "./usePlanner";

const ISSUE_KEYS: Record<IssueRow["kind"], string> = {
  conflicts: "workbench.preview.conflicts",
  undated: "workbench.preview.undated",
  already: "workbench.preview.already",
  copying: "workbench.preview.copying",
  space: "workbench.issue.space",
};

export function CommitBar({ planner, onFilter }: { planner: Planner; onFilter: (f: ItemFilter) => void }) {
  const p = planner;
  const summary = p.preview?.summary ?? null;
  const renaming = p.mode === "rename";
  const names = p.destinationPaths.map(lastPathSegment);
  let destination: React.ReactNode;
  if (renaming) destination = translate("workbench.status.inPlace");
  else if (names.length === 0) destination = "—";
  else if (names.length === 1) destination = names[0];
  else
    destination = (
      <span title={listText(names) || translate("workbench.status.targetFolder")}>{translate("workbench.commit.destinations")}</span>
    );
  const destinations = listText(names) || translate("workbench.status.targetFolder");
  const count = summary?.count ?? 0;
  const size = formatBytes(summary?.bytes ?? 0);
  const action = renaming ? "rename" : p.kind === "copy" ? "copy" : "move";

  if (p.confirming && summary)
    return (
      <div className="wb-commit wb-commit-confirm" data-testid="commit-bar">
        <div className="wb-commit-text">
          <b>
            {translate(
              action === "rename"
                ? "workbench.status.confirmRename"
                : action === "copy"
                  ? "workbench.status.confirmCopy"
                  : "workbench.status.confirmMove",
              { count, destinations },
            )}
          </b>
          {" · "}
          {size}
          {summary.copying > 0 && (
            <>
              {" · "}
              {translate("workbench.commit.copyWarning", { count: summary.copying, size: formatBytes(summary.bytesNeeded ?? 0) })}
            </>
          )}
          {" · "}
          {translate(
            action === "rename"
              ? "workbench.status.renameHint"
              : action === "copy"
                ? "workbench.status.keepSource"
                : "workbench.status.moveKeepsNothing",
          )}
        </div>
        <button type="button" className="btn btn-secondary btn-sm" onClick={() => p.setConfirming(false)} data-testid="commit-cancel">
          {translate("workbench.commit.cancel")}
        </button>
        <button
          type="button"
          className="btn btn-primary btn-sm"
          disabled={p.previewing || p.blocked || p.executing}
          onClick={() => void p.execute()}
          data-testid="commit-confirm"
        >
          {translate(
            action === "rename"
              ? "workbench.commit.confirmRename"
              : action === "copy"
                ? "workbench.commit.confirmCopy"
                : "workbench.commit.confirmMove",
            { count },
          )}
        </button>
      </div>
    );

  const progress = p.progress;
  return (
    <div className="wb-commit" data-testid="commit-bar">
      <div className="wb-commit-text" data-testid="commit-summary">
        {summary ? translate("workbench.commit.count", { count, size }) : translate("workbench.preview.noPreview")}
        {summary && (summary.companions ?? 0) > 0 && <> · {translate("workbench.commit.companions", { count: summary.companions })}</>}
        {" → "}
        {destination}
        {/* The folders the run will make, as the run and its undo count them. */}
        {!renaming && summary && (summary.newFolders ?? 0) > 0 && (
          <> · {translate("workbench.commit.folders", { count: summary.newFolders })}</>
        )}
        {summary && summary.skipped > 0 && <> · {translate("workbench.commit.skipped", { count: summary.skipped })}</>}
        {p.blocked && (
          <>
            {" · "}
            <span className="wb-danger">{translate("workbench.commit.blocked")}</span>
          </>
        )}
      </div>
      <div className="wb-chips">
        {p.issues.map((issue) => (
          <button
            key={issue.kind}
            type="button"
            className={`wb-chip wb-chip-${issue.tone}`}
            onClick={() => issue.filter && onFilter(issue.filter)}
            disabled={!issue.filter}
          >
            {issue.kind === "space" && <AlertTriangle size={11} />}
            {issue.kind === "space" ? translate(ISSUE_KEYS.space) : translate(ISSUE_KEYS[issue.kind], { count: issue.count })}
          </button>
        ))}
      </div>
      <span className="wb-grow" />
      {p.executing && progress ? (
        <div className="wb-row" data-testid="commit-progress">
          <div className="wb-bar" style={{ width: 170 }}>
            <div style={{ width: `${progress.total > 0 ? Math.min(100, (progress.done / progress.total) * 100) : 0}%` }} />
          </div>
          <span className="wb-small">{translate("workbench.commit.executing", { done: progress.done, total: progress.total })}</span>
          <button type="button" className="btn btn-secondary btn-sm" onClick={p.stop} data-testid="commit-stop">
            <Square size={12} />
            {translate("workbench.commit.stop")}
          </button>
        </div>
      ) : (
        <button
          type="button"
          className="btn btn-primary btn-sm"
          disabled={!p.canConfirm}
          onClick={p.requestConfirm}
          data-testid="commit-execute"
        >
          {p.previewing || p.executing ? <Loader2 size={13} className="animate-spin" /> : <Play size={13} />}
          {translate(
            action === "rename"
              ? "workbench.commit.executeRename"
              : action === "copy"
                ? "workbench.commit.executeCopy"
                : "workbench.commit.executeMove",
          )}
        </button>
      )}
    </div>
  );
}
