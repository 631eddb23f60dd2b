import { translate } from "../i18n";
import { useReportDialogStore } from "../stores/reportDialog";
import { Modal } from "../ui/Modal";

/** Lives outside the error boundary, so the report can be opened from the crash
 * screen after the rest of the tree is gone. */
export function ReportDialogHost() {
  const open = useReportDialogStore((s) => s.open);
  const close = useReportDialogStore((s) => s.close);
  if (!open) return null;
  return (
    <Modal title={translate("diagnostics.sendTitle")} width="lg" zIndex={60} onClose={close}>
      <p style={{ margin: 0, fontSize: 13, color: "var(--muted-foreground)" }} data-testid="report-dialog">
        {translate("diagnostics.sendReportHint")}
      </p>
    </Modal>
  );
}
