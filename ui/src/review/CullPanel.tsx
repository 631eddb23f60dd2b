// The review controls under the viewer's stage, and the screen that ends a range.
import { AlertTriangle, Check, CircleCheck, CircleQuestionMark, Eraser, Trash, Undo2, X, type LucideIcon } from "lucide-react";
import { translate } from "../i18n";
import { formatBytes } from "../browse/format";
import { markedBytes, markedCount, type CullState, type CullStats, type Verdict } from "./cull";
import type { MarkPulse } from "./useMarkPulse";
import "./review.css";

export type CullKeys = { keep: string; maybe: string; reject: string; clear: string; undo: string; finish: string };

const VERDICT_BUTTONS: { state: Verdict; icon: LucideIcon }[] = [
  { state: "keep", icon: Check },
  { state: "maybe", icon: CircleQuestionMark },
  { state: "reject", icon: Trash },
];

const titled = (label: string, key: string) => `${label} (${key})`;

export function CullPanel({
  counts,
  current,
  isVideo,
  keys,
  canUndo,
  failure,
  flash,
  onMark,
  onClear,
  onUndo,
  onFinish,
  onRetry,
  onDismissFailure,
}: {
  counts: CullStats | null;
  current: CullState;
  isVideo: boolean;
  keys: CullKeys;
  canUndo: boolean;
  failure: unknown;
  flash: MarkPulse | null;
  onMark: (state: Verdict) => void;
  onClear: () => void;
  onUndo: () => void;
  onFinish: () => void;
  onRetry: () => void;
  onDismissFailure: () => void;
}) {
  return (
    <div className="cull-panel" data-testid="cull-panel">
      <div className="cull-panel-row">
        {VERDICT_BUTTONS.map(({ state, icon: Icon }) => {
          const label = translate(`cull.${state}`);
          return (
            <button
              key={state}
              type="button"
              className={`cull-verdict cull-tone-${state}`}
              aria-pressed={current === state}
              title={titled(label, keys[state])}
              data-testid={`cull-${state}`}
              onClick={() => onMark(state)}
            >
              <Icon size={14} strokeWidth={state === "maybe" ? 2 : 2.5} />
              {label}
              <span className="cull-key">{keys[state]}</span>
              {flash && flash.state === state && <span key={flash.token} className="cull-verdict-flash cull-flash" />}
            </button>
          );
        })}
        {current !== "unreviewed" && (
          <button
            type="button"
            className="cull-verdict"
            title={titled(translate("cull.clear"), keys.clear)}
            data-testid="cull-clear"
            onClick={onClear}
          >
            <Eraser size={14} />
            {translate("cull.clear")}
            <span className="cull-key">{keys.clear}</span>
          </button>
        )}
        <span className="cull-panel-spacer" />
        {counts && (
          <span className="tabular-nums" data-testid="cull-marked">
            {translate("cull.marked", { count: markedCount(counts), size: formatBytes(markedBytes(counts)) })}
          </span>
        )}
      </div>
      <div className="cull-panel-row">
        <span>
          {translate("cull.hint", { keep: keys.keep, maybe: keys.maybe, reject: keys.reject, clear: keys.clear })}
        </span>
        <span className="cull-panel-spacer" />
        {isVideo && <span>{translate("cull.videoHint")}</span>}
        <button type="button" className="btn btn-ghost btn-xs" disabled={!canUndo} onClick={onUndo} data-testid="cull-undo">
          <Undo2 size={13} />
          <span className="cull-key">{keys.undo}</span>
          {translate("cull.undo")}
        </button>
        <button type="button" className="btn btn-secondary btn-xs" onClick={onFinish} data-testid="cull-finish">
          <span className="cull-key">{keys.finish}</span>
          {translate("cull.finish")}
        </button>
      </div>
      {failure !== null && failure !== undefined && (
        <div className="cull-failure" role="alert" data-testid="cull-failure">
          <AlertTriangle size={14} />
          <span>{translate("cull.markFailed")}</span>
          <span className="cull-panel-spacer" />
          <button type="button" className="btn btn-secondary btn-xs" onClick={onRetry} data-testid="cull-retry">
            {translate("cull.retry")}
          </button>
          <button
            type="button"
            className="btn btn-ghost btn-xs"
            aria-label={translate("viewer.close")}
            title={translate("viewer.close")}
            onClick={onDismissFailure}
          >
            <X size={13} />
          </button>
        </div>
      )}
    </div>
  );
}

export function CullCompleteOverlay({
  counts,
  onOpenReject,
  onOpenMaybe,
  onExit,
}: {
  counts: CullStats;
  onOpenReject: () => void;
  onOpenMaybe: () => void;
  onExit: () => void;
}) {
  return (
    <div className="cull-complete" data-testid="cull-complete">
      <div className="cull-complete-card">
        <CircleCheck size={40} className="cull-complete-icon" />
        <div className="cull-complete-title">{translate("cull.resultTitle", { count: counts.total })}</div>
        <div className="cull-complete-tiles">
          <div className="cull-complete-tile cull-tone-reject">
            <span className="cull-complete-tile-label">
              <X size={12} />
              {translate("cull.reject")}
            </span>
            <span className="cull-complete-tile-value">
              {translate("cull.resultRejectValue", { count: counts.reject, size: formatBytes(counts.rejectBytes) })}
            </span>
          </div>
          <div className="cull-complete-tile cull-tone-maybe">
            <span className="cull-complete-tile-label">
              <CircleQuestionMark size={12} />
              {translate("cull.maybe")}
            </span>
            <span className="cull-complete-tile-value">{translate("cull.resultMaybeValue", { count: counts.maybe })}</span>
          </div>
        </div>
        <div className="cull-complete-actions">
          <button type="button" className="btn btn-primary" disabled={counts.reject === 0} onClick={onOpenReject}>
            {translate("cull.resultReject", { count: counts.reject })}
          </button>
          {counts.maybe > 0 && (
            <button type="button" className="btn btn-secondary" onClick={onOpenMaybe}>
              {translate("cull.resultMaybe", { count: counts.maybe })}
            </button>
          )}
          <button type="button" className="btn btn-ghost" onClick={onExit}>
            {translate("cull.resultBack")}
          </button>
        </div>
      </div>
    </div>
  );
}
