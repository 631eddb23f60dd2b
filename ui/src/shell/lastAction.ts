// The most recent undoable change of files or metadata, and the undo of each
// kind. The toast of a change carries the undo of its own entry; ⌘Z and the
// toolbar's undo button reverse whichever entry is last. A date undo that
// waits (a photo read-only, away, or back under its name) is kept by the back
// end and listed again after a reload or a restart: with no other change to
// undo, ⌘Z and the toolbar's button offer the newest of them, and the toolbar
// and the inspector of an affected photo offer them whatever came since.
import { useCallback, useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { formatBytes } from "../browse/format";
import { notifyPlanUndone, onPlanUndone } from "../ui/modalStack";
import type { NotifyOptions, ToastProgress } from "../ui/toasts";
import { failureText } from "../shared/failureText";
import type { Records, WaitingDateUndo } from "../ipc/wire";
import { metadataUndoWords, onlyForWord } from "./undoWords";
import { refusalWords, type Worded } from "../ipc/refusalWords";

export type LastActionKind = "plan" | "meta" | "trash" | "folderRename";
/** `label` words the change in the page's language of the moment it is shown. */
export type LastAction = { kind: LastActionKind; id: string | number; label: () => string };

// What the undo answers of plans, the Trash and metadata have in common.
type Failure = Worded;
type CountedUndoResult = { done?: number; failed?: number; failures?: Failure[] };

export type LastActionDeps = {
  /** Shows a toast; answers its id when the toast list gives one. */
  notify: (message: string, options?: NotifyOptions) => number | void;
  /** Takes a toast away before its time. */
  dismiss?: (toastId: number) => void;
  /** Moves a toast of work that runs on. */
  update?: (toastId: number, progress: ToastProgress) => void;
  refreshAll: () => void;
  /** The folder at `oldPath` now lives at `newPath`: views inside it follow. */
  followFolder: (oldPath: string, newPath: string) => void;
  /** Changes with every refresh of the views: the waiting undos are read again. */
  refreshKey?: number;
  /** Opens the comparison of a date batch's photos that wait for the user's word. */
  openWord?: (batchId: string) => void;
};

/** The entry of a waiting date undo, as the toolbar and ⌘Z offer it. */
export const waitingEntry = (w: WaitingDateUndo): LastAction => ({
  kind: "meta",
  id: w.batchId,
  label: () => translate("metadata.undoWaitingLabel", { count: Math.max(1, w.waiting.length) }),
});

// The first failure's words, in the page's language where the case is known.
const firstMessage = (failures?: Failure[]) => {
  const first = failures?.find((f) => f?.message || f?.reason);
  return first ? refusalWords(first) || null : null;
};

// The error of an undo that left some files where they were (with the first
// reason when one was given), or null when every file went back.
function partialUndoText(r: CountedUndoResult | undefined, withReason: string, noReason: string): string | null {
  const done = r?.done ?? 0;
  const failed = r?.failed ?? 0;
  if (failed > 0) {
    const message = firstMessage(r?.failures);
    return message ? translate(withReason, { done, failed, message }) : translate(noReason, { done, failed });
  }
  return null;
}

export type TrashResult = { batchId: number; assets: number; failed: number; bytes: number; failures?: Failure[] };
export type PlanResult = { planId: string; kind: "rename" | "move" | "copy"; count: number; failed: number };
export type MetaResult = {
  batchId: string;
  count?: number;
  field: "date" | "place";
  written?: number;
  skipped?: number;
  failures?: Failure[];
};

const offerKey = (kind: LastActionKind, id: string | number) => `${kind}:${id}`;

/** The date undos that wait, as the back end lists them, read again at every refresh. */
function useWaitingUndos(refreshKey: number) {
  const [waiting, setWaiting] = useState<WaitingDateUndo[]>([]);
  const waitingRef = useRef<WaitingDateUndo[]>([]);
  // The newest read wins: an older answer arriving late is dropped.
  const reads = useRef(0);
  const reloadWaiting = useCallback(async () => {
    const read = ++reads.current;
    try {
      const list = await api.waitingDateUndos();
      if (read !== reads.current) return;
      waitingRef.current = list ?? [];
      setWaiting(waitingRef.current);
    } catch {
      // Kept as it was: the next refresh reads it again.
    }
  }, []);
  useEffect(() => {
    void reloadWaiting();
  }, [reloadWaiting, refreshKey]);
  return { waiting, waitingRef, reloadWaiting };
}

/** How long an undo runs before its toast says how far it is. */
export const UNDO_PROGRESS_AFTER_MS = 400;

/**
 * The progress of an undo of many files, in a toast that stays while it runs:
 * shown once it has run a moment (a short undo ends first and shows none),
 * moved on by the undo's messages, and taken away when it ends.
 */
function undoProgressToast(deps: LastActionDeps, label: string) {
  let latest: ToastProgress = { done: 0, total: 0 };
  let toastId: number | null = null;
  const timer = setTimeout(() => {
    const id = deps.notify(translate("toast.undoing", { label }), { progress: latest });
    if (typeof id === "number") toastId = id;
  }, UNDO_PROGRESS_AFTER_MS);
  return {
    onProgress: (m: { done?: number; total?: number } | null | undefined) => {
      if (!m) return;
      latest = { done: m.done ?? 0, total: m.total ?? 0 };
      if (toastId !== null) deps.update?.(toastId, latest);
    },
    end: () => {
      clearTimeout(timer);
      if (toastId !== null) deps.dismiss?.(toastId);
    },
  };
}

type UndoContext = {
  deps: LastActionDeps;
  /** The change is undone: no toast or key offers it again. */
  undone: (kind: LastActionKind, id: string | number) => void;
  reloadWaiting: () => Promise<void>;
};

/** Reverses one change and says in a toast how it went. */
// `confirm`: the user's word for photos of a date batch that wait for it.
async function runUndo(
  entry: LastAction,
  { deps, undone, reloadWaiting }: UndoContext,
  confirm?: Records["UndoConfirm"],
) {
  const { notify, refreshAll, followFolder } = deps;
  switch (entry.kind) {
    case "plan": {
      const progress = undoProgressToast(deps, entry.label());
      const r = await api.planUndo(String(entry.id), progress.onProgress).finally(progress.end);
      refreshAll();
      const partial = partialUndoText(r, "history.undoPartial", "history.undoPartialNoReason");
      if (partial) {
        notify(partial, { tone: "error" });
        return;
      }
      undone(entry.kind, entry.id);
      notify(translate("history.undoDone", { count: r?.done ?? 0 }));
      notifyPlanUndone(String(entry.id));
      return;
    }
    case "meta": {
      const r = await api.undoMetadata(String(entry.id), confirm);
      refreshAll();
      void reloadWaiting();
      // A file the undo could not write for now (read-only, its folder
      // away, or saved again and waiting for the user's word) keeps the
      // change undoable, and the page says why in its own words. A file
      // that no longer carries the change, or is not the photo, ended the
      // undo for good: it is not offered again.
      if ((r?.pending ?? 0) === 0) undone(entry.kind, entry.id);
      const said = metadataUndoWords(r);
      // Photos that wait for the word: the toast opens their comparison.
      const compare =
        said.forWord && deps.openWord
          ? { actionLabel: translate("metadata.compareAction"), onAction: () => deps.openWord?.(String(entry.id)) }
          : {};
      const options = { ...(said.error ? { tone: "error" as const } : {}), ...compare };
      if (Object.keys(options).length > 0) notify(said.text, options);
      else notify(said.text);
      return;
    }
    case "trash": {
      const progress = undoProgressToast(deps, entry.label());
      const r = await api.trashUndo(Number(entry.id), progress.onProgress).finally(progress.end);
      refreshAll();
      const partial = partialUndoText(r, "trash.undoPartial", "trash.undoPartialNoReason");
      if (partial) {
        notify(partial, { tone: "error" });
        return;
      }
      undone(entry.kind, entry.id);
      notify(translate("trash.undoDone", { count: r?.done ?? 0 }));
      return;
    }
    case "folderRename": {
      const r = await api.foldersRenameUndo(Number(entry.id));
      refreshAll();
      undone(entry.kind, entry.id);
      if (r?.oldPath && r?.newPath) followFolder(r.oldPath, r.newPath);
      notify(translate("folder.renameUndoDone"));
      return;
    }
  }
}

export function useLastAction(deps: LastActionDeps) {
  const [last, setLastState] = useState<LastAction | null>(null);
  const { waiting, waitingRef, reloadWaiting } = useWaitingUndos(deps.refreshKey ?? 0);
  const lastRef = useRef<LastAction | null>(null);
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const running = useRef(new Set<string>());
  // The toasts that offer the undo of each change, by kind and id: once the
  // change is undone, wherever that was done, none of them may offer it again.
  const offers = useRef(new Map<string, number[]>());

  const setLast = useCallback((entry: LastAction | null) => {
    lastRef.current = entry;
    setLastState(entry);
  }, []);
  // The change is undone: its toasts go, and ⌘Z no longer offers it (an older
  // toast's undo leaves a newer change undoable).
  const undone = useCallback(
    (kind: LastActionKind, id: string | number) => {
      const key = offerKey(kind, id);
      const toasts = offers.current.get(key) ?? [];
      offers.current.delete(key);
      for (const toastId of toasts) depsRef.current.dismiss?.(toastId);
      const entry = lastRef.current;
      if (entry && offerKey(entry.kind, entry.id) === key) setLast(null);
    },
    [setLast],
  );
  // A plan undone elsewhere (the workbench's result, history or board) is no
  // longer the change that ⌘Z or its toast would reverse.
  useEffect(() => onPlanUndone((planId) => undone("plan", planId)), [undone]);

  const undo = useCallback(
    // `confirm`: the user's word for photos of a date batch that wait for it.
    async (entry: LastAction, confirm?: Records["UndoConfirm"]) => {
      // One undo of a change at a time, however it was offered.
      const key = offerKey(entry.kind, entry.id);
      if (running.current.has(key)) return;
      running.current.add(key);
      try {
        await runUndo(entry, { deps: depsRef.current, undone, reloadWaiting }, confirm);
      } catch (e) {
        depsRef.current.notify(failureText(e), { tone: "error" });
      } finally {
        running.current.delete(key);
      }
    },
    [undone, reloadWaiting],
  );

  // The change ⌘Z and the toolbar's button reverse: the last one made here, or
  // else the newest date undo that waits.
  const current = useCallback(
    (): LastAction | null => lastRef.current ?? (waitingRef.current[0] ? waitingEntry(waitingRef.current[0]) : null),
    [waitingRef],
  );
  // A waiting date undo whose photos all wait for the user's word is not
  // asked again: its comparison opens, where the word is given.
  const undoLast = useCallback(() => {
    const entry = current();
    if (!entry) return;
    const w = entry.kind === "meta" ? waitingRef.current.find((b) => b.batchId === entry.id) : undefined;
    const openWord = depsRef.current.openWord;
    if (w && onlyForWord(w) && openWord) openWord(w.batchId);
    else void undo(entry);
  }, [undo, current, waitingRef]);
  /** Undoes a waiting date batch again (from the toolbar or the inspector),
   * with the user's word for photos that wait for it where given. */
  const undoWaiting = useCallback(
    (batchId: string, confirm?: Records["UndoConfirm"]) => {
      const w = waitingRef.current.find((b) => b.batchId === batchId);
      const entry = lastRef.current && lastRef.current.kind === "meta" && lastRef.current.id === batchId ? lastRef.current : null;
      void undo(entry ?? (w ? waitingEntry(w) : { kind: "meta", id: batchId, label: () => "" }), confirm);
    },
    [undo, waitingRef],
  );

  /** Records the change as the last action and toasts it with its undo. */
  const record = useCallback(
    (entry: LastAction, message: string, tone?: "error") => {
      setLast(entry);
      const toastId = depsRef.current.notify(message, {
        tone,
        actionLabel: translate("toast.undo"),
        onAction: () => void undo(entry),
      });
      if (typeof toastId === "number") {
        const key = offerKey(entry.kind, entry.id);
        offers.current.set(key, [...(offers.current.get(key) ?? []), toastId]);
      }
    },
    [setLast, undo],
  );

  const trashFinished = useCallback(
    (r: TrashResult) => {
      const entry: LastAction = {
        kind: "trash",
        id: r.batchId,
        label: () => translate("trash.undoLabel", { count: r.assets }),
      };
      const reason = firstMessage(r.failures);
      const partial =
        r.failed > 0
          ? reason
            ? translate("trash.partialWithReason", { count: r.failed, message: reason })
            : translate("trash.partial", { count: r.failed })
          : null;
      // Nothing moved: there is nothing to undo.
      if (partial && r.assets === 0) depsRef.current.notify(partial, { tone: "error" });
      else if (partial) record(entry, partial, "error");
      else record(entry, translate("trash.done", { count: r.assets, size: formatBytes(r.bytes) }));
    },
    [record],
  );

  /** A Trash batch brought back whole elsewhere (the duplicates review's own
   * undo): no toast or key offers it again, and the toast says so. */
  const trashUndone = useCallback(
    (batchId: number, done: number) => {
      undone("trash", batchId);
      depsRef.current.notify(translate("trash.undoDone", { count: done }));
    },
    [undone],
  );

  const planExecuted = useCallback(
    (r: PlanResult) => {
      // One renamed file is no batch.
      const label = () =>
        r.kind === "rename"
          ? translate(r.count === 1 ? "rename.file.title" : "rename.title")
          : r.kind === "move"
            ? translate("move.title.move")
            : translate("move.title.copy");
      let text = `${label()} · ${r.count}`;
      if (r.failed > 0) text += ` · ${translate("organize.run.failed", { count: r.failed })}`;
      record({ kind: "plan", id: r.planId, label }, text);
    },
    [record],
  );

  const metadataApplied = useCallback(
    (r: MetaResult) => {
      const count = r.count ?? 0;
      const written = r.written ?? 0;
      const skipped = r.skipped ?? 0;
      const failures = r.failures ?? [];
      const label = () =>
        translate("history.metadata", {
          field: translate(r.field === "place" ? "history.field.place" : "history.field.date"),
          count,
        });
      // Refused for every photo: nothing changed, so there is no change to
      // announce and nothing to undo; the words say why.
      if (r.field === "date" && count === 0 && failures.length > 0) {
        depsRef.current.notify(
          translate("metadata.nothingChanged", {
            field: translate("history.field.date"),
            message: firstMessage(failures) ?? "",
          }),
          { tone: "error" },
        );
        void reloadWaiting();
        return;
      }
      let extra: string | null = null;
      if (failures.length > 0)
        extra = translate("metadata.writeFailed", { count: failures.length, message: firstMessage(failures) ?? "" });
      else if (r.field === "date" && skipped > 0) extra = translate("metadata.writePartial", { written, skipped });
      record(
        { kind: "meta", id: r.batchId, label },
        extra ? `${label()} · ${extra}` : label(),
        failures.length > 0 ? "error" : undefined,
      );
      // A later correction ends (or takes over) an earlier undo that waits.
      if (r.field === "date") void reloadWaiting();
    },
    [record, reloadWaiting],
  );

  const folderRenamed = useCallback(
    (id: number, name: string) =>
      record(
        { kind: "folderRename", id, label: () => translate("folder.renameUndoLabel") },
        translate("folder.renamed", { name }),
      ),
    [record],
  );

  const effective = last ?? (waiting[0] ? waitingEntry(waiting[0]) : null);
  const actions = { undo, undoLast, undoWaiting, record, trashFinished, trashUndone, planExecuted };
  return { last: effective, waiting, ...actions, metadataApplied, folderRenamed };
}

/** The location path under a folder's new path, when it lay inside the old one. */
export function movedPath(path: string, oldPath: string, newPath: string): string | null {
  const trim = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);
  const p = trim(path);
  const o = trim(oldPath);
  if (p === o) return trim(newPath);
  if (p.startsWith(`${o}/`)) return `${trim(newPath)}${p.slice(o.length)}`;
  return null;
}
