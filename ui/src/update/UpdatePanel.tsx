// The status card of the settings' updates page and the panel that offers an
// available update and follows its download. Every text from the back end or
// the release (versions, dates, notes) is rendered as text, never as markup.

import { ArrowUpRight, Check, Loader2 } from "lucide-react";
import { useEffect } from "react";
import { formatBytes } from "../browse/format";
import { dateTimeFormat, translate } from "../i18n";
import { api } from "../ipc/api";
import {
  checkErrorKey,
  failureKey,
  hasInAppPackage,
  releaseSize,
  shownFailure,
  shownPhase,
  useUpdateStore,
  type UpdateStatus,
} from "./updateStore";
import "./update.css";

/** "YYYY-MM-DD" as a long local date; any other text as it comes. */
export function formatPublished(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return text;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(date.getTime())) return text;
  return dateTimeFormat({ year: "numeric", month: "long", day: "numeric" }).format(date);
}

/** The release line: publication date and size, each only when present. */
export function releaseLine(status: UpdateStatus | null | undefined): string {
  const parts: string[] = [];
  if (status?.publishedAt) parts.push(formatPublished(status.publishedAt));
  const size = releaseSize(status);
  if (size !== null) parts.push(formatBytes(size));
  return parts.join(" · ");
}

export function openDownloadPage(): void {
  api.openWebsite("download").catch(() => {});
}

export function UpdatePanel() {
  const status = useUpdateStore((s) => s.status);
  const localState = useUpdateStore((s) => s.localState);
  const progress = useUpdateStore((s) => s.progress);
  const storeCode = useUpdateStore((s) => s.errorCode);
  const storeFrom = useUpdateStore((s) => s.errorFrom);
  const download = useUpdateStore((s) => s.download);
  const cancel = useUpdateStore((s) => s.cancel);
  const install = useUpdateStore((s) => s.install);
  const openNotes = useUpdateStore((s) => s.openNotes);

  const inApp = hasInAppPackage(status);
  const phase = shownPhase(progress, localState);
  // A refused download or a failed install reads as its own failure.
  const failure = (storeCode && storeFrom === "action" ? { code: storeCode } : null) ?? shownFailure(progress, localState);
  const active = phase === "downloading" || phase === "verifying" || phase === "extracting";
  const ready = phase === "ready";
  const hasNotes = (status?.notes?.length ?? 0) > 0;
  const line = releaseLine(status);

  let state = null;
  if (phase === "downloading" && progress) {
    const speed = progress.bytesPerSec > 0 ? ` · ${formatBytes(progress.bytesPerSec)}/s` : "";
    state = (
      <div className="update-progress" data-testid="update-progress">
        <div className="update-bar">
          <div className="update-bar-fill" style={{ width: `${Math.max(0, Math.min(100, progress.percent))}%` }} />
        </div>
        <div className="update-progress-line">
          <span>{translate("update.downloading", { percent: Math.round(progress.percent) })}</span>
          <span className="tabular-nums">
            {`${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)}${speed}`}
          </span>
        </div>
      </div>
    );
  } else if (phase === "verifying" || phase === "extracting") {
    state = (
      <div className="update-muted">
        <Loader2 size={14} className="animate-spin" />
        {translate("update.preparing")}
      </div>
    );
  } else if (failure) {
    state = (
      <div className="update-failed" role="alert">
        {translate(failureKey(failure.code))}
      </div>
    );
  } else if (ready) {
    state = <div className="update-ready">{translate("update.readyToInstall")}</div>;
  } else if (phase === "cancelled") {
    state = <div className="update-muted">{translate("update.cancelled")}</div>;
  }

  const retry = !!failure || phase === "cancelled";
  return (
    <div className="update-panel" data-testid="update-panel">
      <div className="update-panel-head">
        <span className="update-panel-title">
          {translate("update.availableTitle", { version: status?.latestVersion ?? "" })}
        </span>
        {line && <span className="update-panel-release">{line}</span>}
      </div>
      {state}
      <div className="update-actions">
        {active && (
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => void cancel()}>
            {translate("update.cancelDownload")}
          </button>
        )}
        {ready && (
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void install()}>
            {translate("update.restartAndInstall")}
          </button>
        )}
        {!active && !ready && inApp && (
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void download()}>
            {translate(retry ? "update.retry" : "update.downloadAndInstall")}
          </button>
        )}
        {!active && !ready && hasNotes && (
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => openNotes(status)}>
            {translate("update.notesButton")}
          </button>
        )}
        {!active && !ready &&
          (inApp ? (
            <button type="button" className="update-link" onClick={openDownloadPage}>
              {translate("update.manualDownload")}
            </button>
          ) : (
            <button type="button" className="btn btn-primary btn-sm" onClick={openDownloadPage}>
              {translate("update.download")}
              <ArrowUpRight size={13} />
            </button>
          ))}
      </div>
      <p className="update-hint">
        {translate(ready ? "update.installNote" : inApp ? "update.installHintInApp" : "update.installHint")}
      </p>
    </div>
  );
}

/** The updates page's status card: the current version, the last check, the
 * check button, and under it the check error, the panel or "up to date". */
export function UpdateStatusCard() {
  const status = useUpdateStore((s) => s.status);
  const loading = useUpdateStore((s) => s.loading);
  const errorCode = useUpdateStore((s) => s.errorCode);
  const errorFrom = useUpdateStore((s) => s.errorFrom);
  const load = useUpdateStore((s) => s.load);
  const check = useUpdateStore((s) => s.check);

  useEffect(() => {
    void load();
  }, [load]);

  const checked = status?.lastCheckedAt;
  const lastLine =
    checked === null || checked === undefined
      ? translate("update.neverChecked")
      : translate("update.lastChecked", {
          time: dateTimeFormat({ dateStyle: "medium", timeStyle: "short" }).format(new Date(checked * 1000)),
        });
  const checkError = errorCode && errorFrom !== "action" ? errorCode : null;

  let below = null;
  if (checkError) {
    below = (
      <p className="update-failed" role="alert" data-testid="update-error">
        {translate(checkErrorKey(checkError))}
      </p>
    );
  } else if (!loading && status?.updateAvailable) {
    below = <UpdatePanel />;
  } else if (!loading && status && !status.updateAvailable && checked !== null && checked !== undefined) {
    below = (
      <p className="update-ready update-uptodate" data-testid="update-uptodate">
        <Check size={14} />
        {translate("update.upToDate")}
      </p>
    );
  }

  return (
    <div className="settings-card update-card" data-testid="update-card">
      <div className="update-card-head">
        <div className="update-card-text">
          <span className="update-card-label">{translate("update.currentVersion")}</span>
          <span className="update-card-version">{status?.currentVersion ? `v${status.currentVersion}` : "—"}</span>
          <span className="update-card-checked">{lastLine}</span>
        </div>
        <button type="button" className="btn btn-primary btn-sm" disabled={loading} onClick={() => void check()}>
          {loading && <Loader2 size={12} className="animate-spin" />}
          {translate(loading ? "update.checking" : "update.check")}
        </button>
      </div>
      {below && <div className="update-card-below">{below}</div>}
    </div>
  );
}
