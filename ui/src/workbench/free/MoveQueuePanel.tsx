// The list of this visit's drops above the bar, newest first, with a retry for
// each failed one.
import { AlertTriangle, Check, Loader2, X } from "lucide-react";
import { translate } from "../../i18n";
import type { MoveJob } from "./model";

export type MoveQueuePanelProps = {
  jobs: MoveJob[];
  pendingCount: number;
  failedCount: number;
  onRetry: (id: string) => void;
  onRetryAll: () => void;
  onCollapse: () => void;
};

function StatusIcon({ job }: { job: MoveJob }) {
  switch (job.status) {
    case "running":
      return <Loader2 size={13} className="animate-spin" />;
    case "failed":
      return <X size={13} className="is-error" />;
    case "cancelled":
      return <AlertTriangle size={13} className="is-warning" />;
    case "done":
      return <Check size={13} className="is-success" />;
    default:
      return <span className="free-queue-dot" />;
  }
}

export function MoveQueuePanel(p: MoveQueuePanelProps) {
  const rows = [...p.jobs].reverse();
  return (
    <section className="free-queue" data-testid="free-queue">
      <header className="free-queue-head">
        <span className="free-queue-title">{translate("workbench.free.queue")}</span>
        <span className="free-queue-state">
          {p.pendingCount > 0
            ? translate("workbench.free.queueMore", { count: p.pendingCount })
            : translate("workbench.free.queueEmpty")}
        </span>
        <span className="free-queue-spacer" />
        {p.failedCount > 0 && (
          <button type="button" className="btn btn-ghost btn-xs" onClick={p.onRetryAll}>
            {translate("workbench.free.retryAll")}
          </button>
        )}
        <button type="button" className="btn btn-ghost btn-xs" onClick={p.onCollapse}>
          {translate("workbench.free.queueCollapse")}
        </button>
      </header>
      <div className="free-queue-list">
        {rows.length === 0 ? (
          <div className="free-queue-empty">{translate("workbench.free.recentEmpty")}</div>
        ) : (
          rows.map((j) => (
            <div key={j.id} className={`free-queue-row is-${j.status}`} data-status={j.status} title={j.error ?? undefined}>
              <StatusIcon job={j} />
              <span className="free-queue-what">
                {translate("workbench.free.assets", { count: j.ids.length })} → {j.destination.name}
              </span>
              {j.status === "failed" ? (
                <button type="button" className="btn btn-ghost btn-xs" onClick={() => p.onRetry(j.id)}>
                  {translate("workbench.free.retry")}
                </button>
              ) : j.total > 0 && j.status !== "queued" ? (
                <span className="free-queue-count">
                  {j.done}/{j.total}
                </span>
              ) : (
                <span className="free-queue-count">{translate("workbench.free.queued")}</span>
              )}
            </div>
          ))
        )}
      </div>
    </section>
  );
}
