// The heart on a photo: one button for the grid, the list and the gallery, so
// its label, pressed state and click handling stay the same everywhere.
import { Heart } from "lucide-react";
import { translate } from "../i18n";

export function FavoriteButton({
  favorite,
  className,
  iconSize = 13,
  onToggle,
}: {
  favorite: boolean;
  className: string;
  iconSize?: number;
  onToggle: (favorite: boolean) => void;
}) {
  const label = translate(favorite ? "browser.actions.unfavorite" : "browser.actions.favorite");
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      title={label}
      aria-pressed={favorite}
      onClick={(e) => {
        e.stopPropagation();
        onToggle(!favorite);
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      <Heart size={iconSize} fill={favorite ? "currentColor" : "none"} />
    </button>
  );
}
