// The parts of the duplicates panel: its head with the analysis, the filters,
// the empty list and the tray of decisions.
import { Info, Loader2, Search, Trash2, Undo2 } from "lucide-react";
import { formatBytes } from "../browse/format";
import { numberFormat, translate } from "../i18n";
import { SelectMenu } from "../ui/controls";
import type { DuplicateSort, DuplicateTab, ReviewCounts, TrashSummary } from "./decisions";
import type { DedupeProgress, DedupeStatus, DuplicateReport, TrashBatchSummary } from "./types";

const TABS: DuplicateTab[] = ["all", "exact", "similar", "ignored"];

export type DedupeHeadProps = {
  report: DuplicateReport | null;
  status: DedupeStatus | null;
  progress: DedupeProgress | null;
  analyzing: boolean;
  busy: boolean;
  counts: ReviewCounts;
  scopeCount: number;
  onAnalyze: () => void;
  onCancel: () => void;
};

/** The title, what was found, the analysis button and its progress. */
export function DedupeHead({ report, status, progress, analyzing, busy, counts, scopeCount, onAnalyze, onCancel }: DedupeHeadProps) {
  const eligible = status?.eligible ?? report?.eligible ?? 0;
  const hashed = status?.hashed ?? report?.hashed ?? 0;
  const percent = eligible > 0 ? Math.min(100, Math.round((hashed / eligible) * 100)) : 0;
  const analyzed = !!report?.analyzed && (report?.hashed ?? 0) > 0;
  return (
    <>
      <header className="dd-head">
        <h2>{translate("workbench.dedupe.title")}</h2>
        <span className="dd-head-count" data-testid="dedupe-head-count">
          {numberFormat().format(counts.duplicates)}
        </span>
        <span className="dd-muted" data-testid="dedupe-read">
          {report
            ? translate("workbench.dedupe.read", { groups: counts.groups, size: formatBytes(counts.bytes) })
            : translate("workbench.dedupe.readEmpty")}
        </span>
        <span className="dd-spacer" />
        {analyzing ? (
          <button type="button" className="dd-button" onClick={onCancel}>
            {translate("duplicates.cancel")}
          </button>
        ) : (
          <button
            type="button"
            className="dd-button dd-button-primary"
            disabled={busy}
            title={translate("duplicates.analyzingHint")}
            onClick={onAnalyze}
            data-testid="dedupe-analyze"
          >
            {translate(analyzed ? "duplicates.reanalyze" : "duplicates.analyze")}
          </button>
        )}
      </header>
      <div className="dd-progress">
        <div className={`dd-bar${analyzing ? " dd-bar-running" : ""}`}>
          <div style={{ width: `${percent}%` }} />
        </div>
        <span className="dd-muted" data-testid="dedupe-progress">
          {analyzing
            ? progress
              ? `${progress.hashed} / ${progress.total}`
              : translate("duplicates.starting")
            : status
              ? translate("duplicates.coverage", { hashed, eligible })
              : translate("common.loading")}
        </span>
        <span className="dd-muted" title={scopeCount > 0 ? translate("workbench.dedupe.scopeHint") : undefined}>
          {scopeCount > 0
            ? translate("workbench.dedupe.scopeSources", { count: scopeCount })
            : translate("workbench.dedupe.scopeLibrary")}
        </span>
      </div>
    </>
  );
}

export type DedupeFiltersProps = {
  tab: DuplicateTab;
  counts: Record<DuplicateTab, number>;
  search: string;
  sort: DuplicateSort;
  onTab: (tab: DuplicateTab) => void;
  onSearch: (search: string) => void;
  onSort: (sort: DuplicateSort) => void;
};

export function DedupeFilters({ tab, counts, search, sort, onTab, onSearch, onSort }: DedupeFiltersProps) {
  return (
    <div className="dd-filters">
      <div className="dd-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className="dd-tab"
            onClick={() => onTab(t)}
            data-testid={`dedupe-tab-${t}`}
          >
            {translate(`duplicates.tab.${t}`)} <span className="dd-tab-count">{counts[t]}</span>
          </button>
        ))}
      </div>
      <label className="dd-search">
        <Search size={14} aria-hidden />
        <input
          type="search"
          value={search}
          placeholder={translate("duplicates.searchPlaceholder")}
          aria-label={translate("duplicates.searchPlaceholder")}
          onChange={(e) => onSearch(e.target.value)}
        />
      </label>
      <SelectMenu<DuplicateSort>
        value={sort}
        label={translate("duplicates.sort")}
        onChange={onSort}
        variant="pill"
        options={(["space", "count", "recent"] as const).map((value) => ({
          value,
          label: translate(`duplicates.sort.${value}`),
        }))}
      />
    </div>
  );
}

/**
 * Above the cards of a cut list: how many of the tab's groups are listed, that
 * the list holds only those that free the most space, and that the rest come
 * once those are cleaned up (the review reloads after a Trash).
 */
export function DedupeCut({ counts, tab, limit }: { counts: ReviewCounts; tab: DuplicateTab; limit: number }) {
  return (
    <p className="dd-cut" role="note" data-testid="dedupe-cut">
      <Info size={14} aria-hidden />
      <span>
        {counts.totals
          ? translate("duplicates.cut", { listed: counts.listed[tab], total: counts.tabs[tab], limit })
          : translate("duplicates.truncated")}
      </span>
    </p>
  );
}

export type DedupeEmptyProps = {
  eligible: number;
  tab: DuplicateTab;
  report: DuplicateReport | null;
  analyzing: boolean;
  progress: DedupeProgress | null;
  status: DedupeStatus | null;
  onAnalyze: () => void;
};

/** Why the list is empty: the fingerprints being computed (and how far), never
 * computed, or computed without finding any; the analysis where none ran yet. */
export function DedupeEmpty({ eligible, tab, report, analyzing, progress, status, onAnalyze }: DedupeEmptyProps) {
  const message =
    eligible === 0
      ? "duplicates.scanFirst"
      : tab === "ignored"
        ? "duplicates.noIgnored"
        : analyzing
          ? "duplicates.emptyAnalyzing"
          : report?.analyzed
            ? "duplicates.empty"
            : "duplicates.emptyPending";
  // The run's own count once it reports, else the library's as the status gives it.
  const done = progress ? { hashed: progress.hashed, total: progress.total } : { hashed: status?.hashed ?? 0, total: eligible };
  const settled = !analyzing && eligible > 0;
  return (
    <div className="dd-empty" data-testid="dedupe-empty">
      <p>
        {message === "duplicates.emptyAnalyzing" && <Loader2 size={14} className="dd-working" aria-hidden />}
        <span data-testid="dedupe-empty-text">{translate(message, done)}</span>
      </p>
      {settled && report?.analyzed && <p className="dd-muted">{translate("duplicates.emptyHint")}</p>}
      {settled && !report?.analyzed && (
        <button type="button" className="dd-button dd-button-primary" onClick={onAnalyze}>
          {translate("duplicates.analyze")}
        </button>
      )}
    </div>
  );
}

export type DedupeTrayProps = {
  summary: TrashSummary;
  /** Groups not ignored, those past a cut list too. */
  totalGroups: number;
  batch: TrashBatchSummary | null;
  pendingCount: number;
  analyzing: boolean;
  busy: boolean;
  undoing: number | null;
  /** How far a running undo is. */
  undoProgress?: { done: number; total: number } | null;
  onUndo: () => void;
  onSuggestRest: () => void;
  onClearAll: () => void;
  onTrash: () => void;
};

/** The decisions so far, the undo of the last batch and the move to the Trash. */
export function DedupeTray({ summary, totalGroups, batch, pendingCount, analyzing, busy, undoing, undoProgress, onUndo, onSuggestRest, onClearAll, onTrash }: DedupeTrayProps) {
  return (
    <footer className="dd-tray" data-testid="dedupe-tray">
      <span className="dd-tray-progress">
        {translate("duplicates.progress", { decided: summary.decidedGroups, total: totalGroups })}
      </span>
      <span className="dd-tray-scope" data-testid="dedupe-tray-scope">
        {summary.count === 0
          ? translate("duplicates.trayEmpty")
          : translate("duplicates.scope.delete", {
              groups: summary.trashGroups,
              count: summary.count,
              size: formatBytes(summary.bytes),
            })}
      </span>
      <span className="dd-spacer" />
      {batch && (
        <button
          type="button"
          className="dd-button"
          disabled={analyzing || undoing !== null}
          title={[batch.note, translate("duplicates.ghost", { count: batch.assets, size: formatBytes(batch.bytes) })]
            .filter(Boolean)
            .join("\n")}
          onClick={onUndo}
          data-testid="dedupe-undo"
        >
          {undoing !== null ? <Loader2 size={14} className="dd-spin" aria-hidden /> : <Undo2 size={14} aria-hidden />}
          {translate("duplicates.undoTrash")}
          {undoing !== null && undoProgress && undoProgress.total > 0 && (
            <span className="dd-undo-count" data-testid="dedupe-undo-progress">
              {numberFormat().format(undoProgress.done)} / {numberFormat().format(undoProgress.total)}
            </span>
          )}
        </button>
      )}
      <button
        type="button"
        className="dd-button"
        disabled={analyzing || pendingCount === 0}
        title={translate("duplicates.suggestAllHint")}
        onClick={onSuggestRest}
        data-testid="dedupe-suggest"
      >
        {pendingCount > 0
          ? translate("duplicates.suggestPending", { count: pendingCount })
          : translate("duplicates.suggestDone")}
      </button>
      <button
        type="button"
        className="dd-button"
        disabled={summary.decidedGroups === 0}
        onClick={onClearAll}
      >
        {translate("duplicates.clearAll")}
      </button>
      {/* The move and its hint stay together, at the right also on a line of their own. */}
      <span className="dd-tray-go">
        <span className="dd-muted dd-tray-hint">{translate("duplicates.trashHintShort")}</span>
        <button
          type="button"
          className="dd-button dd-button-danger"
          disabled={summary.count === 0 || busy || analyzing}
          onClick={onTrash}
          data-testid="dedupe-trash"
        >
          {busy ? <Loader2 size={14} className="dd-spin" aria-hidden /> : <Trash2 size={14} aria-hidden />}
          {translate("duplicates.trashTray")}
        </button>
      </span>
    </footer>
  );
}
