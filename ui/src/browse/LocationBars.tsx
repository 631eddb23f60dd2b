// The bars under the toolbar: the Videos filters, the review bar and the
// one-line hint of the lists that need attention and of offline folders.
import { AlertTriangle, Loader2, Trash2, X } from "lucide-react";
import { useState } from "react";
import { translate, numberFormat } from "../i18n";
import { toIpcError } from "../ipc/client";
import type { CullCounts } from "../library/useLibraryData";
import { rootNotOnlineHint, type LibraryRoot } from "../library/useLibrary";
import { Modal } from "../ui/Modal";
import { formatBytes } from "./format";
import type { CullState, Location, MediaFilter } from "./location";

/** The counts of what the Videos list shows (files in the Trash left out). */
export type VideoStats = { listedVideos?: number; listedVideoBytes?: number; listedUnplayableVideos?: number };

/** The filter after pressing one chip: each chip toggles its own value. */
export function toggleChip(filter: MediaFilter, chip: string): MediaFilter {
  switch (chip) {
    case "all":
      return { duration: null, orientation: null, playable: null };
    case "short":
    case "long":
      return { ...filter, duration: filter.duration === chip ? null : chip };
    case "portrait":
    case "landscape":
      return { ...filter, orientation: filter.orientation === chip ? null : chip };
    case "external":
      return { ...filter, playable: filter.playable === false ? null : false };
    default:
      return filter;
  }
}

const CHIPS = ["all", "short", "long", "portrait", "landscape", "external"] as const;

function chipOn(filter: MediaFilter, chip: (typeof CHIPS)[number]) {
  switch (chip) {
    case "all":
      return filter.duration === null && filter.orientation === null && filter.playable === null;
    case "short":
    case "long":
      return filter.duration === chip;
    case "portrait":
    case "landscape":
      return filter.orientation === chip;
    case "external":
      return filter.playable === false;
  }
}

export function VideoFilterBar({
  stats,
  filter,
  total,
  setFilter,
}: {
  stats: VideoStats | null;
  filter: MediaFilter;
  total: number | null;
  setFilter: (f: MediaFilter) => void;
}) {
  const unplayable = stats?.listedUnplayableVideos ?? 0;
  return (
    <div className="video-bar" data-testid="video-bar">
      <div className="video-bar-head">
        <span className="video-bar-title">{translate("video.header")}</span>
        <span className="video-bar-meta">
          {translate("video.summary", { count: numberFormat().format(stats?.listedVideos ?? 0), size: formatBytes(stats?.listedVideoBytes ?? 0) })}
        </span>
        {unplayable > 0 && (
          <span className="video-bar-warn" title={translate("video.needExternalHint")}>
            {translate("video.needExternal", { count: unplayable })}
          </span>
        )}
        {total !== null && <span className="video-bar-meta">{translate("video.filtered", { count: total })}</span>}
      </div>
      <div className="chip-row">
        {CHIPS.map((c) => (
          <button
            key={c}
            type="button"
            className={`chip ${chipOn(filter, c) ? "is-on" : ""}`}
            aria-pressed={chipOn(filter, c)}
            onClick={() => setFilter(toggleChip(filter, c))}
          >
            {translate(`video.chip.${c}`)}
          </button>
        ))}
      </div>
    </div>
  );
}

export function locationHintText(location: Location, roots: LibraryRoot[]): string | null {
  switch (location.kind) {
    case "missing-date":
      return translate("browser.missingDateHint");
    case "missing-place":
      return translate("browser.missingPlaceHint");
    case "low-confidence":
      return translate("library.lowConfidenceHint");
    case "errors":
      return translate("library.errorsHint");
    case "folder": {
      const root = roots.find((r) => r.id === location.rootId);
      if (!root || root.online) return null;
      return root.state && root.state !== "offline" ? rootNotOnlineHint(root) : translate("browser.offlineFolderHint");
    }
    default:
      return null;
  }
}

export function LocationHint({ location, roots }: { location: Location; roots: LibraryRoot[] }) {
  const text = locationHintText(location, roots);
  if (!text) return null;
  return (
    <div className="location-hint" title={text} data-testid="location-hint">
      <AlertTriangle size={13} aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

const FILTERS: (CullState | null)[] = [null, "unreviewed", "keep", "maybe", "reject"];

export function CullBar({
  counts,
  filter,
  setFilter,
  fetchTrashIds,
  onTrash,
  clearMarks,
  onCleared,
  onExit,
}: {
  counts: CullCounts | null;
  filter: CullState | null;
  setFilter: (f: CullState | null) => void;
  fetchTrashIds: () => Promise<number[]>;
  onTrash: (ids: number[]) => void;
  clearMarks: () => Promise<number>;
  onCleared: (count: number) => void;
  onExit: () => void;
}) {
  const [busy, setBusy] = useState<"collect" | "clear" | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [clearError, setClearError] = useState<string | null>(null);
  const total = counts?.total ?? 0;
  const reviewed = Math.max(0, total - (counts?.unreviewed ?? 0));
  const marked = (counts?.keep ?? 0) + (counts?.maybe ?? 0) + (counts?.reject ?? 0);
  const reject = counts?.reject ?? 0;
  const countOf = (f: CullState | null) => (f === null ? total : (counts?.[f] ?? 0));

  const collect = async () => {
    setBusy("collect");
    setMessage(null);
    try {
      const ids = await fetchTrashIds();
      if (ids.length === 0) setMessage(translate("cull.nothingToTrash"));
      else onTrash(ids);
    } catch {
      setMessage(translate("cull.trashFailed"));
    } finally {
      setBusy(null);
    }
  };
  const confirmClear = async () => {
    setBusy("clear");
    setClearError(null);
    try {
      const n = await clearMarks();
      setAsking(false);
      onCleared(n);
    } catch (e) {
      void toIpcError(e);
      setClearError(translate("cull.clearFailed"));
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="cull-bar" data-testid="cull-bar">
      <div className="cull-bar-row">
        <span className="cull-bar-title">{translate("cull.barTitle")}</span>
        <span className="cull-bar-progress tabular-nums" data-testid="cull-progress">
          {translate("cull.progress", { reviewed, total })}
        </span>
        <div className="chip-row" role="group">
          {FILTERS.map((f) => (
            <button
              key={f ?? "all"}
              type="button"
              className={`chip ${filter === f ? "is-on" : ""}`}
              aria-pressed={filter === f}
              onClick={() => setFilter(f)}
            >
              {translate(f === null ? "cull.filterAll" : `cull.${f}`)}
              <span className="chip-count tabular-nums">{countOf(f)}</span>
            </button>
          ))}
        </div>
        <span className="toolbar-spacer" />
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy !== null || marked === 0} onClick={() => (setClearError(null), setAsking(true))}>
          {translate("cull.clearMarks")}
        </button>
        <button
          type="button"
          className="btn btn-danger-outline btn-sm"
          title={translate("cull.trashRejectTitle")}
          disabled={busy !== null || reject === 0}
          onClick={collect}
        >
          {busy === "collect" ? <Loader2 size={13} className="animate-spin" /> : <Trash2 size={13} />}
          {busy === "collect"
            ? translate("cull.collecting")
            : translate("cull.trashReject", { count: reject, size: formatBytes(counts?.rejectBytes ?? 0) })}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={onExit}>
          <X size={13} />
          {translate("cull.exit")}
        </button>
      </div>
      {filter === "maybe" && <p className="cull-bar-hint">{translate("cull.secondPassHint")}</p>}
      {filter === "reject" && <p className="cull-bar-hint">{translate("cull.rejectHint")}</p>}
      {filter === null && (counts?.rejectLive ?? 0) > 0 && (
        <p className="cull-bar-hint is-warn">{translate("cull.summaryLive", { count: counts?.rejectLive ?? 0 })}</p>
      )}
      {message && (
        <p className="cull-bar-hint is-error" role="alert">
          {message}
        </p>
      )}
      {asking && (
        <Modal
          title={translate("cull.clearScopeTitle")}
          description={translate("cull.clearScopeBody", { count: marked })}
          width="md"
          onClose={() => setAsking(false)}
          closeOnEscape={busy !== "clear"}
          closeOnBackdrop={busy !== "clear"}
          footer={
            <div className="cull-confirm-foot">
              <span className="cull-confirm-note">{translate("cull.clearSafe")}</span>
              <button type="button" className="btn btn-secondary" disabled={busy === "clear"} onClick={() => setAsking(false)}>
                {translate("common.cancel")}
              </button>
              <button type="button" className="btn btn-primary" disabled={busy === "clear"} onClick={confirmClear}>
                {busy === "clear" && <Loader2 size={14} className="animate-spin" />}
                {translate("cull.clearConfirm", { count: marked })}
              </button>
            </div>
          }
        >
          <p className="cull-confirm-body">{translate("cull.clearDetail")}</p>
          {clearError && (
            <p className="cull-bar-hint is-error" role="alert">
              {clearError}
            </p>
          )}
        </Modal>
      )}
    </div>
  );
}
