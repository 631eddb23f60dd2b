// The diagnostics report: the whole redacted report is shown before anything
// leaves the machine; it is sent, or saved to a file, only on a click.

import { CheckCircle2, FolderOpen, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatBytes } from "../browse/format";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { flushDiagnostics, recordEnvironment } from "../ipc/client";
import { Modal } from "../ui/Modal";
import "./dialogs.css";
import { failureText } from "../shared/failureText";

export const PREVIEW_LINES = 200;
export const NOTE_LIMIT = 500;
export const EMAIL_LIMIT = 254;

type Report = { reportId: string; json: string; bytes: number };
type DialogState = "loading" | "ready" | "sending" | "sent" | "failed";

/** The report pretty-printed (as it came when it is not JSON), cut to its
 * first lines. */
export function previewText(json: string, lines = PREVIEW_LINES): string {
  let text = json;
  try {
    text = JSON.stringify(JSON.parse(json), null, 2);
  } catch {
    // Shown unchanged.
  }
  return text.split("\n").slice(0, lines).join("\n");
}

/** A typed text as it is sent: trimmed, and null when nothing is left. */
export function sentText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}


export function ReportDialog({ onClose }: { onClose: () => void }) {
  const [state, setState] = useState<DialogState>("loading");
  const [report, setReport] = useState<Report | null>(null);
  const [note, setNote] = useState("");
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // Answers that arrive after the dialog closed are dropped.
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    let current = true;
    setState("loading");
    setError(null);
    // The report should carry what the page did just now.
    recordEnvironment();
    void (async () => {
      try {
        await flushDiagnostics();
        const prepared = await api.diagnosticsPreview();
        if (!current) return;
        setReport(prepared);
        setState("ready");
      } catch (e) {
        if (!current) return;
        setError(failureText(e));
        setState("failed");
      }
    })();
    return () => {
      current = false;
      live.current = false;
    };
  }, []);

  const send = async () => {
    if (!report) return;
    setState("sending");
    setError(null);
    setSavedPath(null);
    try {
      await api.diagnosticsSend(report.reportId, report.json, sentText(email), sentText(note));
      if (live.current) setState("sent");
    } catch (e) {
      if (!live.current) return;
      setError(failureText(e));
      setState("failed");
    }
  };

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      const saved = await api.diagnosticsSave(
        report?.reportId ?? null,
        report?.json ?? null,
        sentText(email),
        sentText(note),
      );
      if (live.current) setSavedPath(saved.path);
    } catch (e) {
      if (live.current) setError(failureText(e));
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const sent = state === "sent";
  const footer = sent ? (
    <div className="dialog-buttons">
      <button type="button" className="btn btn-primary" onClick={onClose}>
        {translate("common.close")}
      </button>
    </div>
  ) : (
    <div className="dialog-buttons">
      <button type="button" className="btn btn-secondary" onClick={onClose}>
        {translate("diagnostics.cancel")}
      </button>
      {state === "failed" && (
        <>
          <button type="button" className="btn btn-secondary" disabled={saving} onClick={() => void save()}>
            {saving && <Loader2 size={14} className="animate-spin" />}
            {translate("diagnostics.saveToFile")}
          </button>
          <button type="button" className="btn btn-primary" disabled={!report || saving} onClick={() => void send()}>
            {translate("diagnostics.retry")}
          </button>
        </>
      )}
      {(state === "ready" || state === "sending") && (
        <button type="button" className="btn btn-primary" disabled={state === "sending"} onClick={() => void send()}>
          {state === "sending" && <Loader2 size={14} className="animate-spin" />}
          {translate(state === "sending" ? "diagnostics.sending" : "diagnostics.sendAction")}
        </button>
      )}
    </div>
  );

  let body;
  if (state === "loading") {
    body = (
      <div className="dialog-muted report-preparing" data-testid="report-preparing">
        <Loader2 size={14} className="animate-spin" />
        {translate("diagnostics.preparing")}
      </div>
    );
  } else if (sent) {
    body = (
      <div className="report-sent" data-testid="report-sent">
        <CheckCircle2 size={36} />
        <span>{translate("diagnostics.sentTitle")}</span>
      </div>
    );
  } else {
    body = (
      <>
        {report && (
          <div className="report-preview-block">
            <pre className="report-preview" data-testid="report-preview">
              {previewText(report.json)}
            </pre>
            <div className="report-preview-note">
              <span>{translate("diagnostics.previewNote", { lines: PREVIEW_LINES })}</span>
              <span className="tabular-nums">{formatBytes(report.bytes)}</span>
            </div>
          </div>
        )}
        <label className="report-field">
          <span className="report-label">{translate("diagnostics.noteLabel")}</span>
          <textarea
            className="report-input"
            rows={3}
            maxLength={NOTE_LIMIT}
            placeholder={translate("diagnostics.notePlaceholder")}
            value={note}
            data-testid="report-note"
            onChange={(e) => setNote(e.target.value.slice(0, NOTE_LIMIT))}
          />
        </label>
        <label className="report-field">
          <span className="report-label">{translate("diagnostics.emailLabel")}</span>
          <input
            className="report-input"
            type="email"
            maxLength={EMAIL_LIMIT}
            placeholder={translate("diagnostics.emailPlaceholder")}
            value={email}
            data-testid="report-email"
            onChange={(e) => setEmail(e.target.value.slice(0, EMAIL_LIMIT))}
          />
          <span className="report-hint">{translate("diagnostics.emailHint")}</span>
        </label>
        {error && (
          <div className="dialog-error" role="alert" data-testid="report-error">
            {translate("diagnostics.failed", { message: error })}
          </div>
        )}
        {savedPath && (
          <div className="report-saved" data-testid="report-saved">
            <span className="report-saved-path">{translate("diagnostics.saved", { path: savedPath })}</span>
            <button
              type="button"
              className="btn btn-secondary btn-sm"
              onClick={() => api.revealPath(savedPath).catch(() => {})}
            >
              <FolderOpen size={13} />
              {translate("diagnostics.showInFinder")}
            </button>
          </div>
        )}
      </>
    );
  }

  return (
    <Modal
      title={translate("diagnostics.sendTitle")}
      description={sent ? undefined : translate("diagnostics.sendHint")}
      width="lg"
      zIndex={60}
      onClose={onClose}
      footer={footer}
      footerClassName="report-footer"
    >
      <div className="dialog-stack" data-testid="report-dialog" data-state={state}>
        {body}
      </div>
    </Modal>
  );
}
