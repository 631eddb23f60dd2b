// The one handler set behind every context menu: built by the shell from its
// browse state and whichever dialogs it has.
import { useMemo, useRef } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { toIpcError } from "../ipc/client";
import type { CullState } from "../browse/location";
import type { AssetSummary, FolderEntry } from "../browse/types";
import type { ActionHandlers } from "./contextActions";

/** What the shell's overlays offer; a missing one leaves its entries out. */
export type DialogOpeners = {
  openViewerAt?: (id: number) => void;
  openTrash?: (ids: number[]) => void;
  renameFolder?: (folder: FolderEntry) => void;
  newFolder?: (folder: FolderEntry) => void;
  /** The rename request of the selection (the given ids, which the selection
   * is about to become, else the current one). */
  renameSelection?: (ids?: number[]) => void;
};

export type ActionDeps = {
  rows: AssetSummary[];
  openFolder: (folder: FolderEntry) => void;
  selectIds: (ids: number[], activeId?: number | null) => void;
  setFavorite: (ids: number[], favorite: boolean) => void;
  /** Present only while review mode is on. */
  setCull?: (ids: number[], state: CullState) => void;
  notify: (message: string, options?: { tone?: "error" }) => void;
  dialogs: DialogOpeners;
};

export function useActionHandlers(deps: ActionDeps): ActionHandlers {
  const latest = useRef(deps);
  latest.current = deps;
  const { setCull, dialogs } = deps;
  const hasCull = !!setCull;
  const { openTrash, renameFolder, newFolder } = dialogs;
  return useMemo(() => {
    const reveal = (path: string) => {
      api.revealPath(path).catch((e) => {
        latest.current.notify(toIpcError(e).message || translate("toast.failed"), { tone: "error" });
      });
    };
    const handlers: ActionHandlers = {
      openFolder: (folder) => latest.current.openFolder(folder),
      reveal,
      openAssets: (ids, activeId) => {
        const open = latest.current.dialogs.openViewerAt;
        const id = ids.includes(activeId) ? activeId : ids[0];
        if (open && id !== undefined) open(id);
      },
      revealAsset: (id) => {
        const row = latest.current.rows.find((r) => r.id === id);
        if (row) reveal(row.path);
      },
      setFavorite: (ids, favorite) => latest.current.setFavorite(ids, favorite),
      renameAssets: (ids, activeId) => {
        latest.current.selectIds(ids, activeId);
        latest.current.dialogs.renameSelection?.(ids);
      },
    };
    if (hasCull) handlers.setCull = (ids, state) => latest.current.setCull?.(ids, state);
    if (openTrash) handlers.trashAssets = (ids) => latest.current.dialogs.openTrash?.(ids);
    if (renameFolder) handlers.renameFolder = (folder) => latest.current.dialogs.renameFolder?.(folder);
    if (newFolder) handlers.newFolder = (folder) => latest.current.dialogs.newFolder?.(folder);
    return handlers;
  }, [hasCull, openTrash, renameFolder, newFolder]);
}
