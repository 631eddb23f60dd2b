// Where one is, as the toolbar names it: one part per step, every part but the
// last a way back to it.
import type { LibraryRoot } from "../library/useLibrary";
import { translate } from "../i18n";
import { lastSegment, folderSegments } from "./format";
import type { Location } from "./location";

type Crumb = { label: string; go?: Location };

export function breadcrumbParts(location: Location, roots: LibraryRoot[]): Crumb[] {
  switch (location.kind) {
    case "home":
      return [];
    case "all":
      return [{ label: translate("browser.allPhotos") }];
    case "favorites":
      return [{ label: translate("library.favorites") }];
    case "videos":
      return [{ label: translate("video.header") }];
    case "folder": {
      const root = roots.find((r) => r.id === location.rootId);
      if (!root) return [{ label: location.name }];
      const rootName = lastSegment(root.path) || root.path;
      return [
        { label: rootName, go: { kind: "folder", rootId: root.id, path: root.path, name: rootName } },
        ...folderSegments(root.path, location.path).map((s) => ({
          label: s.name,
          go: { kind: "folder", rootId: root.id, path: s.path, name: s.name } as Location,
        })),
      ];
    }
    case "date":
    case "selection":
      return [{ label: location.label }];
    case "place":
      return [{ label: translate("browser.placeFilter", { place: location.label }) }];
    case "camera":
      return [{ label: translate("browser.cameraFilter", { camera: location.label }) }];
    case "theme":
      // Two parts, so that the category's own name keeps the room of the last one.
      return [{ label: translate("library.themes") }, { label: location.label }];
    case "missing-date":
      return [{ label: translate("browser.missingDateTitle") }];
    case "missing-place":
      return [{ label: translate("browser.missingPlaceTitle") }];
    case "low-confidence":
      return [{ label: translate("library.lowConfidence") }];
    case "errors":
      return [{ label: translate("library.errors") }];
    case "person":
      return [{ label: location.name || translate("people.title") }];
    case "unassigned-faces":
      return [{ label: translate("people.unassigned") }];
  }
}

export function Breadcrumbs({ location, roots, navigate }: { location: Location; roots: LibraryRoot[]; navigate: (l: Location) => void }) {
  const parts = breadcrumbParts(location, roots);
  return (
    <nav className="breadcrumbs" aria-label="breadcrumbs" data-testid="breadcrumbs">
      {parts.map((c, i) => {
        const last = i === parts.length - 1;
        return (
          <span key={i} className="crumb-wrap">
            {i > 0 && <span className="crumb-sep">›</span>}
            {last ? (
              <span className="crumb crumb-last" aria-current="page" title={c.label}>
                {c.label}
              </span>
            ) : c.go ? (
              <button type="button" className="crumb" title={c.label} onClick={() => navigate(c.go!)}>
                {c.label}
              </button>
            ) : (
              <span className="crumb" title={c.label}>
                {c.label}
              </span>
            )}
          </span>
        );
      })}
    </nav>
  );
}
