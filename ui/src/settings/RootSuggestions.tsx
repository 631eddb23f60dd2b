import {
  ArrowRight,
  Camera,
  Download,
  FileText,
  Film,
  HardDrive,
  Image,
  Info,
  Loader2,
  Monitor,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { translate } from "../i18n";
import { lastSegment } from "../browse/format";
import { shortenHome, type Library, type SuggestionKind } from "../library/useLibrary";

const KINDS: Record<SuggestionKind, { icon: LucideIcon; key: string }> = {
  pictures: { icon: Image, key: "suggest.pictures" },
  desktop: { icon: Monitor, key: "suggest.desktop" },
  downloads: { icon: Download, key: "suggest.downloads" },
  documents: { icon: FileText, key: "suggest.documents" },
  movies: { icon: Film, key: "suggest.movies" },
  volume_root: { icon: HardDrive, key: "suggest.volume" },
  volume_camera: { icon: Camera, key: "suggest.volumeCamera" },
};

function isCovered(path: string, roots: { path: string }[]): boolean {
  return roots.some((r) => path === r.path || path.startsWith(r.path.endsWith("/") ? r.path : `${r.path}/`));
}

/** Folders where photos usually live; choosing one adds it and starts a scan. */
export function RootSuggestions({
  library,
  variant,
  max,
  onAdded,
}: {
  library: Library;
  variant: "chips" | "tiles";
  max?: number;
  onAdded?: () => void;
}) {
  const [adding, setAdding] = useState<string | null>(null);
  const suggestions = library.suggestions;
  let candidates = (suggestions?.candidates ?? []).filter((c) => !c.covered && !isCovered(c.path, library.roots));
  if (max !== undefined) candidates = candidates.slice(0, max);
  const photosLibrary = suggestions?.photosLibrary ?? null;
  if (candidates.length === 0 && !photosLibrary) return null;

  const choose = async (path: string) => {
    setAdding(path);
    try {
      if (await library.addRootPath(path)) {
        await library.startScan();
        onAdded?.();
      }
    } finally {
      setAdding(null);
    }
  };

  const tiles = variant === "tiles";
  return (
    <div data-testid="root-suggestions">
      <div className={tiles ? "suggest-tiles" : "suggest-chips"}>
        {candidates.map((c) => {
          const kind = KINDS[c.kind] ?? KINDS.pictures;
          const Icon = kind.icon;
          return (
            <button
              key={c.path}
              type="button"
              className={tiles ? "suggest-tile" : "suggest-chip"}
              // A narrow tile cuts its label and path short: the tooltip holds both.
              title={tiles ? `${translate(kind.key)}\n${c.path}` : c.path}
              disabled={library.busy}
              data-testid="suggestion"
              onClick={() => void choose(c.path)}
            >
              <Icon size={tiles ? 18 : 14} className="suggest-icon" />
              {tiles ? (
                <span className="suggest-text">
                  <span className="suggest-label">{translate(kind.key)}</span>
                  <span className="suggest-path" data-testid="suggestion-path">
                    {shortenHome(c.path)}
                  </span>
                </span>
              ) : (
                <span>{translate(kind.key)}</span>
              )}
              {tiles &&
                (adding === c.path ? (
                  <Loader2 size={14} className="animate-spin" />
                ) : (
                  <ArrowRight size={14} className="suggest-arrow" />
                ))}
            </button>
          );
        })}
      </div>
      {photosLibrary && (
        <p
          className="suggest-note"
          title={translate("suggest.photosLibrary", { name: lastSegment(photosLibrary) })}
        >
          <Info size={13} style={{ flex: "none" }} />
          {tiles
            ? translate("suggest.photosLibraryShort")
            : translate("suggest.photosLibrary", { name: lastSegment(photosLibrary) })}
        </p>
      )}
    </div>
  );
}
