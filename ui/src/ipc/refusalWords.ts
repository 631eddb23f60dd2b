// A refusal or failure in the page's language. The back end's message is a
// Chinese sentence; where it is a case the program knows (a file that is not
// the library's photo, a folder made anew, a full or write-protected disk...),
// the answer names the case by a reason key and the file by its name, and the
// page's dictionaries word it. Anything else is shown as the back end said it.
import { translate } from "../i18n";
import type { RefusalReason } from "./wire";
import { refusalReasons } from "./wire/refusalReasons";

export type Worded = { message?: string | null; reason?: RefusalReason | string | null; name?: string | null };

const REASONS = new Set<string>(refusalReasons);

export function refusalWords(w: Worded | null | undefined): string {
  if (!w) return "";
  const reason = w.reason ?? null;
  if (reason && REASONS.has(reason)) {
    if (w.name) return translate(`refusal.${reason}`, { name: w.name });
    return translate(`refusal.unnamed.${reason}`);
  }
  return w.message ?? "";
}
