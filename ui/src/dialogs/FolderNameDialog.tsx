// Naming a folder: a new one under a parent, or a new name for an existing one.
// A rename is checked while the user types (a folder of that name, or one an
// unfinished plan still needs, blocks it).
import { AlertCircle, AlertTriangle, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { Modal } from "../ui/Modal";
import { useDebouncedPreview } from "./useDebouncedPreview";
import "./dialogs.css";
import type { FolderRename, FolderRenamePreviewAnswer } from "../ipc/wire";
import { failureText } from "../shared/failureText";

export const RENAME_CHECK_MS = 220;

export type FolderRenamePreview = FolderRenamePreviewAnswer;
export type FolderRenameRecord = FolderRename;

export type FolderDone =
  | { mode: "rename"; report: FolderRenameRecord }
  | { mode: "create"; path: string };

export type FolderNameDialogProps = {
  mode: "create" | "rename";
  folder?: { path: string; name: string };
  parent?: string;
  onClose: () => void;
  onDone: (done: FolderDone) => void;
};

export const lastSegment = (path: string) => path.replace(/\/+$/, "").split("/").pop() ?? path;

export function FolderNameDialog({ mode, folder, parent, onClose, onDone }: FolderNameDialogProps) {
  const rename = mode === "rename";
  const [name, setName] = useState(rename ? (folder?.name ?? "") : "");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const input = inputRef.current;
    input?.focus();
    input?.select();
  }, []);

  const trimmed = name.trim();
  const path = folder?.path ?? "";
  const { preview, checking } = useDebouncedPreview(
    rename && trimmed !== "" ? () => api.foldersRenamePreview(path, trimmed) : null,
    [rename, path, trimmed],
    RENAME_CHECK_MS,
    { onError: (e) => setError(failureText(e)) },
  );

  const blocked = rename ? (preview?.blocked ?? null) : null;
  const canAct = trimmed !== "" && !running && (!rename || (!checking && !blocked));

  const act = async () => {
    if (!canAct) return;
    setRunning(true);
    setError(null);
    try {
      if (rename) {
        const report = await api.foldersRename(path, trimmed);
        onDone({ mode: "rename", report });
      } else {
        const created = await api.foldersCreate(parent ?? "", trimmed);
        const createdPath = typeof created === "string" ? created : created.path;
        onDone({ mode: "create", path: createdPath });
      }
    } catch (e) {
      setError(failureText(e));
      setRunning(false);
    }
  };

  const close = () => {
    if (!running) onClose();
  };

  let status: React.ReactNode = null;
  if (rename) {
    if (checking) status = <span className="dialog-muted">{translate("folder.previewing")}</span>;
    else if (blocked)
      status = (
        <span className="dialog-amber">
          <AlertTriangle size={14} />
          {blocked}
        </span>
      );
    else if (preview) status = <span className="dialog-muted">{translate("folder.renameCount", { count: preview.assetCount })}</span>;
    else status = <span className="dialog-muted">{translate("folder.renameNoPreview")}</span>;
  }

  return (
    <Modal
      title={translate(rename ? "folder.renameTitle" : "folder.createTitle")}
      description={
        rename ? translate("folder.renameHint") : translate("folder.createHint", { parent: lastSegment(parent ?? "") })
      }
      width="md"
      onClose={close}
      closeOnEscape={!running}
      closeOnBackdrop={!running}
      footer={
        <>
          <span className="dialog-footnote dialog-path" title={rename ? path : parent}>
            {rename ? path : parent}
          </span>
          <div className="dialog-buttons">
            <button type="button" className="btn btn-secondary" disabled={running} onClick={close}>
              {translate("common.cancel")}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              data-testid="folder-action"
              disabled={!canAct}
              onClick={() => void act()}
            >
              {running && <Loader2 size={14} className="animate-spin" />}
              {translate(running ? "folder.working" : rename ? "folder.renameAction" : "folder.createAction")}
            </button>
          </div>
        </>
      }
    >
      <div className="dialog-stack" data-testid="folder-dialog">
        <label className="dialog-field">
          <span className="dialog-label">{translate("folder.nameLabel")}</span>
          <input
            ref={inputRef}
            className="dialog-input"
            data-testid="folder-name"
            value={name}
            placeholder={translate("folder.namePlaceholder")}
            onChange={(e) => {
              setName(e.target.value);
              setError(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void act();
              }
            }}
          />
        </label>
        {rename && (
          <div className="dialog-status" data-testid="folder-status">
            {status}
          </div>
        )}
        {error && (
          <div className="dialog-error" role="alert" data-testid="dialog-error">
            <AlertCircle size={14} />
            {error}
          </div>
        )}
      </div>
    </Modal>
  );
}
