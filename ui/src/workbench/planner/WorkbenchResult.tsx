// The outcome of an executed plan, with its undo.
import { AlertTriangle, Check, ExternalLink, FolderOpen, Loader2, Undo2 } from "lucide-react";
import { useState } from "react";
import { formatBytes } from "../../browse/format";
import { translate } from "../../i18n";
import { lastPathSegment } from "../sources";
import { parentOf, sourceFolders } from "./previewModel";
import type { Planner, PlanUndoCounts } from "./usePlanner";
import type { UndoProgress } from "../useWorkbenchState";
import { refusalWords } from "../../ipc/refusalWords";

const LISTED = 12;
const pad = (n: number) => String(n).padStart(2, "0");

export type WorkbenchResultProps = {
  planner: Planner;
  /** The plan or session being undone (`plan:<id>` / `session:<id>`), or null. */
  undoing: string | null;
  /** How far that undo is. */
  undoProgress?: UndoProgress | null;
  onUndo: (planId: number) => void;
  onReveal: (path: string) => void;
  onNewSession: () => void;
  onDone: () => void;
};

export function WorkbenchResult({ planner, undoing, undoProgress, onUndo, onReveal, onNewSession, onDone }: WorkbenchResultProps) {
  const result = planner.result;
  const failedCount = result?.report.failed ?? 0;
  const [showFailures, setShowFailures] = useState(failedCount > 0);
  if (!result) return null;
  const { plan, report, undone, undo } = result;
  // This run's undo runs: the card says so, and how far it is.
  const undoingThis = !undone && undoing === `plan:${plan.id}`;
  const renaming = plan.kind === "rename";
  const done = report.done ?? 0;
  const failed = report.failed ?? 0;
  const cancelled = !!report.cancelled;
  const title = undone
    ? "workbench.result.undone"
    : undoingThis
      ? "workbench.result.undoing"
      : cancelled
      ? "workbench.result.cancelled"
      : failed > 0
        ? "workbench.result.partial"
        : renaming
          ? "workbench.result.renamedTitle"
          : "workbench.result.title";
  const tone = undone ? "muted" : failed > 0 ? "amber" : cancelled ? "cancelled" : "good";
  const created = new Date(plan.createdAt * 1000);
  const denominator = Math.max(plan.summary?.count ?? 0, done + failed);
  const percent = denominator === 0 ? 0 : Math.round((done / denominator) * 100);
  const folders = sourceFolders(plan);
  const failures = report.failures ?? [];
  return (
    <div className="wb-result" data-testid="workbench-result">
      <div className="wb-result-head">
        <span className={`wb-result-icon wb-result-${tone}`}>
          {undoingThis ? (
            <Loader2 size={18} className="animate-spin" />
          ) : undone ? (
            <Undo2 size={18} />
          ) : failed > 0 ? (
            <AlertTriangle size={18} />
          ) : (
            <Check size={18} />
          )}
        </span>
        <div className="wb-grow">
          <h2 data-testid="result-title">{translate(title)}</h2>
          <div className="wb-dim" data-testid="result-summary">
            {undone ? (
              undoneSummary(plan.kind, undo)
            ) : undoingThis ? (
              translate("workbench.result.undoingHint")
            ) : (
              <>
                {translate("workbench.result.summary", { done, failed })}
                {cancelled && ` · ${translate("workbench.result.cancelledHint")}`}
              </>
            )}
          </div>
        </div>
        <span className="wb-dim wb-small">
          {pad(created.getHours())}:{pad(created.getMinutes())} #{plan.id}
        </span>
      </div>
      {/* Undone, the run's figures no longer hold: what the undo did stands instead. */}
      {undone ? (
        undo && <UndoFigures kind={plan.kind} undo={undo} />
      ) : undoingThis ? (
        <UndoRunning progress={undoProgress ?? null} />
      ) : (
        <RunFigures
          renaming={renaming}
          done={done}
          failed={failed}
          percent={percent}
          bytes={plan.summary?.bytes ?? 0}
          folders={renaming ? folders.length : (report.foldersMade ?? 0)}
          elapsedMs={result.elapsedMs}
        />
      )}
      {/* Two groups: what to do with this run, and where to go next. Short of room
          the second goes under the first as a whole, never one button alone. */}
      <div className="wb-row wb-result-actions">
        <div className="wb-row">
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            disabled={undone || undoing !== null}
            onClick={() => onUndo(plan.id)}
            data-testid="result-undo"
          >
            {undoing !== null ? <Loader2 size={13} className="animate-spin" /> : <Undo2 size={13} />}
            {translate(undone ? "workbench.result.undone" : "workbench.result.undo")}
          </button>
          {/* Undone, the run's folders are gone and its photos back where they were. */}
          {!undone && result.destinationPaths.length > 0 && (
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => onReveal(result.destinationPaths[0])}>
              <FolderOpen size={13} />
              {translate("workbench.result.openTarget")}
            </button>
          )}
          {failed > 0 && (
            <button type="button" className="btn btn-ghost btn-sm" aria-expanded={showFailures} onClick={() => setShowFailures((s) => !s)}>
              {translate("workbench.result.viewFailures")}
            </button>
          )}
        </div>
        <div className="wb-row wb-result-next">
          {!undone && (
            <button type="button" className="btn btn-secondary btn-sm" onClick={planner.clearResult} data-testid="result-continue">
              {translate("workbench.result.continue")}
            </button>
          )}
          <button type="button" className="btn btn-secondary btn-sm" onClick={onNewSession} data-testid="result-new-session">
            {translate("workbench.result.newSession")}
          </button>
          <button type="button" className="btn btn-primary btn-sm" onClick={onDone} data-testid="result-done">
            {translate("workbench.result.done")}
          </button>
        </div>
      </div>
      {showFailures && failures.length > 0 && (
        <div className="wb-result-section">
          <div className="wb-section-title">{translate("workbench.result.failures")}</div>
          <ul className="wb-failures">
            {failures.slice(0, LISTED).map((f, i) => (
              <li key={i}>
                <span className="wb-mono wb-small">{f.source}</span>
                <span className="wb-danger wb-small">{refusalWords(f)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {!undone && (
        <div className="wb-result-section" data-testid="result-source-folders">
          <div className="wb-section-title">
            {translate("workbench.result.sourceFolders")} <span className="wb-count">{folders.length}</span>
          </div>
          <p className="wb-note">{translate("workbench.result.sourceFoldersHint")}</p>
          {folders.length === 0 ? (
            <p className="wb-note">{translate("workbench.result.noSourceFolders")}</p>
          ) : (
            <ul className="wb-source-folders">
              {folders.slice(0, LISTED).map((f) => (
                <li key={f.path}>
                  <span className="wb-ellipsis" title={f.path}>
                    {lastPathSegment(f.path)} <span className="wb-dim wb-small">{parentOf(f.path)}</span>
                  </span>
                  <span className="wb-grow" />
                  <span className="wb-dim wb-small">{f.count}</span>
                  <button type="button" className="btn btn-ghost btn-xs" onClick={() => onReveal(f.path)}>
                    <ExternalLink size={11} />
                    {translate("workbench.result.reveal")}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <p className="wb-note">{translate("workbench.result.keepFolders")}</p>
        </div>
      )}
    </div>
  );
}

/** The sentence under "Undone": what the undo did, counted when this page ran it. */
function undoneSummary(kind: string, undo: PlanUndoCounts | null | undefined): string {
  if (!undo) return translate("workbench.result.undoHint");
  const what =
    kind === "rename"
      ? translate("workbench.result.undoneRename", { count: undo.done })
      : kind === "copy"
        ? translate("workbench.result.undoneCopy", { count: undo.done })
        : translate("workbench.result.undoneMove", { count: undo.done });
  // What became of the folders the run made, as the undo counted them.
  const folders = [
    (undo.foldersRemoved ?? 0) > 0 ? translate("workbench.result.foldersRemoved", { count: undo.foldersRemoved }) : "",
    (undo.foldersLeft ?? 0) > 0 ? translate("workbench.result.foldersLeft", { count: undo.foldersLeft }) : "",
  ];
  const failed = undo.failed > 0 ? translate("workbench.result.undoneFailed", { count: undo.failed }) : "";
  // Sentences follow each other as the language writes them: a Chinese full stop needs no space after it.
  return [what, failed, ...folders].filter((t) => t !== "").reduce((text, next) => (text.endsWith("。") ? text + next : `${text} ${next}`));
}

function UndoFigures({ kind, undo }: { kind: string; undo: PlanUndoCounts }) {
  const label = kind === "rename" ? "workbench.result.namesRestored" : kind === "copy" ? "workbench.result.copiesTrashed" : "workbench.result.putBack";
  return (
    <div className="wb-figures" data-testid="result-undo-figures">
      <div className="wb-figure">
        <span className="wb-dim wb-small">{translate(label)}</span>
        <b>{undo.done}</b>
      </div>
      {undo.failed > 0 && (
        <div className="wb-figure wb-figure-hi">
          <span className="wb-dim wb-small">{translate("workbench.result.notPutBack")}</span>
          <b>{undo.failed}</b>
        </div>
      )}
    </div>
  );
}

/** The undo as it runs: its files done of all, as a run's progress shows. */
function UndoRunning({ progress }: { progress: UndoProgress | null }) {
  const done = progress?.done ?? 0;
  const total = progress?.total ?? 0;
  const percent = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  return (
    <div className="wb-result-undoing" data-testid="result-undo-progress">
      <div className="wb-row wb-small">
        <span>{translate("workbench.result.undoProgress", { done, total })}</span>
        <span className="wb-grow" />
        <span>{percent}%</span>
      </div>
      <div className="wb-bar wb-bar-wide" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done}>
        <div style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

type RunFiguresProps = { renaming: boolean; done: number; failed: number; percent: number; bytes: number; folders: number; elapsedMs: number };

/** The run's own figures, while they hold. */
function RunFigures({ renaming, done, failed, percent, bytes, folders, elapsedMs }: RunFiguresProps) {
  return (
    <>
      <div className="wb-figures">
        <div className={failed > 0 ? "wb-figure wb-figure-hi" : "wb-figure"}>
          <span className="wb-dim wb-small">{translate(renaming ? "workbench.result.renamed" : "workbench.result.moved")}</span>
          <b>{done}</b>
        </div>
        <div className="wb-figure">
          <span className="wb-dim wb-small">{translate("workbench.result.bytes")}</span>
          <b>{formatBytes(bytes)}</b>
        </div>
        <div className="wb-figure">
          <span className="wb-dim wb-small">{translate(renaming ? "workbench.result.renamedFolders" : "workbench.result.folders")}</span>
          <b>{folders}</b>
        </div>
        <div className="wb-figure">
          <span className="wb-dim wb-small">{translate("workbench.result.elapsed")}</span>
          <b>{translate("workbench.result.seconds", { seconds: (elapsedMs / 1000).toFixed(1) })}</b>
        </div>
      </div>
      <div className="wb-row wb-small">
        <span>{translate("workbench.result.success", { count: done })}</span>
        <span className="wb-dim">·</span>
        <span>{translate("workbench.result.failed", { count: failed })}</span>
        <span className="wb-grow" />
        <span>{percent}%</span>
      </div>
      <div className={`wb-bar wb-bar-wide ${failed > 0 ? "wb-bar-amber" : "wb-bar-good"}`}>
        <div style={{ width: `${percent}%` }} />
      </div>
    </>
  );
}
