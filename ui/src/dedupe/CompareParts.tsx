// The parts of the close comparison of two photos: its header and tools, the
// stage in each mode, the information under it and the strip or column of the
// group's photos.
import { ArrowLeft, ArrowLeftToLine, CloudOff, Maximize, Pause, Play, ZoomIn, ZoomOut } from "lucide-react";
import { formatBytes } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { translate } from "../i18n";
import { stripOf } from "./compare";
import type { GroupState } from "./decisions";
import { captureText, kindLabel, previewOf, resolutionText } from "./GroupCard";
import type { CompareMode, DuplicateGroup } from "./types";

const MODES: CompareMode[] = ["single", "side", "overlay", "difference", "blink"];

type Role = "keep" | "trash" | "protected" | null;

export const roleOf = (state: GroupState, id: number | undefined): Role =>
  id === undefined
    ? null
    : state.keep.includes(id)
      ? "keep"
      : state.trash.includes(id)
        ? "trash"
        : state.protected.includes(id)
          ? "protected"
          : null;

function CompareImage({
  asset,
  transform,
  extra,
  className = "",
}: {
  asset: AssetSummary;
  transform: string;
  extra?: React.CSSProperties;
  className?: string;
}) {
  return (
    <img
      className={`dd-cmp-img ${className}`}
      src={previewOf(asset)}
      alt={asset.filename}
      draggable={false}
      data-id={asset.id}
      style={{ transform, ...extra }}
    />
  );
}

function RoleBadge({ state, asset }: { state: GroupState; asset: AssetSummary | undefined }) {
  const role = roleOf(state, asset?.id);
  if (role === "keep") return <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>;
  if (role === "trash") return <span className="dd-badge dd-badge-trash">{translate("duplicates.willDelete")}</span>;
  if (role === "protected") return <span className="dd-badge dd-badge-protected">{translate("duplicates.protected")}</span>;
  return null;
}

function OfflineMark({ asset }: { asset: AssetSummary | undefined }) {
  return asset?.offline ? (
    <span className="dd-cmp-offline">
      <CloudOff size={13} aria-hidden /> {translate("duplicates.offline")}
    </span>
  ) : null;
}

function KeepButton({ state, asset, onKeepOnly }: { state: GroupState; asset: AssetSummary; onKeepOnly: (id: number) => void }) {
  return state.keep.includes(asset.id) ? (
    <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>
  ) : (
    <button type="button" className="dd-button dd-button-small" onClick={() => onKeepOnly(asset.id)}>
      {translate("duplicates.keepThis")}
    </button>
  );
}

export type CompareStageContentProps = {
  a: AssetSummary | undefined;
  b: AssetSummary | undefined;
  state: GroupState;
  mode: CompareMode;
  phase: "a" | "b";
  paused: boolean;
  opacity: number;
  transform: string;
  onTogglePause: () => void;
  onKeepOnly: (id: number) => void;
};

/** What the stage shows in the current mode. */
export function CompareStageContent({ a, b, state, mode, phase, paused, opacity, transform, onTogglePause, onKeepOnly }: CompareStageContentProps) {
  if (!a || !b) return <div className="dd-cmp-empty">{translate("duplicates.emptyView")}</div>;
  if (mode === "single")
    return (
      <div className="dd-cmp-area">
        <CompareImage key={a.id} asset={a} transform={transform} />
        <div className="dd-cmp-corner dd-cmp-tl"><RoleBadge state={state} asset={a} /></div>
        <div className="dd-cmp-corner dd-cmp-tr"><OfflineMark asset={a} /></div>
      </div>
    );
  if (mode === "side")
    return (
      <div className="dd-cmp-halves">
        {[a, b].map((asset, i) => (
          <div key={i} className="dd-cmp-area dd-cmp-half" data-testid={i === 0 ? "dedupe-side-a" : "dedupe-side-b"}>
            <CompareImage key={asset.id} asset={asset} transform={transform} />
            {asset.offline && <div className="dd-cmp-veil">{translate("duplicates.offline")}</div>}
            <div className="dd-cmp-corner dd-cmp-tl">
              <span className="dd-cmp-letter">{i === 0 ? "A" : "B"}</span>
              <RoleBadge state={state} asset={asset} />
            </div>
            <div className="dd-cmp-bar">
              <span className="dd-cmp-bar-name" title={asset.path}>
                {asset.filename}
              </span>
              <span>{formatBytes(asset.size ?? 0)}</span>
              <KeepButton state={state} asset={asset} onKeepOnly={onKeepOnly} />
            </div>
          </div>
        ))}
      </div>
    );
  const showB = mode !== "blink" || phase === "b";
  const shown = mode === "blink" && phase === "b" ? b : a;
  const bStyle: React.CSSProperties =
    mode === "overlay"
      ? { opacity: opacity / 100 }
      : mode === "difference"
        ? { mixBlendMode: "difference", filter: "brightness(1.25) contrast(1.4)" }
        : { visibility: showB ? "visible" : "hidden" };
  return (
    <div className="dd-cmp-area" data-testid="dedupe-stack" data-shown={mode === "blink" ? phase : ""}>
      <CompareImage key={a.id} asset={a} transform={transform} extra={mode === "blink" && showB ? { visibility: "hidden" } : undefined} className="dd-cmp-a" />
      <CompareImage key={b.id} asset={b} transform={transform} extra={bStyle} className="dd-cmp-b" />
      <div className="dd-cmp-corner dd-cmp-tl">
        <span className="dd-cmp-letter">{shown === a ? "A" : "B"}</span>
        <span className="dd-cmp-name">{shown.filename}</span>
      </div>
      <div className="dd-cmp-corner dd-cmp-br">
        {mode === "blink"
          ? translate("duplicates.blinkHint")
          : mode === "difference"
            ? translate("duplicates.differenceHint")
            : (
                <>
                  <span className="dd-cmp-letter">B</span>
                  <span className="dd-cmp-name">{b.filename}</span>
                </>
              )}
      </div>
      {(a.offline || b.offline) && <div className="dd-cmp-corner dd-cmp-tr"><OfflineMark asset={a.offline ? a : b} /></div>}
      {mode === "blink" && (
        <button
          type="button"
          className="dd-cmp-pause"
          aria-label={translate("duplicates.blinkStep")}
          title={translate("duplicates.blinkStep")}
          aria-pressed={paused}
          data-testid="dedupe-blink-pause"
          onClick={onTogglePause}
        >
          {paused ? <Play size={16} /> : <Pause size={16} />}
        </button>
      )}
    </div>
  );
}

export type CompareHeaderProps = {
  group: DuplicateGroup;
  mode: CompareMode;
  zoom: number;
  fullscreen: boolean;
  onClose: () => void;
  onIgnore: () => void;
  onMode: (mode: CompareMode) => void;
  onZoomIn: () => void;
  onZoomOut: () => void;
  onFit: () => void;
};

/** The header (back, the group's kind, not a duplicate) and the tools row. */
export function CompareHeader({ group, mode, zoom, fullscreen, onClose, onIgnore, onMode, onZoomIn, onZoomOut, onFit }: CompareHeaderProps) {
  return (
    <>
      <header className="dd-cmp-header" data-drag-region="deep" style={{ paddingLeft: fullscreen ? 12 : 78 }}>
        <button type="button" className="dd-button dd-button-ghost" onClick={onClose}>
          <ArrowLeft size={15} aria-hidden /> {translate("duplicates.backToList")}
        </button>
        <span className={`dd-chip dd-chip-${group.kind}`}>{kindLabel(group)}</span>
        <span className="dd-cmp-meta">{translate("duplicates.count", { count: group.assets.length })}</span>
        {group.kind === "similar" && (
          <span className="dd-cmp-meta">{translate("duplicates.distance", { distance: group.distance })}</span>
        )}
        <span className="dd-cmp-meta">
          {translate(group.kind === "exact" ? "duplicates.exactSame" : "duplicates.similarHint")}
        </span>
        <span className="dd-spacer" />
        <button type="button" className="dd-button dd-button-ghost" onClick={onIgnore}>
          {translate(group.ignored ? "duplicates.unignore" : "duplicates.notDuplicate")}
        </button>
      </header>
      <div className="dd-cmp-tools">
        <div className="dd-cmp-modes" role="group">
          {MODES.map((m) => (
            <button
              key={m}
              type="button"
              className="dd-cmp-mode"
              aria-pressed={m === mode}
              data-testid={`dedupe-mode-${m}`}
              onClick={() => onMode(m)}
            >
              {translate(`duplicates.mode.${m}`)}
            </button>
          ))}
        </div>
        <span className="dd-spacer" />
        <button
          type="button"
          className="dd-icon-button"
          aria-label={translate("duplicates.zoomOut")}
          title={translate("duplicates.zoomOut")}
          onClick={onZoomOut}
        >
          <ZoomOut size={16} />
        </button>
        <span className="dd-cmp-zoom" data-testid="dedupe-zoom">
          {Math.round(zoom * 100)}%
        </span>
        <button
          type="button"
          className="dd-icon-button"
          aria-label={translate("duplicates.zoomIn")}
          title={translate("duplicates.zoomIn")}
          onClick={onZoomIn}
        >
          <ZoomIn size={16} />
        </button>
        <button type="button" className="dd-icon-button" aria-label={translate("duplicates.fit")} title={translate("duplicates.fit")} onClick={onFit}>
          <Maximize size={15} />
        </button>
      </div>
    </>
  );
}

export type CompareSingleInfoProps = {
  group: DuplicateGroup;
  state: GroupState;
  a: AssetSummary;
  aIndex: number;
  keepShortcut: string;
  onKeepOnly: (id: number) => void;
};

/** Under the stage in single mode: which photo of the group it is, and keeping it. */
export function CompareSingleInfo({ group, state, a, aIndex, keepShortcut, onKeepOnly }: CompareSingleInfoProps) {
  return (
    <div className="dd-cmp-info">
      <span data-testid="dedupe-single-of">{translate("duplicates.singleOf", { index: aIndex + 1, total: group.assets.length })}</span>
      <span className="dd-cmp-info-name" title={a.path}>
        <strong>{a.filename}</strong> <span className="dd-muted">{a.path}</span>
      </span>
      <span className="dd-cmp-wide">
        {[resolutionText(a), formatBytes(a.size ?? 0), captureText(a)].join(" · ")}
      </span>
      <span className="dd-cmp-wider dd-muted">
        {translate("duplicates.singleKeys", { keep: keepShortcut })}
      </span>
      {state.protected.includes(a.id) && <span className="dd-chip dd-chip-protected">{translate("duplicates.protected")}</span>}
      <span className="dd-spacer" />
      <button type="button" className="dd-button" onClick={() => onKeepOnly(a.id)} data-testid="dedupe-single-keep">
        {translate(state.keep.includes(a.id) ? "duplicates.unkeep" : "duplicates.keepThis")}
      </button>
    </div>
  );
}

export type ComparePairInfoProps = {
  group: DuplicateGroup;
  state: GroupState;
  a: AssetSummary | undefined;
  b: AssetSummary | undefined;
  mode: CompareMode;
  opacity: number;
  showTable: boolean;
  onOpacity: (value: number) => void;
  onToggleTable: () => void;
  onPick: (side: "left" | "right", id: number) => void;
};

/** Under the stage in the modes of two photos: hints, the overlay's slider,
 * the table of differences and the strip to pick B (or A) from. */
export function ComparePairInfo({ group, state, a, b, mode, opacity, showTable, onOpacity, onToggleTable, onPick }: ComparePairInfoProps) {
  const strip = stripOf(group.assets);
  const sizeDiffers = !!a && !!b && (a.width !== b.width || a.height !== b.height);
  const kindOf = (x: AssetSummary) =>
    translate(x.kind === "video" ? "duplicates.kind.video" : x.hasLiveMotion ? "duplicates.kind.live" : "duplicates.kind.image");
  const tableRows: [string, (x: AssetSummary) => string][] = [
    ["duplicates.row.resolution", resolutionText],
    ["duplicates.row.size", (x) => formatBytes(x.size ?? 0)],
    ["duplicates.row.date", captureText],
    ["duplicates.row.kind", kindOf],
    ["duplicates.row.path", (x) => x.path],
  ];
  return (
    <div className="dd-cmp-under">
      <div className="dd-cmp-info">
        {sizeDiffers && <span className="dd-cmp-warn">{translate("duplicates.sizeDiffHint")}</span>}
        <span className="dd-muted">{translate("duplicates.compareHint")}</span>
        <span className="dd-muted">{translate("duplicates.swapHint")}</span>
        <span className="dd-spacer" />
        {mode === "overlay" && (
          <label className="dd-cmp-slider">
            A
            <input
              type="range"
              min={0}
              max={100}
              value={opacity}
              aria-label={translate("duplicates.overlayOpacity")}
              onChange={(e) => onOpacity(Number(e.target.value))}
            />
            B <span>{opacity}%</span>
          </label>
        )}
        <button type="button" className="dd-button" onClick={onToggleTable}>
          {translate(showTable ? "duplicates.hideTable" : "duplicates.showTable")}
        </button>
        <button
          type="button"
          className="dd-button"
          disabled={!a || !b}
          onClick={() => {
            if (!a || !b) return;
            onPick("left", b.id);
            onPick("right", a.id);
          }}
        >
          {translate("duplicates.swap")}
        </button>
      </div>
      {showTable && a && b && (
        <table className="dd-cmp-table" data-testid="dedupe-diff-table">
          <thead>
            <tr>
              <th>
                {group.kind === "exact"
                  ? translate("duplicates.exactSame")
                  : translate("duplicates.distanceShort", { distance: group.distance })}
              </th>
              <th>A · {a.filename}</th>
              <th>B · {b.filename}</th>
            </tr>
          </thead>
          <tbody>
            {tableRows.map(([key, value]) => {
              const va = value(a);
              const vb = value(b);
              return (
                <tr key={key} className={va !== vb ? "dd-diff-row" : undefined}>
                  <th>{translate(key)}</th>
                  <td>{va}</td>
                  <td>{vb}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div className="dd-cmp-strip-head">
        <strong>{translate("duplicates.strip")}</strong>
        <span className="dd-muted">{translate("duplicates.stripHint")}</span>
      </div>
      <div className="dd-cmp-strip" data-testid="dedupe-strip">
        {strip.shown.map((asset, i) => {
          const role = roleOf(state, asset.id);
          return (
            <div key={asset.id} className={`dd-strip-tile${b?.id === asset.id ? " dd-strip-b" : ""}`} data-testid="dedupe-strip-tile">
              <button type="button" className="dd-strip-thumb" onClick={() => onPick("right", asset.id)} title={asset.path}>
                <img src={previewOf(asset)} alt={asset.filename} loading="lazy" draggable={false} />
                <span className="dd-strip-number">{i + 1}</span>
                {a?.id === asset.id && <span className="dd-strip-a">A</span>}
                {b?.id === asset.id && a?.id !== asset.id && (
                  <span className="dd-strip-a dd-strip-b-mark">B</span>
                )}
                {role === "keep" && <span className="dd-badge dd-badge-keep">{translate("duplicates.keep")}</span>}
                {role === "trash" && <span className="dd-strip-veil dd-strip-trash" />}
                {asset.offline && <span className="dd-strip-veil dd-strip-offline" />}
                {role !== "keep" && role !== "trash" && <span className="dd-strip-size">{formatBytes(asset.size ?? 0)}</span>}
              </button>
              <div className="dd-strip-foot">
                <button
                  type="button"
                  className="dd-strip-seta"
                  title={translate("duplicates.stripSetA")}
                  aria-label={translate("duplicates.stripSetA")}
                  aria-pressed={a?.id === asset.id}
                  disabled={a?.id === asset.id}
                  onClick={() => onPick("left", asset.id)}
                >
                  {/* An arrow to the A side, not the letter: under photo B a letter
                      would read as a second "A". */}
                  <ArrowLeftToLine size={12} aria-hidden />
                </button>
                <span className="dd-strip-name">{asset.filename}</span>
              </div>
            </div>
          );
        })}
        {strip.more > 0 && (
          <div className="dd-strip-more" data-testid="dedupe-strip-more">
            {translate("duplicates.more", { count: strip.more })}
          </div>
        )}
      </div>
    </div>
  );
}

export type CompareColumnProps = {
  group: DuplicateGroup;
  state: GroupState;
  a: AssetSummary | undefined;
  onShow: (asset: AssetSummary) => void;
};

/** The column of the group's photos beside the stage in single mode. */
export function CompareColumn({ group, state, a, onShow }: CompareColumnProps) {
  return (
    <aside className="dd-cmp-column" data-testid="dedupe-column">
      <div className="dd-cmp-column-head">{translate("duplicates.strip")}</div>
      {group.assets.map((asset, i) => {
        const role = roleOf(state, asset.id);
        return (
          <button
            key={asset.id}
            type="button"
            className={`dd-column-tile${a?.id === asset.id ? " dd-column-current" : ""}`}
            data-testid="dedupe-column-tile"
            title={asset.filename}
            onClick={() => onShow(asset)}
          >
            <img src={previewOf(asset)} alt={asset.filename} loading="lazy" draggable={false} />
            <span className="dd-strip-number">{i + 1}</span>
            {role === "keep" && <span className="dd-column-kept" aria-label={translate("duplicates.keep")} />}
            {role === "trash" && <span className="dd-strip-veil dd-strip-trash" />}
            {asset.offline && <span className="dd-strip-veil dd-strip-offline" />}
          </button>
        );
      })}
    </aside>
  );
}
