// The organize history of the workbench: recent plans grouped by session, with
// the undo of one plan and of a whole session.
import { ArrowRightLeft, Copy, History, Loader2, PencilLine, Undo2 } from "lucide-react";
import { formatBytes } from "../browse/format";
import { listText, numberFormat, translate } from "../i18n";
import { lastPathSegment } from "./sources";
import type { RecentPlan } from "./types";
import type { UndoProgress } from "./useWorkbenchState";

export type HistoryGroup = {
  key: string;
  sessionId: string | null;
  rows: RecentPlan[];
  latest: number;
  photos: number;
  undoable: boolean;
};

/** Rows of one session together, in the order of the list; a row without a
 * session stands alone. */
export function groupHistory(rows: readonly RecentPlan[]): HistoryGroup[] {
  const groups: HistoryGroup[] = [];
  const byKey = new Map<string, HistoryGroup>();
  for (const row of rows) {
    const key = row.sessionId ? `session:${row.sessionId}` : `plan:${row.id}`;
    let group = byKey.get(key);
    if (!group) {
      group = { key, sessionId: row.sessionId || null, rows: [], latest: row.createdAt, photos: 0, undoable: false };
      byKey.set(key, group);
      groups.push(group);
    }
    group.rows.push(row);
    group.latest = Math.max(group.latest, row.createdAt);
    group.photos += row.count ?? 0;
    if (row.status === "executed") group.undoable = true;
  }
  return groups;
}

const pad = (n: number) => String(n).padStart(2, "0");
/** Local date and time, 24-hour; times are stored in seconds. */
export function formatHistoryTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function KindIcon({ kind }: { kind: string }) {
  if (kind === "copy") return <Copy size={13} />;
  if (kind === "rename") return <PencilLine size={13} />;
  return <ArrowRightLeft size={13} />;
}

export type WorkbenchHistoryProps = {
  rows: RecentPlan[];
  currentSessionId: string;
  /** The plan or session being undone (`plan:<id>` / `session:<id>`), or null. */
  undoing: string | null;
  /** How far that undo is. */
  undoProgress?: UndoProgress | null;
  onUndoPlan: (planId: number) => void;
  onUndoSession: (sessionId: string) => void;
  onClose: () => void;
};

export function WorkbenchHistory({ rows, currentSessionId, undoing, undoProgress, onUndoPlan, onUndoSession, onClose }: WorkbenchHistoryProps) {
  const groups = groupHistory(rows);
  // The count of a running undo, after its button's words.
  const counted = undoProgress && undoProgress.total > 0 && (
    <span className="wb-undo-count" data-testid="history-undo-progress">
      {numberFormat().format(undoProgress.done)} / {numberFormat().format(undoProgress.total)}
    </span>
  );
  const row = (r: RecentPlan, indented: boolean) => {
    const undone = r.status === "undone";
    const label = translate(
      r.kind === "copy" ? "workbench.history.copy" : r.kind === "rename" ? "workbench.history.rename" : "workbench.history.move",
      { count: r.count ?? 0 },
    );
    // A rename writes into no destination (its root is empty): "—".
    const destinations = (r.destinations ?? []).filter((d) => d !== "");
    const spinning = undoing === `plan:${r.id}`;
    return (
      <li key={r.id} className={`wb-history-row${indented ? " wb-indented" : ""}`} data-testid="history-row" data-plan-id={r.id}>
        <span className="wb-history-icon">
          <KindIcon kind={r.kind} />
        </span>
        <div className="wb-history-main">
          <div className="wb-history-line">
            <span className={undone ? "wb-struck" : undefined}>{label}</span>
            <span className="wb-dim">{formatBytes(r.bytes ?? 0)}</span>
          </div>
          <div className="wb-history-sub" title={destinations.join("\n")}>
            {destinations.length > 0 ? (
              <>
                → <span>{listText(destinations.map(lastPathSegment))}</span>
              </>
            ) : (
              "—"
            )}
          </div>
          <div className={r.error ? "wb-history-error" : "wb-history-sub"}>
            {r.error || translate("workbench.history.time", { time: formatHistoryTime(r.createdAt) })}
          </div>
        </div>
        <button
          type="button"
          className="btn btn-ghost btn-xs"
          disabled={undone || r.status !== "executed" || undoing !== null}
          onClick={() => onUndoPlan(r.id)}
          data-testid="history-undo"
        >
          {spinning ? <Loader2 size={12} className="animate-spin" /> : <Undo2 size={12} />}
          {undone ? translate("workbench.history.undone") : translate("workbench.history.undo")}
          {spinning && counted}
        </button>
      </li>
    );
  };
  return (
    <aside className="wb-panel wb-history" data-testid="workbench-history">
      <div className="wb-panel-head">
        <History size={14} />
        <span className="wb-panel-title">{translate("workbench.history.title")}</span>
        <span className="wb-count">{rows.length}</span>
        <span className="wb-grow" />
        <button type="button" className="btn btn-ghost btn-xs" onClick={onClose}>
          {translate("workbench.history.clear")}
        </button>
      </div>
      <div className="wb-panel-body">
        {rows.length === 0 ? (
          <div className="wb-empty-note">
            <div>{translate("workbench.history.empty")}</div>
            <div className="wb-dim">{translate("workbench.history.emptyHint")}</div>
          </div>
        ) : (
          <ul className="wb-history-list">
            {groups.map((g) =>
              g.sessionId ? (
                <li key={g.key} className="wb-history-group" data-testid="history-session">
                  <div className="wb-history-group-head">
                    <span className="wb-history-time">{formatHistoryTime(g.latest)}</span>
                    {g.sessionId === currentSessionId && <span className="wb-badge">{translate("workbench.history.current")}</span>}
                    <span className="wb-dim">
                      {translate("workbench.history.session", { plans: g.rows.length, photos: g.photos })}
                    </span>
                    <span className="wb-grow" />
                    <button
                      type="button"
                      className="btn btn-ghost btn-xs"
                      disabled={!g.undoable || undoing !== null}
                      onClick={() => onUndoSession(g.sessionId as string)}
                      data-testid="history-undo-session"
                    >
                      {undoing === `session:${g.sessionId}` && <Loader2 size={12} className="animate-spin" />}
                      {g.undoable ? translate("workbench.history.undoSession") : translate("workbench.history.undone")}
                      {undoing === `session:${g.sessionId}` && counted}
                    </button>
                  </div>
                  <ul>{g.rows.map((r) => row(r, true))}</ul>
                </li>
              ) : (
                row(g.rows[0], false)
              ),
            )}
          </ul>
        )}
        <p className="wb-note">{translate("workbench.history.undoUnavailable")}</p>
      </div>
    </aside>
  );
}
