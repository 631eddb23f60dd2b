// The shell's actions over the library that need an overlay or an undo: the
// viewer, the Trash dialog, the folder-name dialog, and the last action that
// ⌘Z reverses. The shell hands these to its views and its key handler.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n";
import type { BrowserState } from "../browse/useBrowserState";
import type { AssetSummary, FolderEntry } from "../browse/types";
import { api } from "../ipc/api";
import { toIpcError } from "../ipc/client";
import type { Location } from "../browse/location";
import { FolderNameDialog, lastSegment, type FolderDone } from "../dialogs/FolderNameDialog";
import { TrashDialog, type TrashOutcome } from "../dialogs/TrashDialog";
import type { NotifyOptions } from "../ui/toasts";
import type { ReviewContext } from "../review/useViewerReview";
import { Viewer } from "../viewer/Viewer";
import { movedPath, useLastAction } from "./lastAction";

type ViewerState = { list: AssetSummary[]; index: number; explicit: boolean; faceId: number | null };

export type FolderRequest =
  | { mode: "rename"; folder: { path: string; name: string } }
  | { mode: "create"; parent: string };

/** Which photo the gallery shows after a Trash: the active one when it stayed,
 * else the first after it that stayed, else the nearest before it. */
export function photoAfterTrash(rows: { id: number }[], activeId: number | null, moved: ReadonlySet<number>): number | null {
  let at = activeId === null ? -1 : rows.findIndex((r) => r.id === activeId);
  if (at >= 0 && !moved.has(rows[at].id)) return rows[at].id;
  if (at < 0) at = rows.findIndex((r) => moved.has(r.id));
  if (at < 0) return null;
  for (let i = at + 1; i < rows.length; i++) if (!moved.has(rows[i].id)) return rows[i].id;
  for (let i = at - 1; i >= 0; i--) if (!moved.has(rows[i].id)) return rows[i].id;
  return null;
}

const FACE_PHOTOS = 500;

/** The ids the viewer walks for the photos of faces: the first 500, or the 500
 * ending with the focus photo when it lies further down. */
export function facePhotoIds(ids: number[], focusId: number): number[] {
  const head = ids.slice(0, FACE_PHOTOS);
  if (head.includes(focusId)) return head;
  const at = ids.indexOf(focusId);
  return at < 0 ? head : ids.slice(Math.max(0, at + 1 - FACE_PHOTOS), at + 1);
}

export type ShellActionDeps = {
  browser: BrowserState;
  notify: (message: string, options?: NotifyOptions) => void;
  refreshAll: () => void;
  navigateTo: (target: Location) => void;
  setSelectedFolder: (update: (f: FolderEntry | null) => FolderEntry | null) => void;
  /** Sidebar data and the library, after files left or came back. */
  reloadLibrary: () => void;
  bumpRefresh: () => void;
};

export function useShellActions(deps: ShellActionDeps) {
  const { browser, notify, refreshAll, navigateTo, setSelectedFolder } = deps;
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [viewer, setViewer] = useState<ViewerState | null>(null);
  const [trashIds, setTrashIds] = useState<number[] | null>(null);
  const [folderRequest, setFolderRequest] = useState<FolderRequest | null>(null);
  const remembered = useRef<number | null>(null);

  const locationRef = useRef(browser.location);
  locationRef.current = browser.location;
  const followFolder = useCallback(
    (oldPath: string, newPath: string) => {
      const here = locationRef.current;
      if (here.kind === "folder") {
        const moved = movedPath(here.path, oldPath, newPath);
        if (moved) navigateTo({ kind: "folder", rootId: here.rootId, path: moved, name: lastSegment(moved) });
      }
      setSelectedFolder((f) => {
        if (!f) return f;
        const moved = movedPath(f.path, oldPath, newPath);
        return moved ? { ...f, path: moved, name: lastSegment(moved) } : f;
      });
    },
    [navigateTo, setSelectedFolder],
  );
  const lastAction = useLastAction({ notify, refreshAll, followFolder });

  // --- the viewer ---------------------------------------------------------------
  const { setActiveId } = browser;
  const rows = browser.page.rows;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const openViewerAt = useCallback(
    (id: number) => {
      const list = rowsRef.current;
      const index = list.findIndex((r) => r.id === id);
      if (index < 0) return;
      remembered.current = id;
      setActiveId(id);
      setViewer({ list: list.slice(), index, explicit: false, faceId: null });
    },
    [setActiveId],
  );
  const openViewerInList = useCallback(
    (list: AssetSummary[], id: number, faceId: number | null = null) => {
      const index = list.findIndex((r) => r.id === id);
      if (index < 0) return;
      remembered.current = id;
      setActiveId(id);
      setViewer({ list, index, explicit: true, faceId });
    },
    [setActiveId],
  );

  const openFacePhotos = useCallback(
    async (assetIds: number[], focusId: number, faceId: number | null) => {
      const ids = facePhotoIds(assetIds, focusId);
      if (ids.length === 0) return;
      try {
        const page = await api.assetsBrowse({
          scope: { kind: "assets", ids },
          sort: "captured",
          direction: "desc",
          cursor: null,
          limit: ids.length,
          search: null,
          filters: null,
        });
        const byId = new Map(page.rows.map((r) => [r.id, r]));
        const list = ids.map((id) => byId.get(id)).filter((r): r is AssetSummary => !!r);
        if (list.length === 0) return;
        openViewerInList(list, focusId, faceId);
      } catch (e) {
        depsRef.current.notify(toIpcError(e).message || translate("toast.failed"), { tone: "error" });
      }
    },
    [openViewerInList],
  );

  // A person's name on a face box leads to that person (or to the unassigned faces).
  const openPerson = useCallback(
    (personId: number, name: string) => {
      setViewer(null);
      navigateTo({ kind: "person", personId, name });
    },
    [navigateTo],
  );
  const openUnassigned = useCallback(() => {
    setViewer(null);
    if (locationRef.current.kind !== "unassigned-faces") navigateTo({ kind: "unassigned-faces" });
  }, [navigateTo]);

  // A snapshot follows the rows it came from (new flags, names), keeping its order.
  useEffect(() => {
    setViewer((v) => {
      if (!v || v.explicit) return v;
      const byId = new Map(rows.map((r) => [r.id, r]));
      let changed = false;
      const list = v.list.map((r) => {
        const fresh = byId.get(r.id);
        if (fresh && fresh !== r) {
          changed = true;
          return fresh;
        }
        return r;
      });
      return changed ? { ...v, list } : v;
    });
  }, [rows]);
  useEffect(() => {
    if (viewer && !viewer.list[viewer.index]) setViewer(null);
  }, [viewer]);

  const onViewerIndex = useCallback(
    (index: number) => {
      setViewer((v) => {
        if (!v || !v.list[index]) return v;
        remembered.current = v.list[index].id;
        setActiveId(v.list[index].id);
        return { ...v, index };
      });
    },
    [setActiveId],
  );
  const closeViewer = useCallback(() => {
    const id = remembered.current;
    if (id !== null && rowsRef.current.some((r) => r.id === id)) setActiveId(id);
    setViewer(null);
  }, [setActiveId]);

  const forgetRemembered = useCallback(() => {
    remembered.current = null;
  }, []);

  /** The open key: the remembered photo while still loaded, else the active,
   * else the first selected. False when there is nothing to open. */
  const openFromKey = useCallback((): boolean => {
    const loaded = (id: number | null) => id !== null && rowsRef.current.some((r) => r.id === id);
    const sel = browser.selection;
    const id = loaded(remembered.current)
      ? remembered.current
      : sel.activeId !== null
        ? sel.activeId
        : (sel.ids[0] ?? null);
    if (id === null || !loaded(id)) return false;
    openViewerAt(id);
    return true;
  }, [browser.selection, openViewerAt]);

  // --- Trash ----------------------------------------------------------------------------
  const openTrash = useCallback((ids: number[]) => {
    if (ids.length > 0) setTrashIds(ids);
  }, []);
  const { removeCards, selectIds, clearSelection } = browser;
  const galleryRef = useRef(browser.viewMode === "gallery");
  galleryRef.current = browser.viewMode === "gallery";
  const activeRef = useRef(browser.selection.activeId);
  activeRef.current = browser.selection.activeId;
  const onTrashed = useCallback(
    (outcome: TrashOutcome) => {
      setTrashIds(null);
      const moved = new Set(outcome.assetIds ?? []);
      const next = galleryRef.current ? photoAfterTrash(rowsRef.current, activeRef.current, moved) : null;
      removeCards([...moved], outcome.assets ?? moved.size);
      if (next !== null) selectIds([next], next);
      else clearSelection();
      setSelectedFolder(() => null);
      const d = depsRef.current;
      d.browser.refreshFolders();
      d.reloadLibrary();
      d.bumpRefresh();
      lastAction.trashFinished({
        batchId: outcome.batchId,
        assets: outcome.assets ?? moved.size,
        failed: outcome.failed ?? 0,
        bytes: outcome.bytes ?? 0,
      });
    },
    [removeCards, selectIds, clearSelection, setSelectedFolder, lastAction],
  );

  // --- folder names ----------------------------------------------------------------------
  const onFolderDone = useCallback(
    (done: FolderDone) => {
      setFolderRequest(null);
      refreshAll();
      if (done.mode === "rename") {
        const { id, oldPath, newPath } = done.report;
        followFolder(oldPath, newPath);
        lastAction.folderRenamed(id, lastSegment(newPath));
      } else notify(translate("folder.created", { name: lastSegment(done.path) }));
    },
    [refreshAll, followFolder, lastAction, notify],
  );

  const overlayOpen = viewer !== null || trashIds !== null || folderRequest !== null;

  /** The overlays; `review` is the pass the viewer runs while review mode is on. */
  const overlays = (review: ReviewContext | null): ReactNode => (
    <>
      {viewer && (
        <Viewer
          photos={viewer.list}
          index={viewer.index}
          onIndex={onViewerIndex}
          onClose={closeViewer}
          onChanged={refreshAll}
          selectedIds={browser.selection.ids}
          emphasisFaceId={viewer.faceId}
          onOpenPerson={openPerson}
          onOpenUnassigned={openUnassigned}
          review={review}
        />
      )}
      {trashIds && <TrashDialog assetIds={trashIds} onClose={() => setTrashIds(null)} onTrashed={onTrashed} />}
      {folderRequest &&
        (folderRequest.mode === "rename" ? (
          <FolderNameDialog
            mode="rename"
            folder={folderRequest.folder}
            onClose={() => setFolderRequest(null)}
            onDone={onFolderDone}
          />
        ) : (
          <FolderNameDialog
            mode="create"
            parent={folderRequest.parent}
            onClose={() => setFolderRequest(null)}
            onDone={onFolderDone}
          />
        ))}
    </>
  );

  return {
    viewerOpen: viewer !== null,
    overlayOpen,
    overlays,
    openViewerAt,
    closeViewer,
    openViewerInList,
    openFacePhotos,
    openFromKey,
    forgetRemembered,
    openTrash,
    renameFolder: useCallback((folder: { path: string; name: string }) => setFolderRequest({ mode: "rename", folder }), []),
    newFolder: useCallback((parent: string) => setFolderRequest({ mode: "create", parent }), []),
    lastAction: lastAction.last,
    undoLast: lastAction.undoLast,
    planExecuted: lastAction.planExecuted,
    metadataApplied: lastAction.metadataApplied,
  };
}
