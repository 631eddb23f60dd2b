// The notes of an available update with the buttons to get it, opened from
// the new-version toast and from the updates page. Notes are shown as text.

import { ArrowUpRight, Download, RotateCcw } from "lucide-react";
import { translate } from "../i18n";
import { Modal } from "../ui/Modal";
import { openDownloadPage, releaseLine } from "./UpdatePanel";
import { hasInAppPackage, shownPhase, useUpdateStore } from "./updateStore";
import "./update.css";

export function UpdateNotesDialog({ onOpenSettings }: { onOpenSettings: () => void }) {
  const notesOpen = useUpdateStore((s) => s.notesOpen);
  const status = useUpdateStore((s) => s.status);
  const localState = useUpdateStore((s) => s.localState);
  const progress = useUpdateStore((s) => s.progress);
  const closeNotes = useUpdateStore((s) => s.closeNotes);
  const download = useUpdateStore((s) => s.download);
  const install = useUpdateStore((s) => s.install);
  if (!notesOpen || !status?.updateAvailable) return null;

  const ready = shownPhase(progress, localState) === "ready";
  const inApp = hasInAppPackage(status);
  const sections = (status.notes ?? []).filter(Boolean);
  const line = releaseLine(status);

  let main;
  if (ready) {
    main = (
      <button type="button" className="btn btn-primary" onClick={() => void install()}>
        <RotateCcw size={14} />
        {translate("update.restartAndInstall")}
      </button>
    );
  } else if (inApp) {
    main = (
      <button
        type="button"
        className="btn btn-primary"
        onClick={() => {
          void download();
          closeNotes();
          onOpenSettings();
        }}
      >
        <Download size={14} />
        {translate("update.downloadAndInstall")}
      </button>
    );
  } else {
    main = (
      <button type="button" className="btn btn-primary" onClick={openDownloadPage}>
        {translate("update.download")}
        <ArrowUpRight size={14} />
      </button>
    );
  }

  return (
    <Modal
      title={translate("update.availableTitle", { version: status.latestVersion ?? "" })}
      description={line || undefined}
      width="md"
      onClose={closeNotes}
      footer={
        <div className="dialog-buttons">
          <button type="button" className="btn btn-secondary" onClick={closeNotes}>
            {translate("update.later")}
          </button>
          {main}
        </div>
      }
    >
      <div className="update-notes" data-testid="update-notes">
        {sections.length === 0 ? (
          <p className="update-muted">{translate("update.notesEmpty")}</p>
        ) : (
          sections.map((section, i) => (
            <section key={i} className="update-notes-section">
              {section.title && <h3 className="update-notes-title">{section.title}</h3>}
              <ul>
                {(section.items ?? []).map((item, j) => (
                  <li key={j}>{item}</li>
                ))}
              </ul>
            </section>
          ))
        )}
      </div>
    </Modal>
  );
}
