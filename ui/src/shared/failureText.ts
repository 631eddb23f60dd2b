import { toIpcError } from "../ipc/client";
import { translate } from "../i18n";

/** The text a failed call shows: the back end's message, else a generic one. */
export const failureText = (e: unknown) => toIpcError(e).message || translate("toast.failed");
