// The last look before the Trash: what goes, what stays, and what cannot go.
// Nothing moves unless every listed photo can go; the blocked ones can be
// dropped from the request first.
import { AlertTriangle, ArrowLeft, Info, Loader2, Trash2 } from "lucide-react";
import { formatBytes } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { translate } from "../i18n";
import type { TrashGroup } from "./decisions";
import { kindLabel, resolutionText } from "./GroupCard";
import type { TrashPreview } from "./types";

const BLOCKED_SHOWN = 8;

export type DuplicateConfirmProps = {
  groups: TrashGroup[];
  preview: TrashPreview;
  /** Groups left alone, those past a cut list too. */
  untouched: number;
  /** Groups a cut list leaves out, and how many it holds. */
  unlisted: number;
  listLimit: number;
  busy: boolean;
  onCancel: () => void;
  onDropBlocked: () => void;
  onConfirm: () => void;
};

function Row({ asset, guarded }: { asset: AssetSummary; guarded?: boolean }) {
  const line = [resolutionText(asset), formatBytes(asset.size ?? 0), asset.path].join(" · ");
  return (
    <li className="dd-confirm-row" data-testid="dedupe-confirm-row" data-id={asset.id}>
      <div className="dd-confirm-name">
        <span title={asset.path}>{asset.filename}</span>
        {asset.hasLiveMotion && <span className="dd-chip">{translate("duplicates.confirm.motion")}</span>}
        {guarded && <span className="dd-chip dd-chip-protected">{translate("duplicates.protected")}</span>}
      </div>
      {/* A long path is cut at the column's edge; the tooltip holds the line. */}
      <div className="dd-confirm-line" title={line}>
        {line}
      </div>
    </li>
  );
}

export function DuplicateConfirm({ groups, preview, untouched, unlisted, listLimit, busy, onCancel, onDropBlocked, onConfirm }: DuplicateConfirmProps) {
  const blocked = preview.blocked ?? [];
  const blockedIds = new Set(blocked.map((b) => b.assetId));
  const droppable = preview.assetIds.filter((id) => !blockedIds.has(id)).length;
  const canConfirm = !busy && blocked.length === 0 && preview.items.length > 0;

  return (
    <div className="dd-confirm" data-testid="dedupe-confirm">
      <header className="dd-confirm-head">
        <button type="button" className="dd-icon-button" aria-label={translate("duplicates.confirm.back")} onClick={onCancel}>
          <ArrowLeft size={16} />
        </button>
        <div>
          <h2>{translate("duplicates.confirm.title")}</h2>
          <p>{translate("duplicates.confirm.subtitle")}</p>
        </div>
      </header>
      <div className="dd-confirm-body">
        <p className="dd-confirm-summary" data-testid="dedupe-confirm-summary">
          {/* The motion files are named only when some Live Photo goes with its movie. */}
          {translate(preview.items.some((i) => i.role === "motion") ? "duplicates.confirm.summary" : "duplicates.confirm.summaryPlain", {
            count: preview.assetIds.length,
            files: preview.items.length,
            size: formatBytes(preview.totalBytes),
          })}
        </p>
        <p className="dd-confirm-scope">
          <span>{translate("duplicates.confirm.groupsCount", { count: groups.length })}</span>
          {" · "}
          <span data-testid="dedupe-confirm-scope">{translate("duplicates.confirm.scope", { groups: groups.length, untouched })}</span>
        </p>
        {unlisted > 0 && (
          <p className="dd-cut" role="note" data-testid="dedupe-confirm-unlisted">
            <Info size={14} aria-hidden />
            <span>{translate("duplicates.confirm.unlisted", { count: unlisted, limit: listLimit })}</span>
          </p>
        )}
        <p className="dd-confirm-warning">
          <AlertTriangle size={14} aria-hidden /> {translate("duplicates.confirm.warning")}
        </p>
        {blocked.length > 0 && (
          <div className="dd-confirm-blocked" data-testid="dedupe-confirm-blocked">
            <div>{translate("duplicates.confirm.blocked", { count: blocked.length })}</div>
            <ul>
              {blocked.slice(0, BLOCKED_SHOWN).map((b) => (
                <li key={b.assetId}>{`${b.filename} · ${b.reason}`}</li>
              ))}
            </ul>
            {droppable > 0 && (
              <button type="button" className="dd-button" onClick={onDropBlocked} disabled={busy}>
                {translate("duplicates.confirm.dropBlocked", { count: droppable })}
              </button>
            )}
          </div>
        )}
        {groups.map(({ group, keep, trash, protected: guarded }) => {
          const byId = new Map(group.assets.map((a) => [a.id, a]));
          const title = [
            kindLabel(group),
            ...(group.kind === "similar" ? [translate("duplicates.distance", { distance: group.distance })] : []),
            translate("duplicates.count", { count: group.assets.length }),
          ].join(" · ");
          const bytes = trash.reduce((sum, id) => sum + (byId.get(id)?.size ?? 0), 0);
          const rows = (ids: number[], isGuarded = false) =>
            ids.map((id) => byId.get(id)).filter((a): a is AssetSummary => !!a).map((a) => <Row key={a.id} asset={a} guarded={isGuarded} />);
          return (
            <section key={group.key} className="dd-confirm-group">
              <div className="dd-confirm-group-title">
                <span>{title}</span>
                <span>{translate("duplicates.reclaimable", { size: formatBytes(bytes) })}</span>
              </div>
              <div className="dd-confirm-columns">
                <div>
                  <h3>{translate("duplicates.confirm.keepColumn")}</h3>
                  <ul>
                    {rows(keep)}
                    {rows(guarded, true)}
                  </ul>
                </div>
                <div>
                  <h3>{translate("duplicates.confirm.trashColumn")}</h3>
                  <ul>{rows(trash)}</ul>
                </div>
              </div>
            </section>
          );
        })}
      </div>
      <footer className="dd-confirm-foot">
        <button type="button" className="dd-button" onClick={onCancel}>
          {translate("duplicates.confirm.cancel")}
        </button>
        <button
          type="button"
          className="dd-button dd-button-danger"
          onClick={onConfirm}
          disabled={!canConfirm}
          data-testid="dedupe-confirm-action"
        >
          {busy ? <Loader2 size={14} className="dd-spin" aria-hidden /> : <Trash2 size={14} aria-hidden />}
          {translate(busy ? "duplicates.confirm.working" : "duplicates.confirm.action")}
        </button>
      </footer>
    </div>
  );
}
