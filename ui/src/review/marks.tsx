// The marks every view shares for a verdict: the badge, the wash, the stamp,
// the tag and the bare icon.
import { Check, CircleQuestionMark, X, type LucideIcon } from "lucide-react";
import { translate } from "../i18n";
import { cullLabelKey, isMarked, type CullState, type Verdict } from "./cull";
import "./review.css";

const ICONS: Record<Verdict, LucideIcon> = { keep: Check, maybe: CircleQuestionMark, reject: X };
const STROKE: Record<Verdict, number> = { keep: 3, maybe: 2.25, reject: 3 };

export function CullIcon({ state, size = 14, className }: { state: CullState | string; size?: number; className?: string }) {
  if (!isMarked(state)) return null;
  const Icon = ICONS[state];
  return <Icon size={size} strokeWidth={STROKE[state]} className={className} aria-hidden="true" />;
}

export function CullBadge({ state, compact = false, stamp = false }: { state: CullState | string; compact?: boolean; stamp?: boolean }) {
  if (!isMarked(state)) return null;
  const size = compact ? 15 : 18;
  return (
    <span
      className={`cull-badge cull-tone-${state} ${stamp ? "cull-stamp" : ""}`}
      style={{ width: size, height: size }}
      title={translate(cullLabelKey(state))}
      data-testid="cull-badge"
      data-state={state}
    >
      <CullIcon state={state} size={compact ? 9 : 11} />
    </span>
  );
}

export function CullWash({ state }: { state: CullState | string }) {
  if (!isMarked(state)) return null;
  return <span className={`cull-wash-fill cull-tone-${state} cull-wash`} aria-hidden="true" />;
}

export type StampVariant = "stage" | "panel" | "tile" | "row";

const STAMP_SIZES: Record<StampVariant, { disc: number; icon: number }> = {
  stage: { disc: 96, icon: 44 },
  panel: { disc: 64, icon: 28 },
  tile: { disc: 48, icon: 24 },
  row: { disc: 28, icon: 14 },
};

export function CullStamp({ state, variant }: { state: CullState | string; variant: StampVariant }) {
  if (!isMarked(state)) return null;
  const { disc, icon } = STAMP_SIZES[variant];
  const motion = variant === "stage" || variant === "panel" ? "cull-stamp-stage" : "cull-stamp-overlay";
  return (
    <span
      className={`cull-stamp-mark cull-stamp-${variant} cull-tone-${state} ${motion}`}
      data-testid="cull-stamp"
      data-state={state}
      aria-hidden="true"
    >
      <span className="cull-stamp-discwrap" style={{ width: disc, height: disc }}>
        <span className="cull-stamp-ring cull-ring" />
        <span className="cull-stamp-disc">
          <CullIcon state={state} size={icon} />
        </span>
      </span>
      <span className="cull-stamp-label">{translate(cullLabelKey(state))}</span>
    </span>
  );
}

export function CullTag({ state }: { state: CullState | string }) {
  if (!isMarked(state)) return null;
  return (
    <span className={`cull-tag cull-tone-${state}`} data-testid="cull-tag">
      <CullIcon state={state} size={11} />
      {translate(cullLabelKey(state))}
    </span>
  );
}
