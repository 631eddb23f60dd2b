// The page's own words for what a date undo did: given back, waits because …,
// left because …, each photo named once by its file's name. The back end
// answers what happened as kinds; its own texts are not shown, so the page
// speaks its own language whatever the back end's is. Counts are worded as
// counted: one photo in the singular.
import { listText, translate } from "../i18n";
import type { MetadataUndone, UndoFailure, WaitingDateUndo, WaitReason } from "../ipc/wire";

/** Why `count` photos' undo waits, in the page's words. */
export const waitReasonText = (reason: WaitReason, count = 1) => translate(`metadata.waitReason.${reason}`, { count });

/** What the user can do about it. */
export const waitAdviceText = (reason: WaitReason, count = 1) => translate(`metadata.waitAdvice.${reason}`, { count });

/** What a photo waits for once what stops it now has passed ("" for nothing). */
export const waitAfterText = (after: WaitReason | null | undefined, count = 1) =>
  after === "changed" ? translate("metadata.waitAfter.changed", { count }) : "";

/** Why it waits now, and what for after that. */
export const waitText = (p: { reason: WaitReason; after?: WaitReason | null }, count = 1) =>
  waitReasonText(p.reason, count) + waitAfterText(p.after, count);

/** The photos of a waiting batch that wait for the user's word. */
export const forWordOf = (w: WaitingDateUndo) => w.waiting.filter((p) => p.reason === "changed");

/** Every photo of the batch waits for the word: asking the undo again could only ask it again. */
export const onlyForWord = (w: WaitingDateUndo | null | undefined) =>
  !!w && w.waiting.length > 0 && forWordOf(w).length === w.waiting.length;

/** Why a waiting undo waits: its first photo's reason, counted over the photos
 * that wait for it, and what to do. */
export const waitingHint = (w: WaitingDateUndo) => {
  const first = w.waiting[0];
  if (!first) return "";
  const count = w.waiting.filter((p) => p.reason === first.reason).length;
  return translate("metadata.undoWaitingHint", { reason: waitText(first, count), advice: waitAdviceText(first.reason, count) });
};

const nameOf = (f: UndoFailure | undefined) => (f?.name ? f.name : translate("metadata.aPhoto"));

// A photo not given back plainly, in one sentence; a camera RAW file of its
// name beside it is named too (another program may have made it from that),
// and so are the date tags that still hold the date written.
function toldText(f: UndoFailure): string {
  const raw = f.raw ? translate("metadata.undoRaw", { raw: f.raw }) : "";
  const carries = f.carries ?? [];
  if (carries.length > 0 && f.kind === "not_carrying")
    return translate("metadata.undoLeft.not_carrying_tags", { name: nameOf(f), tags: listText(carries) }) + raw;
  const still = carries.length > 0 ? translate("metadata.undoStillCarries", { tags: listText(carries) }) : "";
  return translate(`metadata.undoLeft.${f.kind}`, { name: nameOf(f) }) + still + raw;
}

/** The toast of a date undo's answer, whether it says something went otherwise
 * than asked, and whether photos wait for the user's word (the toast then
 * opens their comparison). */
export function metadataUndoWords(r: MetadataUndone | null | undefined): { text: string; error: boolean; forWord: boolean } {
  const failures = r?.failures ?? [];
  const waits = r?.waiting ?? [];
  const byId = new Map(failures.map((f) => [f.assetId, f]));
  const parts = [translate("history.undoDone", { count: r?.count ?? 0 })];
  const confirmed = r?.confirmed?.length ?? 0;
  if (confirmed > 0) parts.push(translate("metadata.undoConfirmed", { count: confirmed }));
  const notWaiting = r?.notWaiting?.length ?? 0;
  if (notWaiting > 0) parts.push(translate("metadata.notWaiting", { count: notWaiting }));
  const forWord = waits.filter((w) => w.reason === "changed");
  const otherWaits = waits.filter((w) => w.reason !== "changed");
  if (otherWaits.length > 0) {
    const first = otherWaits[0];
    const count = otherWaits.length;
    parts.push(
      translate("metadata.undoWaiting", { count, reason: waitText(first, count), advice: waitAdviceText(first.reason, count) }),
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
  return { text: parts.join(" · "), error: waits.length > 0 || told.length > 0 || notWaiting > 0, forWord: forWord.length > 0 };
}
