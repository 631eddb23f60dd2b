import { ReportDialog } from "../dialogs/ReportDialog";
import { useReportDialogStore } from "../stores/reportDialog";

/** Lives outside the error boundary, so the report can be opened from the crash
 * screen after the rest of the tree is gone. */
export function ReportDialogHost() {
  const open = useReportDialogStore((s) => s.open);
  const close = useReportDialogStore((s) => s.close);
  if (!open) return null;
  return <ReportDialog onClose={close} />;
}
