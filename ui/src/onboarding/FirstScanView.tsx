import { AlertCircle, Folder, Loader2 } from "lucide-react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { lastSegment } from "../browse/format";
import { shortenHome, type Library } from "../library/useLibrary";

/** The library's last failure, under the onboarding's steps. */
export function LibraryError({ library }: { library: Library }) {
  if (!library.error) return null;
  return (
    <p className="library-error" role="alert" data-testid="library-error">
      <AlertCircle size={14} style={{ flex: "none" }} />
      {library.error.message}
    </p>
  );
}

/** The first scan's progress and the roots, until photos are indexed. */
export function FirstScanView({
  library,
  onAdd,
  scanning,
}: {
  library: Library;
  onAdd: () => void;
  scanning: boolean;
}) {
  const progress = library.progress;
  const candidates = progress?.candidates ?? 0;
  const share = candidates > 0 ? Math.round(Math.min(1, (progress?.indexed ?? 0) / candidates) * 100) : null;
  // The stage only goes forward: once files are being read (the counts of a
  // scan only grow) it says so until the scan is over, through the walk of a
  // next folder and the last message too.
  const reading = !!progress && (progress.phase !== "walking" || progress.indexed + (progress.unchanged ?? 0) > 0);
  const phaseText = translate(reading ? "onboarding.scanProbing" : "onboarding.scanWalking");
  const root = progress?.currentRoot ? lastSegment(progress.currentRoot) : "";

  return (
    <section className="card first-scan" data-testid="first-scan">
      <div className="first-scan-head">
        <div className="pick-icon">
          {scanning ? <Loader2 size={20} className="animate-spin" /> : <Folder size={20} />}
        </div>
        <div>
          <h1 className="onboarding-title" data-testid="first-scan-title">
            {translate(scanning ? "onboarding.scanTitle" : "onboarding.emptyTitle")}
          </h1>
          <p className="onboarding-hint">{translate(scanning ? "onboarding.scanHint" : "onboarding.emptyHint")}</p>
        </div>
      </div>

      {scanning && (
        <div className="scan-progress" data-testid="scan-progress">
          <div className="scan-line">
            <span className="scan-phase">
              {phaseText}
              {root && ` · ${root}`}
            </span>
            <span className="tabular-nums" data-testid="scan-count">
              {progress ? `${progress.indexed} / ${progress.candidates}` : ""}
            </span>
          </div>
          <div className="progress-track" data-testid="scan-bar">
            {share === null ? (
              <div className="progress-fill onboarding-progress-indeterminate" style={{ width: "33%" }} />
            ) : (
              <div className="progress-fill" style={{ width: `${share}%`, transition: "width 300ms var(--ease)" }} />
            )}
          </div>
        </div>
      )}

      <ul className="root-rows">
        {library.roots.map((r) => (
          <li key={r.id} className="root-row">
            <Folder size={15} style={{ color: "var(--ink-3)", flex: "none" }} />
            <span className="root-path" title={r.path}>
              {shortenHome(r.path)}
            </span>
            {/* While the scan runs the roots' counts are those of before it: the
                progress line above has the count, and "no photos yet" would contradict it. */}
            <span className="root-count">
              {r.assetCount > 0
                ? translate("common.photos", { count: r.assetCount })
                : !r.online
                  ? translate("common.offline")
                  : scanning
                    ? ""
                    : translate("onboarding.noPhotoYet")}
            </span>
            <button
              type="button"
              className="btn btn-ghost btn-xs"
              onClick={() => void api.revealPath(r.path).catch(() => {})}
            >
              {translate("onboarding.reveal")}
            </button>
          </li>
        ))}
      </ul>

      <div className="pick-footer">
        {scanning ? (
          <button type="button" className="btn btn-secondary" onClick={() => void library.cancelScan()}>
            {translate("onboarding.cancelScan")}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" onClick={() => void library.startScan()}>
            {translate("onboarding.rescan")}
          </button>
        )}
        <button type="button" className="btn btn-secondary" disabled={library.busy} onClick={onAdd}>
          {translate("suggest.other")}
        </button>
      </div>

      {!scanning && <p className="onboarding-note">{translate("onboarding.emptyTip")}</p>}
      <LibraryError library={library} />
    </section>
  );
}
