// What the shell holds for organizing: the workbench request (a fresh
// workbench, and a new session, for every opening), the rename-file request,
// and the root-ensuring function the workbench asks before it uses a folder.
import { useCallback, useRef, useState } from "react";
import type { AssetSummary } from "../browse/types";
import type { Location } from "../browse/location";
import { RenameFileDialog } from "../dialogs/RenameFileDialog";
import { api } from "../ipc/api";
import type { Library, LibraryRoot } from "../library/useLibrary";
import { assetListSource, parentFolder, rootForPath } from "./sources";
import type { ExecutedPlanReport, PlanKind, WorkbenchMode, WorkbenchSource } from "./types";
import type { TrashOutcome, TrashUndoOutcome } from "../dedupe/types";
import { Workbench } from "./Workbench";

type WorkbenchRequest = { sources: WorkbenchSource[]; mode: WorkbenchMode; key: number };
type RenameRequest = { assetId: number; name: string };

export type PlanDone = { planId: string; kind: PlanKind; count: number; failed: number };
export type TrashDone = {
  batchId: number;
  assets: number;
  failed: number;
  bytes: number;
  failures?: { message?: string | null; reason?: string | null; name?: string | null }[];
};

export type OrganizeHostDeps = {
  library: Library;
  location: Location;
  rows: AssetSummary[];
  selectedIds: number[];
  refreshKey: number;
  refreshAll: () => void;
  reloadSidebar: () => void;
  /** The shell's plan handler: toast with undo and the last action. */
  planExecuted: (done: PlanDone) => void;
  /** The shell's handlers of a Trash batch: its toast with undo, and its undo done elsewhere. */
  trashFinished: (done: TrashDone) => void;
  trashUndone: (batchId: number, done: number) => void;
  /** A move took photos away: the selection and the inspector let go. */
  afterMove: () => void;
  notifyError: (message: string) => void;
};

export function useOrganizeHost(deps: OrganizeHostDeps) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [workbench, setWorkbench] = useState<WorkbenchRequest | null>(null);
  const [rename, setRename] = useState<RenameRequest | null>(null);

  const openWorkbench = useCallback((sources: WorkbenchSource[] = [], mode: WorkbenchMode = "rule") => {
    setWorkbench({ sources, mode, key: Date.now() });
  }, []);

  const openWorkbenchForSelection = useCallback(
    (ids?: number[], mode: WorkbenchMode = "rule") => {
      const d = depsRef.current;
      const chosen = ids ?? d.selectedIds;
      if (chosen.length === 0) return;
      const wanted = new Set(chosen);
      const folders = new Set(d.rows.filter((r) => wanted.has(r.id)).map((r) => parentFolder(r.path)));
      const folder = folders.size === 1 ? [...folders][0] : null;
      openWorkbench([assetListSource(chosen, folder)], mode);
    },
    [openWorkbench],
  );

  /** One loaded photo selected: the rename-file dialog; several: the workbench. */
  const requestRename = useCallback((given?: number[]) => {
    const d = depsRef.current;
    // A context menu names its photos while the selection it set has not been drawn yet.
    const ids = given ?? d.selectedIds;
    if (ids.length === 1) {
      const row = d.rows.find((r) => r.id === ids[0]);
      if (row) {
        setRename({ assetId: row.id, name: row.filename });
        return;
      }
    }
    if (ids.length > 0) openWorkbenchForSelection(ids, "rename");
  }, [openWorkbenchForSelection]);

  const ensureRoot = useCallback(async (path: string): Promise<LibraryRoot | null> => {
    const d = depsRef.current;
    const known = rootForPath(d.library.roots, path);
    if (known) return known;
    const added = await d.library.addRootPath(path);
    if (!added) return null;
    void d.library.startScan();
    d.reloadSidebar();
    try {
      const roots = await api.rootsList();
      return rootForPath(roots ?? [], path);
    } catch {
      return null;
    }
  }, []);

  const onWorkbenchExecuted = useCallback((r: ExecutedPlanReport) => {
    const d = depsRef.current;
    if (r.kind === "move") d.afterMove();
    d.planExecuted({ planId: String(r.planId), kind: r.kind, count: r.count, failed: r.failed });
  }, []);
  const onRenamed = useCallback((planId: number, kind: PlanKind, done: number, failed: number) => {
    const d = depsRef.current;
    d.refreshAll();
    d.planExecuted({ planId: String(planId), kind, count: done, failed });
  }, []);

  const onTrashed = useCallback((o: TrashOutcome) => {
    depsRef.current.trashFinished({
      batchId: o.batchId,
      assets: o.assets,
      failed: o.failed,
      bytes: o.bytes,
      failures: o.failures,
    });
  }, []);
  const onTrashUndone = useCallback((batchId: number, o: TrashUndoOutcome) => {
    depsRef.current.trashUndone(batchId, o.done);
  }, []);

  const location = deps.location;
  const overlay = (
    <>
      {workbench && (
        <Workbench
          key={workbench.key}
          initialSources={workbench.sources}
          initialMode={workbench.mode}
          roots={deps.library.roots}
          galleryIds={deps.selectedIds}
          galleryDestination={location.kind === "folder" ? location.path : null}
          refreshKey={deps.refreshKey}
          ensureRoot={ensureRoot}
          onClose={() => setWorkbench(null)}
          onExecuted={onWorkbenchExecuted}
          onRefresh={deps.refreshAll}
          onError={deps.notifyError}
          onTrashed={onTrashed}
          onTrashUndone={onTrashUndone}
        />
      )}
      {rename && (
        <RenameFileDialog
          assetId={rename.assetId}
          name={rename.name}
          onClose={() => setRename(null)}
          onExecuted={onRenamed}
        />
      )}
    </>
  );

  return {
    /** The workbench or the rename-file dialog is open: the shell's keys rest. */
    open: workbench !== null || rename !== null,
    workbenchOpen: workbench !== null,
    overlay,
    openWorkbench,
    openWorkbenchForSelection,
    requestRename,
  };
}
