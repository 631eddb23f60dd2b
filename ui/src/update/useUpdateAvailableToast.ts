// The shell's toast for a newer version: its action opens the update notes
// with the event's status.

import { useEffect } from "react";
import { translate } from "../i18n";
import { listenEvent } from "../ipc/client";
import type { NotifyOptions } from "../ui/toasts";
import { useUpdateStore, type UpdateStatus } from "./updateStore";

export function useUpdateAvailableToast(notify: (message: string, options?: NotifyOptions) => unknown) {
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    listenEvent<UpdateStatus | null>("update://available", (status) => {
      const version = status?.latestVersion;
      if (!version) return;
      notify(translate("update.toastAvailable", { version }), {
        actionLabel: translate("update.toastAction"),
        onAction: () => useUpdateStore.getState().openNotes(status),
      });
    }).then(
      (unsubscribe) => (live ? (stop = unsubscribe) : unsubscribe()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [notify]);
}
