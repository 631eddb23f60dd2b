// The strip under the board: what a pending drop or a drag is about to do,
// the running move with its progress, or the selection and the session's
// moves; it ends with the queue, the undo of the last move and the history.
import { AlertTriangle, ArrowRightLeft, Loader2, MousePointerClick, Square } from "lucide-react";
import { translate } from "../../i18n";
import { formatBytes } from "../../browse/format";
import { badgeCount, barMode, barTone, preflightLine, type FreeTarget, type MoveJob, type MovePlan } from "./model";
import type { PendingDrop } from "./useFreeDestinations";

export type FreeBoardBarProps = {
  pending: PendingDrop | null;
  pendingShort: boolean;
  dragCount: number | null;
  hoverTarget: FreeTarget | null;
  hoverShort: boolean;
  preflight: MovePlan | null;
  preflightLoading: boolean;
  preflightError: string | null;
  activeJob: MoveJob | null;
  pendingCount: number;
  failedCount: number;
  jobCount: number;
  selectionSize: number;
  sessionMoved: number;
  canUndo: boolean;
  undoing: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  onStop: () => void;
  onClearSelection: () => void;
  onToggleQueue: () => void;
  onUndo: () => void;
  onHistory: () => void;
};

export function FreeBoardBar(p: FreeBoardBarProps) {
  const mode = barMode({ pending: !!p.pending, dragging: p.dragCount !== null, running: !!p.activeJob });
  const tone = barTone(mode, { pendingShort: p.pendingShort, hoverShort: p.hoverShort });
  const preflightText = (fallback: string | null, showCount = false) =>
    preflightLine({
      preflight: p.preflight,
      preflightLoading: p.preflightLoading,
      preflightError: p.preflightError,
      showCount,
      fallback,
    });

  let content: React.ReactNode;
  if (mode === "pending" && p.pending) {
    const pd = p.pending;
    const icon = pd.loading ? (
      <Loader2 size={18} className="animate-spin" />
    ) : p.pendingShort ? (
      <AlertTriangle size={18} />
    ) : (
      <ArrowRightLeft size={18} />
    );
    const sub = pd.error
      ? pd.error
      : pd.loading
        ? translate("workbench.free.preflightLoading")
        : preflightLine({ plan: pd.plan, fallback: pd.target.path });
    content = (
      <>
        <span className="free-bar-icon">{icon}</span>
        <div className="free-bar-text">
          <div className="free-bar-title" data-testid="free-bar-title">
            {p.pendingShort
              ? translate("workbench.free.spaceShort")
              : translate("workbench.free.pendingTitle", { count: pd.ids.length, name: pd.target.name })}
          </div>
          <div className={pd.error ? "free-bar-sub is-error" : "free-bar-sub"}>{sub}</div>
        </div>
        <div className="free-bar-actions">
          <button type="button" className="btn btn-ghost btn-sm" onClick={p.onCancel}>
            {translate("workbench.free.pendingCancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary btn-sm"
            disabled={pd.loading || !!pd.error || p.pendingShort}
            onClick={p.onConfirm}
          >
            {translate("workbench.free.pendingConfirm")}
          </button>
        </div>
      </>
    );
  } else if (mode === "drag") {
    content = (
      <>
        <span className="free-bar-icon">
          <MousePointerClick size={18} />
        </span>
        <div className="free-bar-text">
          <div className="free-bar-title" data-testid="free-bar-title">
            {p.hoverTarget
              ? translate("workbench.free.dropOnTarget", { count: p.dragCount ?? 0, name: p.hoverTarget.name })
              : translate("workbench.free.dropHint")}
          </div>
          <div className="free-bar-sub">{p.hoverTarget ? preflightText(p.hoverTarget.path) : preflightText(null)}</div>
        </div>
      </>
    );
  } else if (mode === "running" && p.activeJob) {
    const j = p.activeJob;
    const ratio = j.total > 0 ? Math.min(1, j.done / j.total) : 0;
    content = (
      <>
        <span className="free-bar-icon">
          <Loader2 size={18} className="animate-spin" />
        </span>
        <div className="free-bar-text">
          <div className="free-bar-title" data-testid="free-bar-title">
            {translate("workbench.free.running", { count: j.ids.length, name: j.destination.name })}
          </div>
          <div className="free-bar-progress">
            <div className="free-bar-track">
              <div className="free-bar-fill" style={{ width: `${ratio * 100}%` }} />
            </div>
            <span className="free-bar-sub">
              {j.done} / {j.total}
            </span>
            {j.failed > 0 && <span className="free-bar-sub is-error">{translate("workbench.free.failed", { count: j.failed })}</span>}
            {p.pendingCount > 0 && (
              <span className="free-bar-sub">{translate("workbench.free.queueMore", { count: p.pendingCount })}</span>
            )}
          </div>
        </div>
        <button type="button" className="btn btn-secondary btn-sm" onClick={p.onStop}>
          <Square size={12} />
          {translate("workbench.free.stop")}
        </button>
      </>
    );
  } else if (p.selectionSize > 0) {
    const short = !!p.hoverTarget && p.hoverShort && p.preflight;
    content = (
      <>
        <span className="free-bar-badge" data-testid="free-bar-badge">
          {badgeCount(p.selectionSize)}
        </span>
        <div className="free-bar-text">
          <div className="free-bar-title" data-testid="free-bar-title">
            {p.hoverTarget
              ? translate("workbench.free.moveTo", { name: p.hoverTarget.name })
              : translate("workbench.free.selectedHint", { count: p.selectionSize })}
          </div>
          <div className={short ? "free-bar-sub is-error" : "free-bar-sub"}>
            {short && p.preflight
              ? `${translate("workbench.free.spaceShort")} · ${translate("workbench.free.spaceShortDetail", {
                  need: formatBytes(p.preflight.summary.bytesNeeded),
                  free: formatBytes(p.preflight.summary.freeBytes ?? 0),
                })}`
              : p.hoverTarget
                ? preflightText(p.hoverTarget.path, true)
                : translate("workbench.free.kbHint")}
          </div>
        </div>
        <button type="button" className="btn btn-ghost btn-sm" onClick={p.onClearSelection}>
          {translate("workbench.free.clearSelection")}
        </button>
      </>
    );
  } else {
    content = (
      <>
        <div className="free-bar-text">
          <div className="free-bar-hint" data-testid="free-bar-title">
            {translate("workbench.free.idleHint")}
          </div>
        </div>
        {p.sessionMoved > 0 && (
          <button type="button" className="btn btn-ghost btn-sm" onClick={p.onToggleQueue}>
            {translate("workbench.free.sessionSummary", { count: p.sessionMoved })}
            {p.failedCount > 0 && ` · ${translate("workbench.free.failed", { count: p.failedCount })}`}
          </button>
        )}
      </>
    );
  }

  const tail = mode !== "pending" && mode !== "drag";
  return (
    <footer className={`free-bar tone-${tone}`} data-testid="free-bar" data-mode={mode}>
      {content}
      {tail && (
        <div className="free-bar-tail">
          {p.jobCount > 0 && (
            <button type="button" className="btn btn-ghost btn-sm" onClick={p.onToggleQueue}>
              {translate("workbench.free.queue")}
              {p.pendingCount > 0 && <span className="free-bar-count">{p.pendingCount}</span>}
            </button>
          )}
          <button type="button" className="btn btn-secondary btn-sm" disabled={!p.canUndo || p.undoing} onClick={p.onUndo}>
            {p.undoing && <Loader2 size={12} className="animate-spin" />}
            {translate("workbench.free.undoLast")}
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={p.onHistory}>
            {translate("workbench.free.history")}
          </button>
        </div>
      )}
    </footer>
  );
}
