// The shell's actions over the library that need an overlay or an undo: the
// viewer, the Trash dialog, the folder-name dialog, and the last action that
// ⌘Z reverses. The shell hands these to its views and its key handler.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n";
import type { BrowserState, SavedSearch } from "../browse/useBrowserState";
import type { FolderEntry } from "../browse/types";
import type { Location } from "../browse/location";
import { FolderNameDialog, lastSegment, type FolderDone } from "../dialogs/FolderNameDialog";
import { TrashDialog, type TrashOutcome } from "../dialogs/TrashDialog";
import type { NotifyOptions, ToastProgress } from "../ui/toasts";
import type { ReviewContext } from "../review/useViewerReview";
import { Viewer } from "../viewer/Viewer";
import { movedPath, useLastAction } from "./lastAction";
import { useShellViewer } from "./useShellViewer";
import { useUndoWordDialog } from "./UndoWordDialog";

export { facePhotoIds } from "./useShellViewer";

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

export type ShellActionDeps = {
  browser: BrowserState;
  notify: (message: string, options?: NotifyOptions) => number | void;
  dismiss?: (toastId: number) => void;
  updateToast?: (toastId: number, progress: ToastProgress) => void;
  refreshAll: () => void;
  navigateTo: (target: Location, search?: SavedSearch) => void;
  setSelectedFolder: (update: (f: FolderEntry | null) => FolderEntry | null) => void;
  /** Sidebar data and the library, after files left or came back. */
  reloadLibrary: () => void;
  bumpRefresh: () => void;
  /** Changes with every refresh: the date undos that wait are read again. */
  refreshKey?: number;
};

export function useShellActions(deps: ShellActionDeps) {
  const { browser, notify, refreshAll, navigateTo, setSelectedFolder } = deps;
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [trashIds, setTrashIds] = useState<number[] | null>(null);
  const [folderRequest, setFolderRequest] = useState<FolderRequest | null>(null);

  const locationRef = useRef(browser.location);
  locationRef.current = browser.location;
  const followFolder = useCallback(
    (oldPath: string, newPath: string) => {
      const here = locationRef.current;
      if (here.kind === "folder") {
        const moved = movedPath(here.path, oldPath, newPath);
        // The folder the user is in took a new name: the search goes with it.
        if (moved)
          navigateTo(
            { kind: "folder", rootId: here.rootId, path: moved, name: lastSegment(moved) },
            depsRef.current.browser.saveSearch(),
          );
      }
      setSelectedFolder((f) => {
        if (!f) return f;
        const moved = movedPath(f.path, oldPath, newPath);
        return moved ? { ...f, path: moved, name: lastSegment(moved) } : f;
      });
    },
    [navigateTo, setSelectedFolder],
  );
  // The comparison of photos that wait for the user's word: opened by the
  // toolbar's undo, ⌘Z and the toast of an undo that left photos waiting for it.
  const openWordRef = useRef<(batchId: string) => void>(() => {});
  const lastAction = useLastAction({
    notify,
    dismiss: deps.dismiss,
    update: deps.updateToast,
    refreshAll,
    followFolder,
    refreshKey: deps.refreshKey,
    openWord: (batchId) => openWordRef.current(batchId),
  });
  const undoWord = useUndoWordDialog(lastAction.waiting, lastAction.undoWaiting);
  openWordRef.current = undoWord.open;

  // --- the viewer ---------------------------------------------------------------
  const v = useShellViewer({ browser, navigateTo, locationRef, depsRef });
  const { viewer, rowsRef } = v;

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
        failures: outcome.failures,
      });
    },
    [removeCards, selectIds, clearSelection, setSelectedFolder, lastAction, rowsRef],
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
      {undoWord.dialog}
      {viewer && (
        <Viewer
          photos={viewer.list}
          index={viewer.index}
          total={viewer.explicit ? null : browser.page.total}
          onNearEnd={viewer.explicit ? undefined : browser.loadMore}
          onIndex={v.onViewerIndex}
          onClose={v.closeViewer}
          onChanged={() => {
            refreshAll();
            void v.reloadOwnList();
          }}
          selectedIds={browser.selection.ids}
          emphasisFaceId={viewer.faceId}
          onOpenPerson={v.openPerson}
          onOpenUnassigned={v.openUnassigned}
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
    overlays,    openViewerAt: v.openViewerAt,
    closeViewer: v.closeViewer,
    openViewerInList: v.openViewerInList,
    openFacePhotos: v.openFacePhotos,
    openFromKey: v.openFromKey,
    forgetRemembered: v.forgetRemembered,
    openTrash,
    renameFolder: useCallback((folder: { path: string; name: string }) => setFolderRequest({ mode: "rename", folder }), []),
    newFolder: useCallback((parent: string) => setFolderRequest({ mode: "create", parent }), []),
    lastAction: lastAction.last,
    undoLast: lastAction.undoLast,
    waitingUndos: lastAction.waiting,
    undoWaiting: lastAction.undoWaiting,
    openUndoWord: undoWord.open,
    planExecuted: lastAction.planExecuted,
    metadataApplied: lastAction.metadataApplied,
    trashFinished: lastAction.trashFinished,
    trashUndone: lastAction.trashUndone,
  };
}
