// The workbench's header: back, the title with the session's count, the modes,
// the history and a new session.
import { ArrowLeft, History, Loader2, Plus, X } from "lucide-react";
import { translate } from "../i18n";
import type { WorkbenchMode } from "./types";

const MODES: { mode: WorkbenchMode; key: string }[] = [
  { mode: "rule", key: "workbench.mode.rule" },
  { mode: "rename", key: "workbench.mode.rename" },
  { mode: "dedupe", key: "workbench.mode.dedupe" },
  { mode: "free", key: "workbench.mode.free" },
];

export type WorkbenchHeaderProps = {
  fullscreen: boolean;
  mode: WorkbenchMode;
  headerCount: number | null | undefined;
  sourceCount: number;
  executing: boolean;
  adding: boolean;
  historyOpen: boolean;
  onClose: () => void;
  onMode: (mode: WorkbenchMode) => void;
  onToggleHistory: () => void;
  onNewSession: () => void;
};

export function WorkbenchHeader({
  fullscreen,
  mode,
  headerCount,
  sourceCount,
  executing,
  adding,
  historyOpen,
  onClose,
  onMode,
  onToggleHistory,
  onNewSession,
}: WorkbenchHeaderProps) {
  const meta = translate("workbench.headerMeta", { count: headerCount ?? 0, sources: sourceCount });
  return (
    <header className="wb-header" data-drag-region="deep" style={{ paddingLeft: (fullscreen ? 12 : 78) - 10 }}>
      <button type="button" className="btn btn-ghost btn-sm" onClick={onClose} data-testid="workbench-back">
        <ArrowLeft size={14} />
        {translate("workbench.back")}
      </button>
      <div className="wb-title">
        <span className="wb-title-text">{translate("workbench.title")}</span>
        <span className="wb-dim wb-small wb-title-meta" title={meta} data-testid="workbench-meta">
          {meta}
        </span>
      </div>
      <div className="wb-modes" role="tablist">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            role="tab"
            aria-selected={mode === m.mode}
            className={`wb-mode${mode === m.mode ? " wb-mode-on" : ""}`}
            disabled={executing}
            onClick={() => onMode(m.mode)}
            data-testid={`mode-${m.mode}`}
          >
            {translate(m.key)}
          </button>
        ))}
      </div>
      <div className="wb-header-end">
        {adding && <Loader2 size={14} className="animate-spin" />}
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          aria-expanded={historyOpen}
          onClick={onToggleHistory}
          data-testid="history-toggle"
        >
          <History size={14} />
          {translate("workbench.history.open")}
        </button>
        <button type="button" className="btn btn-secondary btn-sm" disabled={executing} onClick={onNewSession}>
          <Plus size={14} />
          {translate("workbench.newSession")}
        </button>
      </div>
    </header>
  );
}

/** The last failure or notice of the workbench, until closed. */
export function WorkbenchBanner({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div className="wb-banner" role="alert" data-testid="workbench-banner">
      <span className="wb-grow">{text}</span>
      <button type="button" className="icon-button" aria-label={translate("workbench.close")} onClick={onClose}>
        <X size={13} />
      </button>
    </div>
  );
}
