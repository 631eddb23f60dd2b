// The duplicates panel's state beside its decisions: the fingerprint analysis
// and the groups it found, the move to the Trash with its confirmation and
// undo, and the keys of the list.
import { useCallback, useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { findShortcutInGroup, type ShortcutMap } from "../shortcuts/shortcuts";
import { isAnyModalOpen } from "../ui/modalStack";
import { TRASH_LIMIT, trashRequest, type TrashSummary } from "./decisions";
import { pressableTarget, typingTarget } from "./DuplicateCompare";
import type {
  DedupeProgress,
  DedupeStatus,
  DuplicateGroup,
  DuplicateReport,
  TrashBatchSummary,
  TrashOutcome,
  TrashPreview,
  TrashUndoOutcome,
} from "./types";
import { failureText } from "../shared/failureText";
import { refusalWords } from "../ipc/refusalWords";

const POLL_MS = 1500;
const RECENT_BATCHES = 5;

export { failureText } from "../shared/failureText";

/** The groups, the analysis' status and the recent Trash batches, loaded again
 * on `refreshKey` and when an analysis ends; the analysis started and followed. */
export function useDedupeAnalysis(refreshKey: number | undefined) {
  const [report, setReport] = useState<DuplicateReport | null>(null);
  const [status, setStatus] = useState<DedupeStatus | null>(null);
  const [recent, setRecent] = useState<TrashBatchSummary[]>([]);
  const [progress, setProgress] = useState<DedupeProgress | null>(null);
  const [loading, setLoading] = useState(true);
  const [analyzing, setAnalyzing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Answers of a load that a newer one replaced are dropped.
  const loadSeq = useRef(0);
  const load = useCallback(async (quiet: boolean) => {
    const seq = ++loadSeq.current;
    if (!quiet) setLoading(true);
    try {
      const [s, r, b] = await Promise.all([
        api.dedupeStatus(),
        api.dedupeGroups(),
        api.dedupeTrashRecent(RECENT_BATCHES),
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
      api.dedupeStatus().then(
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

  return { report, status, recent, progress, loading, analyzing, error, setError, load, startAnalysis, cancelAnalysis };
}

export type Confirm = { ids: number[]; preview: TrashPreview };

export type DedupeTrashInput = {
  analyzing: boolean;
  batch: TrashBatchSummary | null;
  load: (quiet: boolean) => Promise<void>;
  setError: (error: string | null) => void;
  changed: () => void;
  /** The move is done: told with what it moved. */
  trashed?: (outcome: TrashOutcome) => void;
  /** A batch came back whole. */
  undone?: (batchId: number, outcome: TrashUndoOutcome) => void;
};

/** Asking for the move of photos to the Trash, confirming it, and undoing the last batch. */
export function useDedupeTrash({ analyzing, batch, load, setError, changed, trashed, undone }: DedupeTrashInput) {
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [busy, setBusy] = useState(false);
  const [undoing, setUndoing] = useState<number | null>(null);
  // How far the undo of a batch is, as its messages say.
  const [undoProgress, setUndoProgress] = useState<{ done: number; total: number } | null>(null);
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
      const preview = await api.dedupeTrashPreview(request.ids);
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
      const outcome = await api.dedupeTrash(confirm.ids);
      setConfirm(null);
      await load(true);
      changed();
      trashed?.(outcome);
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
    setUndoProgress(null);
    try {
      const outcome = await api.dedupeTrashUndo<{ done: number; total: number }>(batch.batchId, (m) =>
        setUndoProgress(m ? { done: m.done, total: m.total } : null),
      );
      await load(true);
      changed();
      if (outcome.failed === 0) undone?.(batch.batchId, outcome);
      if (outcome.failed > 0) {
        const first = outcome.failures?.[0];
        setError(
          first
            ? translate("duplicates.undoPartial", { count: outcome.failed, message: refusalWords(first) })
            : translate("duplicates.undoFailed"),
        );
      }
    } catch (e) {
      setError(failureText(e));
    } finally {
      setUndoing(null);
      setUndoProgress(null);
    }
  };

  return { confirm, setConfirm, busy, undoing, undoProgress, requestTrash, dropBlocked, confirmTrash, undoTrash };
}

export type DedupeKeyState = {
  visible: DuplicateGroup[];
  focus: { group: number; photo: number };
  summary: TrashSummary;
  shortcuts: ShortcutMap;
  keep: (key: string, id: number, also: boolean) => void;
  requestTrash: (ids: readonly number[]) => Promise<void>;
  toggleIgnore: (key: string) => Promise<void>;
};

/** The list's keys, while neither the confirmation nor the comparison is open. */
export function useDedupeKeys(
  overlayOpen: boolean,
  state: DedupeKeyState,
  setFocus: (focus: { group: number; photo: number }) => void,
) {
  const keyState = useRef(state);
  keyState.current = state;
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
  }, [overlayOpen, setFocus]);
}
