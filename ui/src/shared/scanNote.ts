import { translate } from "../i18n";

export type ScanNoteSource = {
  errorCode?: string | null;
  errorDetail?: string | null;
  errorNote?: string | null;
};

/** What the scan found wrong with a file, in words; null when nothing. */
export function scanNoteText(asset: ScanNoteSource): string | null {
  const detail = asset.errorDetail ?? "";
  switch (asset.errorCode) {
    case "not_media":
      return translate("scan.note.notMedia", { mime: detail });
    case "unreadable":
      return translate("scan.note.unreadable", { reason: detail });
    case "jpeg_truncated":
      return translate("scan.note.jpegTruncated");
    case "exif_unreadable":
      return translate("scan.note.exifUnreadable", { reason: detail });
    default:
      return asset.errorNote || null;
  }
}
