// Whether the application window is in full screen, kept current as the window
// changes.
import { useEffect, useState } from "react";
import { isFullscreen, listen, onResized } from "../ipc";

/** True while the application window is in full screen. */
export function useIsFullscreen(): boolean {
  const [full, setFull] = useState(false);
  useEffect(() => {
    let live = true;
    const ask = () =>
      isFullscreen().then(
        (f) => live && setFull(f),
        () => {},
      );
    void ask();
    const stops: (() => void)[] = [];
    const keep = (unsubscribe: () => void) => (live ? stops.push(unsubscribe) : unsubscribe());
    onResized(() => void ask()).then(keep, () => {});
    // The shell's own full-screen event may come after the resize it causes.
    listen("window://fullscreen", () => void ask()).then(keep, () => {});
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, []);
  return full;
}
