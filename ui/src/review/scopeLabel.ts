import { translate } from "../i18n";
import type { Location } from "../browse/location";

/** The name of the range a review pass in the viewer covers. */
export function reviewScopeLabel(location: Location): string {
  switch (location.kind) {
    case "folder":
      return location.name;
    case "date":
    case "theme":
    case "selection":
      return location.label;
    case "place":
      return translate("browser.placeFilter", { place: location.label || location.place });
    case "camera":
      return translate("browser.cameraFilter", { camera: location.label || location.camera });
    case "person":
      return location.name || translate("people.title");
    case "videos":
      return translate("video.header");
    case "favorites":
      return translate("library.favorites");
    case "missing-date":
      return translate("browser.missingDateTitle");
    case "missing-place":
      return translate("browser.missingPlaceTitle");
    case "low-confidence":
      return translate("library.lowConfidence");
    case "errors":
      return translate("library.errors");
    case "unassigned-faces":
      return translate("people.unassigned");
    default:
      return translate("browser.allPhotos");
  }
}
