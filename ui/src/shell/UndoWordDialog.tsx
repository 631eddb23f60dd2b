// The photos of a date change whose undo waits for the user's word (each found
// at its name carrying the date written, but not proven to be the photo),
// listed from the waiting undos the page already holds: each as it is now
// beside what was written, with the word for it, and once for the whole
// change the word for all of them. One photo is spoken of in the singular.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Undo2 } from "lucide-react";
import { translate } from "../i18n";
import type { Records, WaitingDateUndo } from "../ipc/wire";
import { Modal } from "../ui/Modal";
import { changedWhyText, forWord, UndoCompare, UndoWordButtons, type PhotoForWord } from "../inspector/UndoWord";

type Word = (batchId: string, confirm: Records["UndoConfirm"]) => void;

function UndoWordDialog({ batch, onWord, onClose }: { batch: WaitingDateUndo; onWord: Word; onClose: () => void }) {
  // A photo the word was given for leaves the list at once (its undo runs on):
  // the focus goes to the next photo's word, not to a button that is gone.
  const [given, setGiven] = useState<ReadonlySet<number>>(new Set());
  const photos = batch.waiting.filter(forWord).filter((p) => !given.has(p.assetId));
  const list = useRef<HTMLUListElement | null>(null);
  const moveFocus = useRef(false);
  useEffect(() => {
    if (!moveFocus.current) return;
    moveFocus.current = false;
    list.current?.querySelector<HTMLElement>('[data-testid="undo-word-one"]')?.focus();
  });
  const word = (confirm: Records["UndoConfirm"]) => {
    onWord(batch.batchId, confirm);
    if (confirm === "all" || photos.length <= 1) {
      onClose();
      return;
    }
    setGiven((g) => new Set([...g, ...confirm]));
    moveFocus.current = true;
  };
  const count = photos.length;
  return (
    <Modal
      title={translate("metadata.wordTitle", { count })}
      description={translate(count === 1 ? "metadata.wordIntroOne" : "metadata.wordIntro")}
      onClose={onClose}
      width="4xl"
      footer={
        <>
          {count > 1 && (
            <button type="button" className="btn btn-secondary" data-testid="undo-word-all" onClick={() => word("all")}>
              <Undo2 size={13} />
              {translate("metadata.giveBackAllAnyway", { count })}
            </button>
          )}
          <button type="button" className="btn btn-ghost" onClick={onClose} data-testid="undo-word-close">
            {translate("metadata.wordClose")}
          </button>
        </>
      }
    >
      <ul className="undo-word-list" data-testid="undo-word-dialog" ref={list}>
        {photos.map((photo: PhotoForWord) => (
          <li key={photo.assetId} className="undo-word-item" data-testid="undo-word-item">
            <div className="undo-word-name">{photo.name}</div>
            {photo.compare.otherShape && <p className="undo-word-other">{changedWhyText(photo)}</p>}
            <UndoCompare photo={photo} />
            <UndoWordButtons photo={photo} batchCount={1} onWord={word} />
          </li>
        ))}
      </ul>
    </Modal>
  );
}

/** The dialog's place in the page: `open` shows the batch's photos that wait
 * for the word (none: it stays closed); the batch is read from `waiting` at each
 * render, so a photo given back leaves the list, and the last one the dialog. */
export function useUndoWordDialog(waiting: WaitingDateUndo[], onWord: Word): { open: (batchId: string) => void; dialog: ReactNode } {
  const [batchId, setBatchId] = useState<string | null>(null);
  const open = useCallback((id: string) => setBatchId(id), []);
  const batch = batchId ? waiting.find((b) => b.batchId === batchId) : undefined;
  const shown = batch && batch.waiting.some(forWord) ? batch : null;
  // Once nothing of the batch waits for the word, it is closed for good.
  useEffect(() => {
    if (batchId && !shown) setBatchId(null);
  }, [batchId, shown]);
  const dialog = shown ? <UndoWordDialog batch={shown} onWord={onWord} onClose={() => setBatchId(null)} /> : null;
  return { open, dialog };
}
