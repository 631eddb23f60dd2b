// Which library folders are not offline for a disk away but because another
// folder or disk stands at their place (made anew, restored, another card), as
// the last roots list said: a photo in one says so rather than that its disk
// is not connected. Noted by the library store at every load of the roots.
import { translate } from "../i18n";
import type { RootState } from "../ipc/wire";

let changedPrefixes: string[] = [];
let diskAway = false;

export function noteRootStates(roots: readonly { path: string; state?: RootState }[]): void {
  changedPrefixes = roots
    .filter((r) => r.state === "changed" || r.state === "other_disk" || r.state === "scanning")
    .map((r) => `${r.path.replace(/\/+$/, "")}/`);
  diskAway = roots.some((r) => r.state === "offline");
}

/** What a note over the library's offline photos says: a disk away where one
 * is, else that folders changed where only those stand in. */
export const offlineNote = (): string =>
  translate(!diskAway && changedPrefixes.length > 0 ? "library.changedHint" : "library.offlineHint");

/** Whether the photo at `path` lies in a folder another folder or disk stands in for. */
export const inChangedFolder = (path: string | null | undefined): boolean =>
  !!path && changedPrefixes.some((p) => path.startsWith(p));

/** What an offline photo says of itself: its disk away, or its folder changed. */
export const offlineWords = (path: string | null | undefined, away: string): string =>
  inChangedFolder(path) ? translate("library.changedHint") : translate(away);

/** The short label of an offline photo's tile. */
export const offlineLabel = (path: string | null | undefined): string =>
  translate(inChangedFolder(path) ? "browser.tileChanged" : "browser.tileOffline");
