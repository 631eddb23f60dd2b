// Square face crops in a grid that fills the width; a selected face is outlined
// and ticked.
import { Check } from "lucide-react";
import { memo } from "react";
import { translate, useLanguage } from "../i18n";
import { faceUrl } from "../ipc/urls";
import type { Face } from "./faces";

export type FaceClick = { meta: boolean; shift: boolean };

const FaceTile = memo(function FaceTile({
  face,
  selected,
  peek,
  onClick,
  onOpen,
}: {
  face: Face;
  selected: boolean;
  peek: boolean;
  onClick: (id: number, mods: FaceClick) => void;
  onOpen?: (face: Face) => void;
}) {
  useLanguage(); // memoised: re-render when the language changes
  const label = face.filename || translate("people.wallTile");
  const title = peek ? `${label} · ${translate("people.peekHint")}` : label;
  return (
    <button
      type="button"
      className={`face-tile ${selected ? "is-selected" : ""}`}
      data-testid="face-tile"
      data-face-id={face.id}
      aria-pressed={selected}
      aria-label={label}
      title={title}
      onClick={(e) => onClick(face.id, { meta: e.metaKey || e.ctrlKey, shift: e.shiftKey })}
      onDoubleClick={onOpen ? () => onOpen(face) : undefined}
    >
      <img src={faceUrl(face.id)} alt="" loading="lazy" decoding="async" draggable={false} />
      {selected && (
        <span className="face-check">
          <Check size={12} strokeWidth={3} />
        </span>
      )}
    </button>
  );
});

export function FaceGrid({
  faces,
  selected,
  onClick,
  onOpen,
}: {
  faces: Face[];
  selected: ReadonlySet<number>;
  onClick: (id: number, mods: FaceClick) => void;
  onOpen?: (face: Face) => void;
}) {
  return (
    <div className="face-grid" data-testid="face-grid">
      {faces.map((f) => (
        <FaceTile
          key={f.id}
          face={f}
          selected={selected.has(f.id)}
          peek={!!onOpen}
          onClick={onClick}
          onOpen={onOpen}
        />
      ))}
    </div>
  );
}

/** The button under a wall of faces that loads its next page, while there is one. */
export function FaceLoadMore({ hasMore, loading, onLoadMore }: { hasMore: boolean; loading: boolean; onLoadMore: () => unknown }) {
  if (!hasMore) return null;
  return (
    <div className="face-more">
      <button type="button" className="btn btn-secondary btn-sm" disabled={loading} onClick={() => void onLoadMore()}>
        {translate(loading ? "common.loading" : "people.wallLoadMore")}
      </button>
    </div>
  );
}
