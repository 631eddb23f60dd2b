// The bar over a person's photos: who it is, how many, and the ways to merge the
// person or manage its faces.
import { Merge, ScanFace, Users } from "lucide-react";
import { numberFormat, translate } from "../i18n";
import type { Person } from "../library/useLibraryData";
import { PersonAvatar } from "./PersonAvatar";

export function PersonHeader({
  person,
  name,
  photoCount,
  onMerge,
  onManageFaces,
}: {
  person: Person | null;
  name: string;
  photoCount: number | null;
  onMerge: () => void;
  onManageFaces: () => void;
}) {
  const photos = photoCount ?? person?.photoCount ?? null;
  const faces = person?.faceCount ?? null;
  return (
    <div className="person-header" data-testid="person-header">
      {person ? (
        <PersonAvatar person={person} size={24} />
      ) : (
        <span className="person-avatar" style={{ width: 24, height: 24 }}>
          <Users size={14} />
        </span>
      )}
      <span className="person-header-name">{name}</span>
      {photos !== null && faces !== null && (
        <span className="person-header-counts tabular-nums">
          {translate("people.headerCounts", {
            photos: numberFormat().format(photos),
            faces: numberFormat().format(faces),
          })}
        </span>
      )}
      <span className="person-header-spacer" />
      <button type="button" className="pill-button" data-testid="person-merge" onClick={onMerge}>
        <Merge size={13} />
        {translate("people.merge")}
      </button>
      <button type="button" className="pill-button" data-testid="person-manage-faces" onClick={onManageFaces}>
        <ScanFace size={13} />
        {translate("people.manageFaces")}
      </button>
    </div>
  );
}
