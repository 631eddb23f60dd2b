// The top bars leave room at the window's left edge for the window buttons,
// except in full screen, where the buttons are hidden: the root carries the
// state and the header frame reads it (shell.css).

import { useEffect } from "react";
import { useIsFullscreen } from "../shared/useIsFullscreen";

export function useWindowInset(): void {
  const fullscreen = useIsFullscreen();
  useEffect(() => {
    document.documentElement.toggleAttribute("data-fullscreen", fullscreen);
  }, [fullscreen]);
}
