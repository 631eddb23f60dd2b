// Everything review mode adds to the viewer, in one hook: the pass over the
// range, the review keys (taken in the capture phase, before the viewer's own),
// the panel under the stage, the stamp on the stage and the completion screen.
import { useEffect, useMemo, type ReactNode } from "react";
import type { BrowseFilters, BrowseScope } from "../browse/location";
import type { AssetSummary } from "../browse/types";
import { translate } from "../i18n";
import { formatShortcut, useShortcutMap } from "../shortcuts/shortcuts";
import { reviewedCount, type CullState, type CullStats } from "./cull";
import { CullCompleteOverlay, CullPanel, type CullKeys } from "./CullPanel";
import { CullStamp } from "./marks";
import { useCullSession } from "./useCullSession";
import { useViewerCull } from "./useViewerCull";

/** What the shell gives the viewer in review mode. */
export type ReviewContext = {
  scope: BrowseScope;
  filters: BrowseFilters | null;
  search: string | null;
  label: string;
  counts: CullStats | null;
  onOpenState: (state: CullState) => void;
};

export function useViewerReview({
  context,
  photos,
  index,
  onIndex,
  onClose,
  onChanged,
  paused = false,
}: {
  context: ReviewContext | null;
  photos: AssetSummary[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  onChanged?: () => void;
  /** The editor is open: its keys come first. */
  paused?: boolean;
}): {
  panel: ReactNode;
  stageOverlay: ReactNode;
  /** The progress and the range, for the right of the viewer's header. */
  header: ReactNode;
  moveTo: (index: number) => void;
} {
  const enabled = context !== null;
  const shortcuts = useShortcutMap();
  const session = useCullSession({
    enabled,
    scope: context?.scope ?? null,
    initial: context?.counts ?? null,
    filters: context?.filters ?? null,
    search: context?.search ?? null,
  });
  const finish = () => context?.onOpenState("reject");
  const cull = useViewerCull({ session, photos, index, onIndex, shortcuts, onFinish: finish, onChanged });

  const { onKeyDown } = cull;
  useEffect(() => {
    if (!enabled || paused) return;
    const onKey = (e: KeyboardEvent) => void onKeyDown(e);
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [enabled, paused, onKeyDown]);

  const keys = useMemo<CullKeys>(() => {
    const text = (id: string) => (shortcuts[id]?.key ? formatShortcut(shortcuts[id]) : "");
    return {
      keep: text("cull.keep"),
      maybe: text("cull.maybe"),
      reject: text("cull.reject"),
      clear: text("cull.clear"),
      undo: text("cull.undo"),
      finish: text("cull.finish"),
    };
  }, [shortcuts]);

  if (!context) return { panel: null, stageOverlay: null, header: null, moveTo: onIndex };
  const photo = photos[index];
  const pulse = session.pulse;
  const panel = (
    <CullPanel
      counts={session.counts}
      current={photo ? session.stateOf(photo) : "unreviewed"}
      isVideo={photo?.kind === "video"}
      keys={keys}
      canUndo={session.canUndo}
      failure={session.failure}
      flash={pulse}
      onMark={cull.mark}
      onClear={cull.clear}
      onUndo={cull.undo}
      onFinish={finish}
      onRetry={session.retry}
      onDismissFailure={session.dismissError}
    />
  );
  const marked = pulse ? photos.find((p) => pulse.ids.has(p.id)) : undefined;
  const stageOverlay = (
    <>
      {pulse && marked && <CullStamp key={pulse.token} state={pulse.state} variant="stage" />}
      {session.justCompleted && session.counts && (
        <CullCompleteOverlay
          counts={session.counts}
          onOpenReject={() => context.onOpenState("reject")}
          onOpenMaybe={() => context.onOpenState("maybe")}
          onExit={onClose}
        />
      )}
    </>
  );
  const counts = session.counts;
  const header = (
    <div className="viewer-review-head" data-testid="viewer-review-progress">
      {counts && (
        <span className="viewer-review-progress tabular-nums">
          {translate("cull.progress", { reviewed: reviewedCount(counts), total: counts.total })}
        </span>
      )}
      {context.label && (
        <span className="viewer-review-range" title={context.label}>
          {context.label}
        </span>
      )}
    </div>
  );
  return { panel, stageOverlay, header, moveTo: cull.moveTo };
}
