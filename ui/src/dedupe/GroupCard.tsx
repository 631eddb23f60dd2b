// One duplicate group: its photos side by side with what the user decided for
// each, and the attributes that tell the copies apart.
import { CloudOff } from "lucide-react";
import { memo, useEffect, useRef, type MouseEvent } from "react";
import { captureDateText, formatBytes, formatDimensions } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { translate, useLanguage } from "../i18n";
import { previewUrl } from "../ipc/urls";
import { groupDifferences, suggestedKeeper, type GroupState } from "./decisions";
import type { DuplicateGroup } from "./types";

export const PREVIEW_SIZE = 2048;

export const previewOf = (a: AssetSummary) => previewUrl(a, PREVIEW_SIZE);

export function resolutionText(a: AssetSummary): string {
  return formatDimensions(a.width, a.height) || translate("duplicates.unknown");
}

export function captureText(a: AssetSummary): string {
  return a.capturedAtLocal === null || a.capturedAtLocal === undefined
    ? translate("duplicates.unknown")
    : captureDateText(a.capturedAtLocal, a.dateSource);
}

export function kindLabel(group: DuplicateGroup): string {
  return translate(group.kind === "exact" ? "duplicates.section.exact" : "duplicates.section.similar");
}

export function stateLabel(state: GroupState): string {
  if (state.status === "ignored") return translate("duplicates.state.ignored");
  if (state.status === "undecided") return translate("duplicates.state.undecided");
  return translate("duplicates.state.decided", { keep: state.keep.length, trash: state.trash.length });
}

/** Bytes of the photos to trash in a decided group, else what the group could free. */
export function groupReclaimable(group: DuplicateGroup, state: GroupState): number {
  if (state.status !== "decided") return group.reclaimableBytes;
  const trash = new Set(state.trash);
  return group.assets.reduce((sum, a) => sum + (trash.has(a.id) ? (a.size ?? 0) : 0), 0);
}

type PhotoRole = "keep" | "trash" | "protected" | "suggested" | null;

export type GroupCardProps = {
  group: DuplicateGroup;
  state: GroupState;
  focused: boolean;
  focusedPhoto: number;
  onPress: () => void;
  onFocusPhoto: (index: number) => void;
  onKeep: (id: number, also: boolean) => void;
  onOpen: (id: number) => void;
  onCompare: () => void;
  onIgnore: () => void;
};

export const GroupCard = memo(function GroupCard({
  group,
  state,
  focused,
  focusedPhoto,
  onPress,
  onFocusPhoto,
  onKeep,
  onOpen,
  onCompare,
  onIgnore,
}: GroupCardProps) {
  useLanguage(); // memoised: re-render when the language changes
  const ref = useRef<HTMLElement>(null);
  const pressed = useRef(false);
  useEffect(() => {
    const wasPressed = pressed.current;
    pressed.current = false;
    const card = ref.current;
    if (!focused || !card) return;
    const show = () => card.scrollIntoView?.({ block: "nearest" });
    if (!wasPressed) {
      show();
      return;
    }
    // Focused by a press that is still down: scrolled now, the card would move
    // the control under the pointer away before the button comes up, and the
    // click would land elsewhere. It comes into view once the click is done.
    let timer = 0;
    const released = () => {
      window.removeEventListener("pointerup", released, true);
      window.removeEventListener("pointercancel", released, true);
      timer = window.setTimeout(show, 0);
    };
    window.addEventListener("pointerup", released, true);
    window.addEventListener("pointercancel", released, true);
    return () => {
      window.removeEventListener("pointerup", released, true);
      window.removeEventListener("pointercancel", released, true);
      window.clearTimeout(timer);
    };
  }, [focused]);
  const press = () => {
    pressed.current = true;
    onPress();
  };

  const diff = groupDifferences(group);
  const keep = new Set(state.keep);
  const trash = new Set(state.trash);
  const guarded = new Set(state.protected);
  const suggested = state.status === "undecided" ? suggestedKeeper(group) : undefined;
  const roleOf = (id: number): PhotoRole =>
    keep.has(id) ? "keep" : trash.has(id) ? "trash" : guarded.has(id) ? "protected" : id === suggested ? "suggested" : null;
  const offline = group.assets.some((a) => a.offline);
  const count = group.assets.length;
  const layout = count <= 3 ? "row" : count <= 6 ? "grid" : "strip";

  const click = (event: MouseEvent, asset: AssetSummary, index: number) => {
    onFocusPhoto(index);
    if (event.detail > 1) return;
    onKeep(asset.id, event.metaKey || event.ctrlKey);
  };

  return (
    <section
      ref={ref}
      className={`dd-card${focused ? " dd-card-focused" : ""}${group.ignored ? " dd-card-ignored" : ""}`}
      data-testid="dedupe-group"
      data-key={group.key}
      data-state={state.status}
      onPointerDown={press}
    >
      <header className="dd-card-head">
        <span className={`dd-chip dd-chip-${group.kind}`}>{kindLabel(group)}</span>
        <span className="dd-card-meta">{translate("duplicates.count", { count })}</span>
        {group.kind === "similar" && (
          <span className="dd-card-meta" title={translate("duplicates.distanceShort", { distance: group.distance })}>
            {translate("duplicates.distance", { distance: group.distance })}
          </span>
        )}
        {offline && (
          <span className="dd-card-offline">
            <CloudOff size={13} aria-hidden /> {translate("duplicates.offline")}
          </span>
        )}
        <span className="dd-card-meta">
          {translate("duplicates.reclaimable", { size: formatBytes(groupReclaimable(group, state)) })}
        </span>
        <span className={`dd-state dd-state-${state.status}`} data-testid="dedupe-group-state">
          {stateLabel(state)}
        </span>
      </header>
      <div className={`dd-photos dd-photos-${layout}`}>
        {group.assets.map((asset, index) => {
          const role = roleOf(asset.id);
          return (
            <figure
              key={asset.id}
              className={`dd-tile${role ? ` dd-tile-${role}` : ""}${focused && index === focusedPhoto ? " dd-tile-focused" : ""}`}
              data-testid="dedupe-tile"
              data-id={asset.id}
              data-role={role ?? ""}
              title={translate("duplicates.tileHint")}
              onClick={(e) => click(e, asset, index)}
              onDoubleClick={() => onOpen(asset.id)}
            >
              <div className="dd-frame">
                <img src={previewOf(asset)} alt={asset.filename} loading="lazy" decoding="async" draggable={false} />
                {role === "keep" && <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>}
                {role === "trash" && <span className="dd-badge dd-badge-trash">{translate("duplicates.willDelete")}</span>}
                {role === "protected" && (
                  <span className="dd-badge dd-badge-protected">{translate("duplicates.protected")}</span>
                )}
                {role === "suggested" && (
                  <span className="dd-badge dd-badge-suggested">{translate("duplicates.suggested")}</span>
                )}
                {asset.offline && (
                  <span className="dd-badge dd-badge-offline" title={translate("duplicates.offline")}>
                    <CloudOff size={12} aria-label={translate("duplicates.offline")} />
                  </span>
                )}
              </div>
              <figcaption>
                <div className="dd-name">{asset.filename}</div>
                <div className="dd-attrs">
                  <span className={diff.resolution ? "dd-diff" : undefined}>{resolutionText(asset)}</span>
                  <span className={diff.size ? "dd-diff" : undefined}>{formatBytes(asset.size ?? 0)}</span>
                  <span className={diff.date ? "dd-diff" : undefined}>{captureText(asset)}</span>
                </div>
                <div className={`dd-path${diff.folder ? " dd-diff" : ""}`} title={asset.path}>
                  <bdi>{asset.path}</bdi>
                </div>
              </figcaption>
            </figure>
          );
        })}
      </div>
      <footer className="dd-card-foot">
        <button type="button" className="dd-link" onClick={onIgnore}>
          {translate(group.ignored ? "duplicates.unignore" : "duplicates.notDuplicate")}
        </button>
        <button type="button" className="dd-link" onClick={onCompare} data-testid="dedupe-compare">
          {translate("duplicates.compare")}
        </button>
        {state.status === "decided" && <span className="dd-card-hint">{translate("duplicates.reopenHint")}</span>}
      </footer>
    </section>
  );
});
