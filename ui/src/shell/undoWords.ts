// The page's own words for what a date undo did: given back, waits because …,
// left because …, each photo named once by its file's name. The back end
// answers what happened as kinds; its own texts are not shown, so the page
// speaks its own language whatever the back end's is.
import { translate } from "../i18n";
import type { MetadataUndone, UndoFailure, WaitingDateUndo, WaitReason } from "../ipc/wire";

/** Why a photo's undo waits, in the page's words. */
export const waitReasonText = (reason: WaitReason) => translate(`metadata.waitReason.${reason}`);

/** What the user can do about it. */
export const waitAdviceText = (reason: WaitReason) => translate(`metadata.waitAdvice.${reason}`);

/** The photos of a waiting batch that wait for the user's word. */
export const forWordOf = (w: WaitingDateUndo) => w.waiting.filter((p) => p.reason === "changed");

/** Why a waiting undo waits: its first photo's reason, and what to do. */
export const waitingHint = (w: WaitingDateUndo) => {
  const first = w.waiting[0];
  if (!first) return "";
  return translate("metadata.undoWaitingHint", { reason: waitReasonText(first.reason), advice: waitAdviceText(first.reason) });
};

const nameOf = (f: UndoFailure | undefined) => (f?.name ? f.name : translate("metadata.aPhoto"));

// A photo not given back plainly, in one sentence; a camera RAW file of its
// name beside it is named too (another program may have made it from that).
function toldText(f: UndoFailure): string {
  const raw = f.raw ? translate("metadata.undoRaw", { raw: f.raw }) : "";
  return translate(`metadata.undoLeft.${f.kind}`, { name: nameOf(f) }) + raw;
}

/** The toast of a date undo's answer, and whether it says something went otherwise than asked. */
export function metadataUndoWords(r: MetadataUndone | null | undefined): { text: string; error: boolean } {
  const failures = r?.failures ?? [];
  const waits = r?.waiting ?? [];
  const byId = new Map(failures.map((f) => [f.assetId, f]));
  const parts = [translate("history.undoDone", { count: r?.count ?? 0 })];
  const confirmed = r?.confirmed?.length ?? 0;
  if (confirmed > 0) parts.push(translate("metadata.undoConfirmed", { count: confirmed }));
  const forWord = waits.filter((w) => w.reason === "changed");
  const otherWaits = waits.filter((w) => w.reason !== "changed");
  if (otherWaits.length > 0) {
    const reason = otherWaits[0].reason;
    parts.push(
      translate("metadata.undoWaiting", { count: otherWaits.length, reason: waitReasonText(reason), advice: waitAdviceText(reason) }),
    );
  }
  for (const f of failures)
    if (f.kind === "waits" && f.there) parts.push(translate("metadata.undoFoundAt", { name: nameOf(f), there: f.there }));
  if (forWord.length === 1) {
    const f = byId.get(forWord[0].assetId);
    parts.push(translate("metadata.undoForWord", { name: nameOf(f) }) + (f?.raw ? translate("metadata.undoRaw", { raw: f.raw }) : ""));
  } else if (forWord.length > 1) {
    parts.push(translate("metadata.undoForWordMany", { count: forWord.length }));
  }
  const told = failures.filter((f) => f.kind !== "waits");
  if (told.length > 0) parts.push(toldText(told[0]));
  if (told.length > 1) parts.push(translate("metadata.undoLeftMore", { count: told.length - 1 }));
  return { text: parts.join(" · "), error: waits.length > 0 || told.length > 0 };
}
