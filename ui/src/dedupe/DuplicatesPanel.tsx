// The workbench's duplicates mode: the groups the fingerprints found, what the
// user keeps of each, and one confirmed move of everything else to the Trash,
// which the tray can undo. Decisions stay in memory until that confirmation.
import { Loader2, Search, Trash2, Undo2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { formatBytes } from "../browse/format";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { toIpcError } from "../ipc/client";
import { findShortcutInGroup, formatShortcut, useShortcutMap } from "../shortcuts/shortcuts";
import { SelectMenu } from "../ui/controls";
import { isAnyModalOpen, registerModal } from "../ui/modalStack";
import {
  TRASH_LIMIT,
  groupState,
  keepAlso,
  keepOnly,
  pendingGroups,
  pruneDecisions,
  scopeGroups,
  suggestedKeeper,
  suggestRest,
  tabCounts,
  trashGroups,
  trashRequest,
  trashSummary,
  undoableBatch,
  visibleGroups,
  type DuplicateDecisions,
  type DuplicateSort,
  type DuplicateTab,
} from "./decisions";
import { DuplicateCompare, pressableTarget, typingTarget, type CompareSide } from "./DuplicateCompare";
import { DuplicateConfirm } from "./DuplicateConfirm";
import { GroupCard } from "./GroupCard";
import type {
  CompareMode,
  DedupeProgress,
  DedupeStatus,
  DuplicateReport,
  TrashBatchSummary,
  TrashOutcome,
  TrashPreview,
  TrashUndoOutcome,
} from "./types";
import "./dedupe.css";

export type DuplicatesPanelProps = {
  /** Folder paths that bound the panel; none for the whole library. */
  scopePrefixes?: readonly string[] | null;
  /** After a Trash or an undo, so the workbench reloads. */
  onChanged?: () => void;
  /** Whether the confirmation or the comparison is open. */
  onConfirmOpenChange?: (open: boolean) => void;
  /** Rises after library changes elsewhere; the panel then reloads quietly. */
  refreshKey?: number;
};

const POLL_MS = 1500;
const RECENT_BATCHES = 5;
const DOUBLE_CLICK_MS = 600;
const TABS: DuplicateTab[] = ["all", "exact", "similar", "ignored"];

const failureText = (e: unknown) => toIpcError(e).message || translate("toast.failed");

type Compare = { key: string; left: number | null; right: number | null };
type Confirm = { ids: number[]; preview: TrashPreview };

export function DuplicatesPanel({ scopePrefixes, onChanged, onConfirmOpenChange, refreshKey }: DuplicatesPanelProps) {
  const shortcuts = useShortcutMap();
  const [report, setReport] = useState<DuplicateReport | null>(null);
  const [status, setStatus] = useState<DedupeStatus | null>(null);
  const [recent, setRecent] = useState<TrashBatchSummary[]>([]);
  const [progress, setProgress] = useState<DedupeProgress | null>(null);
  const [loading, setLoading] = useState(true);
  const [analyzing, setAnalyzing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<DuplicateTab>("all");
  const [sort, setSort] = useState<DuplicateSort>("space");
  const [search, setSearch] = useState("");
  const [focus, setFocus] = useState({ group: 0, photo: 0 });
  const [decisions, setDecisions] = useState<DuplicateDecisions>({});
  const [compare, setCompare] = useState<Compare | null>(null);
  const [compareMode, setCompareMode] = useState<CompareMode>("side");
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [busy, setBusy] = useState(false);
  const [undoing, setUndoing] = useState<number | null>(null);

  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;
  const changed = () => onChangedRef.current?.();

  // Answers of a load that a newer one replaced are dropped.
  const loadSeq = useRef(0);
  const load = useCallback(async (quiet: boolean) => {
    const seq = ++loadSeq.current;
    if (!quiet) setLoading(true);
    try {
      const [s, r, b] = await Promise.all([
        api.dedupeStatus<DedupeStatus>(),
        api.dedupeGroups<DuplicateReport>(),
        api.dedupeTrashRecent<TrashBatchSummary[]>(RECENT_BATCHES),
      ]);
      if (seq !== loadSeq.current) return;
      setStatus(s);
      setReport(r);
      setRecent(Array.isArray(b) ? b : []);
      setError(null);
      if (s.running) setAnalyzing(true);
    } catch (e) {
      if (seq === loadSeq.current) setError(failureText(e));
    } finally {
      if (seq === loadSeq.current) setLoading(false);
    }
  }, []);

  const firstLoad = useRef(true);
  useEffect(() => {
    void load(!firstLoad.current);
    firstLoad.current = false;
  }, [load, refreshKey]);

  // The analysis reports on its channel; the polling catches a run that ends
  // any other way (a failure, or one started before this panel opened).
  useEffect(() => {
    if (!analyzing) return;
    let live = true;
    const timer = window.setInterval(() => {
      api.dedupeStatus<DedupeStatus>().then(
        (s) => {
          if (!live) return;
          setStatus(s);
          if (!s.running) {
            setAnalyzing(false);
            void load(true);
          }
        },
        () => {},
      );
    }, POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [analyzing, load]);

  const startAnalysis = async () => {
    setAnalyzing(true);
    setProgress(null);
    setError(null);
    try {
      await api.dedupeAnalyze<DedupeProgress>((message) => {
        setProgress(message);
        if (message.phase === "done" || message.phase === "cancelled") {
          setAnalyzing(false);
          void load(true);
        }
      });
    } catch (e) {
      setAnalyzing(false);
      setError(failureText(e));
    }
  };
  const cancelAnalysis = () => {
    api.dedupeCancel().catch((e) => setError(failureText(e)));
  };

  const scopeKey = (scopePrefixes ?? []).join("\n");
  const scoped = useMemo(
    () => scopeGroups(report?.groups ?? [], scopeKey ? scopeKey.split("\n") : null),
    [report, scopeKey],
  );
  useEffect(() => setDecisions((d) => pruneDecisions(scoped, d)), [scoped]);

  const visible = useMemo(() => visibleGroups(scoped, tab, search, sort), [scoped, tab, search, sort]);
  const counts = useMemo(() => tabCounts(scoped), [scoped]);
  const summary = useMemo(() => trashSummary(scoped, decisions), [scoped, decisions]);
  const pending = useMemo(() => pendingGroups(scoped, decisions), [scoped, decisions]);
  const batch = undoableBatch(recent);
  const active = scoped.filter((g) => !g.ignored);
  const activeBytes = active.reduce((sum, g) => sum + g.reclaimableBytes, 0);

  // The focused card follows the list when it shrinks or grows.
  useEffect(() => {
    setFocus((f) => {
      const group = Math.max(0, Math.min(f.group, visible.length - 1));
      return group === f.group ? f : { group, photo: 0 };
    });
  }, [visible.length]);

  const compareGroup = compare ? scoped.find((g) => g.key === compare.key) : undefined;
  const overlayOpen = !!confirm || !!compareGroup;
  const openChangeRef = useRef(onConfirmOpenChange);
  openChangeRef.current = onConfirmOpenChange;
  useEffect(() => openChangeRef.current?.(overlayOpen), [overlayOpen]);

  // A keep and the undo of the keep that a double click's first click made.
  const lastKeep = useRef<{ key: string; id: number; before: DuplicateDecisions; at: number } | null>(null);
  const keep = useCallback((key: string, id: number, also: boolean) => {
    setDecisions((d) => {
      lastKeep.current = { key, id, before: d, at: Date.now() };
      return also ? keepAlso(d, key, id) : keepOnly(d, key, id);
    });
  }, []);

  const openCompare = (key: string, id: number | null, mode: CompareMode) => {
    const group = scoped.find((g) => g.key === key);
    if (!group) return;
    const left = group.assets.find((a) => a.id === id)?.id ?? suggestedKeeper(group) ?? null;
    const right = group.assets.find((a) => a.id !== left)?.id ?? null;
    setCompareMode(mode);
    setCompare({ key, left, right });
  };
  const openFromTile = (key: string, id: number) => {
    const last = lastKeep.current;
    if (last && last.key === key && last.id === id && Date.now() - last.at < DOUBLE_CLICK_MS) {
      setDecisions(last.before);
      lastKeep.current = null;
    }
    openCompare(key, id, "single");
  };

  // Closing the comparison leaves the photo that was A focused in its card.
  const closeOverlays = () => {
    setConfirm(null);
    if (compare) {
      const at = visible.findIndex((g) => g.key === compare.key);
      const group = visible[at];
      if (group) setFocus({ group: at, photo: Math.max(0, group.assets.findIndex((a) => a.id === compare.left)) });
    }
    setCompare(null);
  };
  const closeRef = useRef(closeOverlays);
  closeRef.current = closeOverlays;
  useEffect(() => {
    if (!overlayOpen) return;
    return registerModal({ close: () => closeRef.current(), closeOnEscape: true });
  }, [overlayOpen]);

  const toggleIgnore = async (key: string) => {
    const group = scoped.find((g) => g.key === key);
    if (!group) return;
    try {
      if (group.ignored) await api.dedupeUnignore(key);
      else await api.dedupeIgnore(key);
      await load(true);
    } catch (e) {
      setError(failureText(e));
    }
  };

  const busyRef = useRef(false);
  const requestTrash = async (ids: readonly number[]) => {
    const request = trashRequest(ids, analyzing);
    if (request.kind === "none" || busyRef.current) return;
    if (request.kind === "busy") return setError(translate("duplicates.busyAnalyzing"));
    if (request.kind === "limit") return setError(translate("duplicates.selectLimit", { limit: TRASH_LIMIT }));
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      const preview = await api.dedupeTrashPreview<TrashPreview>(request.ids);
      setConfirm({ ids: request.ids, preview });
    } catch (e) {
      setError(failureText(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const dropBlocked = () => {
    if (!confirm) return;
    const blocked = new Set(confirm.preview.blocked.map((b) => b.assetId));
    setConfirm(null);
    void requestTrash(confirm.ids.filter((id) => !blocked.has(id)));
  };

  const confirmTrash = async () => {
    if (!confirm || busyRef.current) return;
    if (confirm.preview.blocked.length > 0 || confirm.preview.items.length === 0) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      const outcome = await api.dedupeTrash<TrashOutcome>(confirm.ids);
      setConfirm(null);
      await load(true);
      changed();
      if (outcome.failed > 0) setError(translate("duplicates.trashPartial", { count: outcome.failed }));
    } catch (e) {
      setError(failureText(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const undoTrash = async () => {
    if (!batch || undoing !== null) return;
    if (analyzing) return setError(translate("duplicates.busyAnalyzing"));
    setUndoing(batch.batchId);
    try {
      const outcome = await api.dedupeTrashUndo<TrashUndoOutcome>(batch.batchId);
      await load(true);
      changed();
      if (outcome.failed > 0) {
        const first = outcome.failures?.[0];
        setError(
          first
            ? translate("duplicates.undoPartial", { count: outcome.failed, message: first.message })
            : translate("duplicates.undoFailed"),
        );
      }
    } catch (e) {
      setError(failureText(e));
    } finally {
      setUndoing(null);
    }
  };

  // The list's keys, while neither the confirmation nor the comparison is open.
  const keyState = useRef({ visible, focus, summary, shortcuts, keep, requestTrash, toggleIgnore });
  keyState.current = { visible, focus, summary, shortcuts, keep, requestTrash, toggleIgnore };
  useEffect(() => {
    if (overlayOpen) return;
    const onKey = (event: KeyboardEvent) => {
      // A dialog opened above the workbench has the keys to itself.
      if (event.defaultPrevented || isAnyModalOpen() || typingTarget(event.target)) return;
      const s = keyState.current;
      const plain = !event.metaKey && !event.ctrlKey && !event.altKey;
      const group = s.visible[s.focus.group];
      if (plain && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
        event.preventDefault();
        const next = Math.max(0, Math.min(s.visible.length - 1, s.focus.group + (event.key === "ArrowDown" ? 1 : -1)));
        setFocus({ group: next, photo: 0 });
        return;
      }
      if (plain && (event.key === "ArrowRight" || event.key === "ArrowLeft") && group) {
        event.preventDefault();
        const photo = Math.max(0, Math.min(group.assets.length - 1, s.focus.photo + (event.key === "ArrowRight" ? 1 : -1)));
        setFocus({ group: s.focus.group, photo });
        return;
      }
      const action = findShortcutInGroup(s.shortcuts, event, "dedupe");
      if (!action || !group) return;
      if (action === "dedupe.keep") {
        if (pressableTarget(event.target)) return;
        event.preventDefault();
        const asset = group.assets[s.focus.photo];
        if (asset) s.keep(group.key, asset.id, false);
      } else if (action === "dedupe.confirm") {
        event.preventDefault();
        void s.requestTrash(s.summary.trashIds);
      } else if (action === "dedupe.ignore") {
        event.preventDefault();
        void s.toggleIgnore(group.key);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [overlayOpen]);

  const eligible = status?.eligible ?? report?.eligible ?? 0;
  const hashed = status?.hashed ?? report?.hashed ?? 0;
  const percent = eligible > 0 ? Math.min(100, Math.round((hashed / eligible) * 100)) : 0;
  const analyzed = !!report?.analyzed && (report?.hashed ?? 0) > 0;
  const scopeCount = scopePrefixes?.length ?? 0;
  const keyCap = (id: string) => formatShortcut(shortcuts[id]);

  const errorLine = error && (
    <div className="dd-error" role="alert" data-testid="dedupe-error">
      <span>{error}</span>
      <button type="button" className="dd-icon-button" aria-label={translate("workbench.close")} onClick={() => setError(null)}>
        <X size={14} />
      </button>
    </div>
  );

  if (confirm) {
    const groups = trashGroups(scoped, decisions);
    const untouched = active.length - groups.length;
    return (
      <div className="dd-panel">
        {errorLine}
        <DuplicateConfirm
          groups={groups}
          preview={confirm.preview}
          untouched={Math.max(0, untouched)}
          busy={busy}
          onCancel={() => setConfirm(null)}
          onDropBlocked={dropBlocked}
          onConfirm={() => void confirmTrash()}
        />
      </div>
    );
  }

  const emptyState = () => {
    const message =
      eligible === 0
        ? "duplicates.scanFirst"
        : tab === "ignored"
          ? "duplicates.noIgnored"
          : report?.analyzed
            ? "duplicates.empty"
            : "duplicates.emptyPending";
    return (
      <div className="dd-empty" data-testid="dedupe-empty">
        <p>{translate(message)}</p>
        {report?.analyzed && eligible > 0 && <p className="dd-muted">{translate("duplicates.emptyHint")}</p>}
        {!report?.analyzed && eligible > 0 && (
          <button type="button" className="dd-button dd-button-primary" disabled={analyzing} onClick={() => void startAnalysis()}>
            {translate("duplicates.analyze")}
          </button>
        )}
      </div>
    );
  };

  return (
    <div className="dd-panel" data-testid="dedupe-panel">
      <header className="dd-head">
        <h2>{translate("workbench.dedupe.title")}</h2>
        <span className="dd-head-count">{active.length}</span>
        <span className="dd-muted" data-testid="dedupe-read">
          {report
            ? translate("workbench.dedupe.read", { groups: active.length, size: formatBytes(activeBytes) })
            : translate("workbench.dedupe.readEmpty")}
        </span>
        <span className="dd-spacer" />
        {analyzing ? (
          <button type="button" className="dd-button" onClick={cancelAnalysis}>
            {translate("duplicates.cancel")}
          </button>
        ) : (
          <button
            type="button"
            className="dd-button dd-button-primary"
            disabled={busy}
            title={translate("duplicates.analyzingHint")}
            onClick={() => void startAnalysis()}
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
      {errorLine}
      <div className="dd-filters">
        <div className="dd-tabs" role="tablist">
          {TABS.map((t) => (
            <button
              key={t}
              type="button"
              role="tab"
              aria-selected={tab === t}
              className="dd-tab"
              onClick={() => setTab(t)}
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
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
        <SelectMenu<DuplicateSort>
          value={sort}
          label={translate("duplicates.sort")}
          onChange={setSort}
          variant="pill"
          options={(["space", "count", "recent"] as const).map((value) => ({
            value,
            label: translate(`duplicates.sort.${value}`),
          }))}
        />
      </div>
      <div className="dd-list" data-testid="dedupe-list">
        {loading ? (
          <div className="dd-empty">
            <Loader2 size={16} className="dd-spin" aria-hidden /> {translate("duplicates.loading")}
          </div>
        ) : visible.length === 0 ? (
          emptyState()
        ) : (
          <>
            {visible.map((group, index) => (
              <GroupCard
                key={group.key}
                group={group}
                state={groupState(group, decisions)}
                focused={index === focus.group}
                focusedPhoto={focus.photo}
                onPress={() => setFocus((f) => (f.group === index ? f : { group: index, photo: 0 }))}
                onFocusPhoto={(photo) => setFocus({ group: index, photo })}
                onKeep={(id, also) => keep(group.key, id, also)}
                onOpen={(id) => openFromTile(group.key, id)}
                onCompare={() => openCompare(group.key, null, "side")}
                onIgnore={() => void toggleIgnore(group.key)}
              />
            ))}
            {report?.truncated && <p className="dd-muted dd-truncated">{translate("duplicates.truncated")}</p>}
          </>
        )}
      </div>
      {!loading && visible.length > 0 && (
        <div className="dd-keys dd-muted">
          {translate("duplicates.keyboardHint", {
            keep: keyCap("dedupe.keep"),
            confirm: keyCap("dedupe.confirm"),
            ignore: keyCap("dedupe.ignore"),
          })}
        </div>
      )}
      {(active.length > 0 || batch) && (
        <footer className="dd-tray" data-testid="dedupe-tray">
          <span className="dd-tray-progress">
            {translate("duplicates.progress", { decided: summary.decidedGroups, total: summary.totalGroups })}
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
              onClick={() => void undoTrash()}
              data-testid="dedupe-undo"
            >
              {undoing !== null ? <Loader2 size={14} className="dd-spin" aria-hidden /> : <Undo2 size={14} aria-hidden />}
              {translate("duplicates.undoTrash")}
            </button>
          )}
          <button
            type="button"
            className="dd-button"
            disabled={analyzing || pending.length === 0}
            title={translate("duplicates.suggestAllHint")}
            onClick={() => setDecisions((d) => suggestRest(scoped, d))}
          >
            {pending.length > 0
              ? translate("duplicates.suggestPending", { count: pending.length })
              : translate("duplicates.suggestDone")}
          </button>
          <button
            type="button"
            className="dd-button"
            disabled={summary.decidedGroups === 0}
            onClick={() => setDecisions({})}
          >
            {translate("duplicates.clearAll")}
          </button>
          <span className="dd-muted dd-tray-hint">{translate("duplicates.trashHintShort")}</span>
          <button
            type="button"
            className="dd-button dd-button-danger"
            disabled={summary.count === 0 || busy || analyzing}
            onClick={() => void requestTrash(summary.trashIds)}
            data-testid="dedupe-trash"
          >
            {busy ? <Loader2 size={14} className="dd-spin" aria-hidden /> : <Trash2 size={14} aria-hidden />}
            {translate("duplicates.trashTray")}
          </button>
        </footer>
      )}
      {compare && compareGroup && (
        <DuplicateCompare
          group={compareGroup}
          state={groupState(compareGroup, decisions)}
          leftId={compare.left}
          rightId={compare.right}
          mode={compareMode}
          onMode={setCompareMode}
          onPick={(side: CompareSide, id: number) =>
            setCompare((c) => (c ? (side === "left" ? { ...c, left: id } : { ...c, right: id }) : c))
          }
          onKeepOnly={(id) => keep(compareGroup.key, id, false)}
          onIgnore={() => void toggleIgnore(compareGroup.key)}
          onClose={closeOverlays}
        />
      )}
    </div>
  );
}
