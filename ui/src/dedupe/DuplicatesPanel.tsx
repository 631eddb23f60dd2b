// The workbench's duplicates mode: the groups the fingerprints found, what the
// user keeps of each, and one confirmed move of everything else to the Trash,
// which the tray can undo. Decisions stay in memory until that confirmation.
import { Loader2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { formatShortcut, useShortcutMap } from "../shortcuts/shortcuts";
import { registerModal } from "../ui/modalStack";
import {
  groupState,
  keepAlso,
  keepOnly,
  pendingGroups,
  pruneDecisions,
  reviewCounts,
  scopeGroups,
  suggestedKeeper,
  suggestRest,
  trashGroups,
  trashSummary,
  undoableBatch,
  visibleGroups,
  type DuplicateDecisions,
  type DuplicateSort,
  type DuplicateTab,
} from "./decisions";
import { DuplicateCompare, type CompareSide } from "./DuplicateCompare";
import { DuplicateConfirm } from "./DuplicateConfirm";
import { GroupCard } from "./GroupCard";
import { DedupeCut, DedupeEmpty, DedupeFilters, DedupeHead, DedupeTray } from "./PanelParts";
import { failureText, useDedupeAnalysis, useDedupeKeys, useDedupeTrash } from "./usePanelState";
import type { CompareMode, DuplicateGroup, TrashOutcome, TrashUndoOutcome } from "./types";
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
  /** Photos went to the Trash: the shell says so and offers the undo. */
  onTrashed?: (outcome: TrashOutcome) => void;
  /** The tray's undo brought a batch back whole. */
  onTrashUndone?: (batchId: number, outcome: TrashUndoOutcome) => void;
};

const DOUBLE_CLICK_MS = 600;
type Compare = { key: string; left: number | null; right: number | null };
type Focus = { group: number; photo: number };

/**
 * Keeping a photo of a group, and the comparison of two of a group's photos.
 * A double click on a tile opens the comparison and takes back the keep its
 * first click made.
 */
function useKeepAndCompare(
  scoped: DuplicateGroup[],
  visible: DuplicateGroup[],
  setDecisions: React.Dispatch<React.SetStateAction<DuplicateDecisions>>,
  setFocus: (focus: Focus) => void,
) {
  const [compare, setCompare] = useState<Compare | null>(null);
  const [compareMode, setCompareMode] = useState<CompareMode>("side");
  const lastKeep = useRef<{ key: string; id: number; before: DuplicateDecisions; at: number } | null>(null);
  const keep = useCallback((key: string, id: number, also: boolean) => {
    setDecisions((d) => {
      lastKeep.current = { key, id, before: d, at: Date.now() };
      return also ? keepAlso(d, key, id) : keepOnly(d, key, id);
    });
  }, [setDecisions]);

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
  const closeCompare = () => {
    if (compare) {
      const at = visible.findIndex((g) => g.key === compare.key);
      const group = visible[at];
      if (group) setFocus({ group: at, photo: Math.max(0, group.assets.findIndex((a) => a.id === compare.left)) });
    }
    setCompare(null);
  };
  const compareGroup = compare ? scoped.find((g) => g.key === compare.key) : undefined;
  return { compare, setCompare, compareMode, setCompareMode, compareGroup, keep, openCompare, openFromTile, closeCompare };
}

/**
 * While the confirmation or the comparison is open the workbench is told, and
 * the modal stack closes them (Escape).
 */
function useOverlayModal(open: boolean, onOpenChange: ((open: boolean) => void) | undefined, close: () => void) {
  const openChangeRef = useRef(onOpenChange);
  openChangeRef.current = onOpenChange;
  useEffect(() => openChangeRef.current?.(open), [open]);
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    return registerModal({ close: () => closeRef.current(), closeOnEscape: true });
  }, [open]);
}

function ErrorLine({ error, onClose }: { error: string; onClose: () => void }) {
  return (
    <div className="dd-error" role="alert" data-testid="dedupe-error">
      <span>{error}</span>
      <button type="button" className="dd-icon-button" aria-label={translate("workbench.close")} onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}

type GroupCardsProps = {
  visible: DuplicateGroup[];
  decisions: DuplicateDecisions;
  focus: Focus;
  setFocus: React.Dispatch<React.SetStateAction<Focus>>;
  keep: (key: string, id: number, also: boolean) => void;
  onOpen: (key: string, id: number) => void;
  onCompare: (key: string) => void;
  onIgnore: (key: string) => void;
};

/** The cards of the groups shown, the focused one marked. */
function GroupCards({ visible, decisions, focus, setFocus, keep, onOpen, onCompare, onIgnore }: GroupCardsProps) {
  return visible.map((group, index) => (
    <GroupCard
      key={group.key}
      group={group}
      state={groupState(group, decisions)}
      focused={index === focus.group}
      focusedPhoto={focus.photo}
      onPress={() => setFocus((f) => (f.group === index ? f : { group: index, photo: 0 }))}
      onFocusPhoto={(photo) => setFocus({ group: index, photo })}
      onKeep={(id, also) => keep(group.key, id, also)}
      onOpen={(id) => onOpen(group.key, id)}
      onCompare={() => onCompare(group.key)}
      onIgnore={() => onIgnore(group.key)}
    />
  ));
}

export function DuplicatesPanel({ scopePrefixes, onChanged, onConfirmOpenChange, refreshKey, onTrashed, onTrashUndone }: DuplicatesPanelProps) {
  const shortcuts = useShortcutMap();
  const analysis = useDedupeAnalysis(refreshKey);
  const { report, status, loading, analyzing, error, setError, load } = analysis;
  const [tab, setTab] = useState<DuplicateTab>("all");
  const [sort, setSort] = useState<DuplicateSort>("space");
  const [search, setSearch] = useState("");
  const [focus, setFocus] = useState({ group: 0, photo: 0 });
  const [decisions, setDecisions] = useState<DuplicateDecisions>({});
  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;
  const changed = () => onChangedRef.current?.();
  const toldRef = useRef({ onTrashed, onTrashUndone });
  toldRef.current = { onTrashed, onTrashUndone };

  const scopeKey = (scopePrefixes ?? []).join("\n");
  const scoped = useMemo(
    () => scopeGroups(report?.groups ?? [], scopeKey ? scopeKey.split("\n") : null),
    [report, scopeKey],
  );
  useEffect(() => setDecisions((d) => pruneDecisions(scoped, d)), [scoped]);

  const visible = useMemo(() => visibleGroups(scoped, tab, search, sort), [scoped, tab, search, sort]);
  const counts = useMemo(() => reviewCounts(report, scoped, !!scopeKey), [report, scoped, scopeKey]);
  const summary = useMemo(() => trashSummary(scoped, decisions), [scoped, decisions]);
  const pending = useMemo(() => pendingGroups(scoped, decisions), [scoped, decisions]);
  const batch = undoableBatch(analysis.recent);
  // Groups of the tab past the list: the list says so instead of that it is empty.
  const unlisted = counts.tabs[tab] - counts.listed[tab];

  // The focused card follows the list when it shrinks or grows.
  useEffect(() => {
    setFocus((f) => {
      const group = Math.max(0, Math.min(f.group, visible.length - 1));
      return group === f.group ? f : { group, photo: 0 };
    });
  }, [visible.length]);

  const trash = useDedupeTrash({
    analyzing,
    batch,
    load,
    setError,
    changed,
    trashed: (outcome) => toldRef.current.onTrashed?.(outcome),
    undone: (batchId, outcome) => toldRef.current.onTrashUndone?.(batchId, outcome),
  });
  const { confirm, setConfirm, busy, requestTrash } = trash;
  const { compare, setCompare, compareMode, setCompareMode, compareGroup, keep, openCompare, openFromTile, closeCompare } =
    useKeepAndCompare(scoped, visible, setDecisions, setFocus);
  const overlayOpen = !!confirm || !!compareGroup;
  const closeOverlays = () => {
    setConfirm(null);
    closeCompare();
  };
  useOverlayModal(overlayOpen, onConfirmOpenChange, closeOverlays);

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

  useDedupeKeys(overlayOpen, { visible, focus, summary, shortcuts, keep, requestTrash, toggleIgnore }, setFocus);

  const eligible = status?.eligible ?? report?.eligible ?? 0;
  const scopeCount = scopePrefixes?.length ?? 0;
  const keyCap = (id: string) => formatShortcut(shortcuts[id]);

  const errorLine = error && <ErrorLine error={error} onClose={() => setError(null)} />;

  if (confirm) {
    const groups = trashGroups(scoped, decisions);
    return (
      <div className="dd-panel">
        {errorLine}
        <DuplicateConfirm
          groups={groups}
          preview={confirm.preview}
          untouched={Math.max(0, counts.groups - groups.length)}
          unlisted={counts.totals ? counts.tabs.all - counts.listed.all : 0}
          listLimit={counts.limit}
          busy={busy}
          onCancel={() => setConfirm(null)}
          onDropBlocked={trash.dropBlocked}
          onConfirm={() => void trash.confirmTrash()}
        />
      </div>
    );
  }

  return (
    <div className="dd-panel" data-testid="dedupe-panel">
      <DedupeHead
        report={report}
        status={status}
        progress={analysis.progress}
        analyzing={analyzing}
        busy={busy}
        counts={counts}
        scopeCount={scopeCount}
        onAnalyze={() => void analysis.startAnalysis()}
        onCancel={analysis.cancelAnalysis}
      />
      {errorLine}
      <DedupeFilters tab={tab} counts={counts.tabs} search={search} sort={sort} onTab={setTab} onSearch={setSearch} onSort={setSort} />
      <div className="dd-list" data-testid="dedupe-list">
        {!loading && counts.cut && (unlisted > 0 || !counts.totals) && (
          <DedupeCut counts={counts} tab={tab} limit={counts.limit} />
        )}
        {loading ? (
          <div className="dd-empty">
            <Loader2 size={16} className="dd-spin" aria-hidden /> {translate("duplicates.loading")}
          </div>
        ) : visible.length === 0 ? (
          unlisted > 0 && !search.trim() ? null : (
            <DedupeEmpty
              eligible={eligible}
              tab={tab}
              report={report}
              analyzing={analyzing}
              progress={analysis.progress}
              status={status}
              onAnalyze={() => void analysis.startAnalysis()}
            />
          )
        ) : (
          <>
            <GroupCards
              visible={visible}
              decisions={decisions}
              focus={focus}
              setFocus={setFocus}
              keep={keep}
              onOpen={openFromTile}
              onCompare={(key) => openCompare(key, null, "side")}
              onIgnore={(key) => void toggleIgnore(key)}
            />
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
      {(counts.groups > 0 || batch) && (
        <DedupeTray
          summary={summary}
          totalGroups={summary.totalGroups}
          batch={batch}
          pendingCount={pending.length}
          analyzing={analyzing}
          busy={busy}
          undoing={trash.undoing}
          undoProgress={trash.undoProgress}
          onUndo={() => void trash.undoTrash()}
          onSuggestRest={() => setDecisions((d) => suggestRest(scoped, d))}
          onClearAll={() => setDecisions({})}
          onTrash={() => void requestTrash(summary.trashIds)}
        />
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
