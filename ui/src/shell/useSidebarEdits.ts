// Changes asked for from the sidebar: a person's new name (with its undo) and
// a folder added to the library.
import { useCallback, useRef } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { ShellState } from "./useShellState";
import { failureText } from "../shared/failureText";

export function useSidebarEdits(shell: ShellState) {
  const { browser, location, library, notify, refreshLibraryData } = shell;
  // The current location, for handlers that finish after it may have changed.
  const locationRef = useRef(location);
  locationRef.current = location;
  const { replaceLocation } = browser;
  const renamePerson = useCallback(
    async (personId: number, name: string) => {
      type Renamed = { journalId?: number; name?: string; previousName?: string | null };
      let renamed: Renamed | null;
      try {
        renamed = await api.personRename(personId, name);
      } catch (e) {
        notify(failureText(e), { tone: "error" });
        throw e;
      }
      const newName = renamed?.name ?? name;
      const here = locationRef.current;
      if (here.kind === "person" && here.personId === personId) replaceLocation({ ...here, name: newName });
      void refreshLibraryData();
      const journalId = renamed?.journalId;
      const previous = renamed?.previousName ?? null;
      const undo = async () => {
        if (journalId === undefined) return;
        try {
          const r = await api.personUndo(journalId);
          const back = locationRef.current;
          if (!r?.personDeleted && back.kind === "person" && back.personId === personId)
            replaceLocation({ ...back, name: previous || translate("people.unnamed", { id: personId }) });
          void refreshLibraryData();
          if (r?.personDeleted) notify(translate("people.renameUndoneMissing"));
          else if (previous) notify(translate("people.renameUndone", { name: previous }));
          else notify(translate("people.renameUndoneUnnamed", { name: newName }));
        } catch (e) {
          notify(failureText(e), { tone: "error" });
        }
      };
      notify(translate("people.renamed", { name: newName }), {
        actionLabel: journalId === undefined ? undefined : translate("toast.undo"),
        onAction: journalId === undefined ? undefined : () => void undo(),
      });
    },
    [replaceLocation, refreshLibraryData, notify],
  );
  const addFolder = useCallback(async () => {
    // The sidebar and Home show no error of the library's: a folder not added says why here.
    const added = await library.addRoot(
      (e) => notify(e.message, { tone: "error" }),
      (text) => notify(text),
    );
    if (added) {
      void library.startScan();
      void refreshLibraryData();
    }
  }, [library, refreshLibraryData, notify]);
  return { renamePerson, addFolder };
}
