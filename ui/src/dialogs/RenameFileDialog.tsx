// Renaming one photo: only the name changes, through a previewed plan, so the
// rename is journalled and undoable like every other organize action.
import { AlertCircle, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { listText, translate } from "../i18n";
import { api } from "../ipc/api";
import { toIpcError } from "../ipc/client";
import { buildFileRenameRequest, splitFileName } from "../organize/requests";
import { Modal } from "../ui/Modal";
import { useDebouncedPreview } from "./useDebouncedPreview";
import type { PlanKind } from "../organize/types";
import "./dialogs.css";

export const RENAME_PREVIEW_MS = 220;

export type RenameFileDialogProps = {
  assetId: number;
  /** The current file name, extension included. */
  name: string;
  onClose: () => void;
  onExecuted: (planId: number, kind: PlanKind, done: number, failed: number) => void;
};

const failureText = (e: unknown) =>
  e instanceof Error || (e !== null && typeof e === "object") ? toIpcError(e).message || translate("toast.failed") : translate("toast.failed");

export function RenameFileDialog({ assetId, name, onClose, onExecuted }: RenameFileDialogProps) {
  const { base, extension } = splitFileName(name);
  const [input, setInput] = useState(base);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const el = inputRef.current;
    el?.focus();
    el?.select();
  }, []);

  const trimmed = input.trim();
  const newName = trimmed === "" ? null : trimmed + extension;
  const unchanged = newName === name;

  const { preview, checking: previewing } = useDebouncedPreview(
    newName === null || unchanged ? null : () => api.planPreview(buildFileRenameRequest(assetId, newName)),
    [assetId, newName, unchanged],
    RENAME_PREVIEW_MS,
    { onStart: () => setError(null), onError: (e) => setError(failureText(e)) },
  );

  const canAct = newName !== null && !unchanged && !previewing && !running && error === null;

  const act = async () => {
    if (!canAct || newName === null) return;
    setRunning(true);
    setError(null);
    const request = buildFileRenameRequest(assetId, newName);
    try {
      const plan = await api.planCreate(request, null);
      await api.planConfirm(plan.id);
      const report = await api.planExecute(plan.id, () => {});
      onExecuted(plan.id, "rename", report?.done ?? 0, report?.failed ?? 0);
      onClose();
    } catch (e) {
      setError(failureText(e));
      setRunning(false);
    }
  };

  const close = () => {
    if (!running) onClose();
  };
  const replaced = preview?.summary?.replaced ?? [];
  const conflicts = preview?.summary?.conflicts ?? 0;

  return (
    <Modal
      title={translate("rename.file.title")}
      description={translate("rename.file.hint")}
      width="md"
      onClose={close}
      closeOnEscape={!running}
      closeOnBackdrop={!running}
      footer={
        <div className="dialog-buttons">
          <button type="button" className="btn btn-secondary" disabled={running} onClick={close}>
            {translate("common.cancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            data-testid="rename-file-action"
            disabled={!canAct}
            onClick={() => void act()}
          >
            {running && <Loader2 size={14} className="animate-spin" />}
            {translate("rename.file.action")}
          </button>
        </div>
      }
    >
      <div className="dialog-stack" data-testid="rename-file-dialog">
        <label className="dialog-field">
          <span className="dialog-label">{translate("rename.newName")}</span>
          <span className="rename-file-field">
            <input
              ref={inputRef}
              className="dialog-input"
              data-testid="rename-file-input"
              value={input}
              disabled={running}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void act();
                }
              }}
            />
            {extension && (
              <span className="rename-file-ext" data-testid="rename-file-ext">
                {extension}
              </span>
            )}
          </span>
        </label>
        {error ? (
          <div className="dialog-error" role="alert" data-testid="dialog-error">
            <AlertCircle size={14} />
            {error}
          </div>
        ) : (
          trimmed !== "" && (
            <div className="rename-file-summary" data-testid="rename-file-summary">
              <div>
                <span className="dialog-label">{translate("rename.oldName")}</span>
                <span className="rename-file-name">{name}</span>
              </div>
              <div>
                <span className="dialog-label">{translate("rename.newName")}</span>
                <span className="rename-file-name" data-testid="rename-file-new">
                  {newName}
                  {conflicts !== 0 && <span className="dialog-amber"> · {translate("rename.conflict")}</span>}
                </span>
                {previewing && <Loader2 size={13} className="animate-spin" />}
              </div>
            </div>
          )
        )}
        {!error && replaced.length > 0 && (
          <div className="dialog-muted" data-testid="rename-file-replaced">
            {translate("rename.file.replaced", { list: listText(replaced.map((r) => r.character)) })}
          </div>
        )}
      </div>
    </Modal>
  );
}
