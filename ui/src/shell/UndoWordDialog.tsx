// The photos of a date change whose undo waits for the user's word (each saved
// again by another program since its date was written), listed from the
// waiting undos the page already holds: each as it is now beside what was
// written, with the word for it, and the word for all of them at once.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { translate } from "../i18n";
import type { Records, WaitingDateUndo } from "../ipc/wire";
import { Modal } from "../ui/Modal";
import { forWord, UndoCompare, UndoWordButtons } from "../inspector/UndoWord";

type Word = (batchId: string, confirm: Records["UndoConfirm"]) => void;

function UndoWordDialog({ batch, onWord, onClose }: { batch: WaitingDateUndo; onWord: Word; onClose: () => void }) {
  const photos = batch.waiting.filter(forWord);
  const word = (confirm: Records["UndoConfirm"]) => {
    onWord(batch.batchId, confirm);
    if (confirm === "all" || photos.length <= 1) onClose();
  };
  return (
    <Modal
      title={translate("metadata.wordTitle")}
      description={translate("metadata.wordIntro")}
      onClose={onClose}
      width="4xl"
      footer={
        <button type="button" className="btn btn-ghost" onClick={onClose} data-testid="undo-word-close">
          {translate("metadata.wordClose")}
        </button>
      }
    >
      <ul className="undo-word-list" data-testid="undo-word-dialog">
        {photos.map((photo) => (
          <li key={photo.assetId} className="undo-word-item" data-testid="undo-word-item">
            <div className="undo-word-name">{photo.name}</div>
            <UndoCompare photo={photo} />
            <UndoWordButtons photo={photo} batchCount={photos.length} onWord={word} />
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
