// What the shell does with the user's picks: selecting photos and folders,
// favourites, the views' scroll memory, review marks and the context menu's
// handlers.
import { useCallback } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { FolderEntry } from "../browse/types";
import { useReviewHold } from "../inspector/useReviewHold";
import { useActionHandlers } from "../actions/useActionHandlers";
import { useGridMarks } from "./useGridMarks";
import type { ShellState } from "./useShellState";
import { failureText } from "../shared/failureText";

export type ShellSelection = ReturnType<typeof useShellSelection>;

export function useShellSelection(shell: ShellState) {
  const { browser, actions, inspector, notify, navigateTo, setSelectedFolder, setRefreshKey, refreshLibrary } = shell;
  const { scrollMemory, organize } = shell;
  const { forgetRemembered } = actions;
  const { open: inspectorOpen, close: inspectorClose } = inspector;

  const { select, selectMany, clearSelection, selectAll } = browser;
  const onSelect = useCallback(
    (id: number, modifiers: { meta: boolean; shift: boolean }) => {
      setSelectedFolder(null);
      forgetRemembered();
      select(id, modifiers);
      inspectorOpen();
    },
    [select, forgetRemembered, inspectorOpen, setSelectedFolder],
  );
  const onArrowSelect = useCallback(
    (id: number, shift: boolean) => {
      forgetRemembered();
      select(id, { shift });
    },
    [select, forgetRemembered],
  );
  const onMarqueeSelect = useCallback(
    (ids: number[]) => {
      forgetRemembered();
      selectMany(ids);
    },
    [selectMany, forgetRemembered],
  );
  const onBlankClick = useCallback(() => {
    forgetRemembered();
    clearSelection();
    setSelectedFolder(null);
    inspectorClose();
  }, [clearSelection, forgetRemembered, inspectorClose, setSelectedFolder]);
  const onSelectFolder = useCallback(
    (folder: FolderEntry) => {
      clearSelection();
      setSelectedFolder(folder);
      inspectorOpen();
    },
    [clearSelection, inspectorOpen, setSelectedFolder],
  );
  const onOpenFolder = useCallback(
    (folder: FolderEntry) => {
      if (folder.rootId === undefined) return;
      navigateTo({ kind: "folder", rootId: folder.rootId, path: folder.path, name: folder.name });
    },
    [navigateTo],
  );
  const runSelectAll = useCallback(async () => {
    forgetRemembered();
    try {
      const result = await selectAll();
      if (result.cut)
        notify(
          translate("browser.selectAllLimit", {
            count: browser.page.total ?? result.count,
            limit: result.count,
          }),
        );
    } catch (e) {
      notify(failureText(e), { tone: "error" });
    }
  }, [selectAll, notify, browser.page.total, forgetRemembered]);

  const { patchCards } = browser;
  const onToggleFavorite = useCallback(
    async (ids: number[], favorite: boolean) => {
      try {
        await api.assetsSetFavorite(ids, favorite);
        patchCards(ids, { favorite });
        void refreshLibrary();
        setRefreshKey((k) => k + 1);
      } catch (e) {
        notify(failureText(e), { tone: "error" });
      }
    },
    [patchCards, refreshLibrary, notify, setRefreshKey],
  );

  const openPhoto = actions.openViewerAt;
  const rememberGridScroll = useCallback(
    (offset: number) => {
      scrollMemory.current.grid = offset;
    },
    [scrollMemory],
  );
  const rememberListScroll = useCallback(
    (offset: number) => {
      scrollMemory.current.list = offset;
    },
    [scrollMemory],
  );

  // --- review marks -------------------------------------------------------------------
  const { cullMode } = browser;
  const { setCull, undoMark: undoCullMark, cullPulse } = useGridMarks(shell);

  const inspectorSelection = useReviewHold(browser.selection.ids, browser.selection.activeId, cullPulse);

  const actionHandlers = useActionHandlers({
    rows: browser.page.rows,
    openFolder: onOpenFolder,
    selectIds: browser.selectIds,
    setFavorite: onToggleFavorite,
    setCull: cullMode ? setCull : undefined,
    notify,
    dialogs: {
      openViewerAt: openPhoto,
      openTrash: actions.openTrash,
      renameFolder: actions.renameFolder,
      newFolder: (folder) => actions.newFolder(folder.path),
      renameSelection: organize.requestRename,
    },
  });

  return {
    onSelect, onArrowSelect, onMarqueeSelect, onBlankClick, onSelectFolder, onOpenFolder, runSelectAll,
    onToggleFavorite, openPhoto, rememberGridScroll, rememberListScroll, cullPulse, setCull, undoCullMark, inspectorSelection,
    actionHandlers,
  };
}
