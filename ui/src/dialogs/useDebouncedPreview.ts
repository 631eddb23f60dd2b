// A preview asked for once the input has rested for `delayMs`: a new input
// cancels the pending ask, and an answer to an older input is dropped.
import { type DependencyList, useEffect, useRef, useState } from "react";

export type DebouncedPreviewOptions = {
  /** Called when a new preview is asked for (not when `load` is null). */
  onStart?: () => void;
  onError: (e: unknown) => void;
};

/**
 * `load` fetches the preview of the current input, or is null when there is
 * nothing to preview; it is asked again whenever `deps` change.
 */
export function useDebouncedPreview<T>(
  load: (() => Promise<T>) | null,
  deps: DependencyList,
  delayMs: number,
  { onStart, onError }: DebouncedPreviewOptions,
): { preview: T | null; checking: boolean } {
  const [preview, setPreview] = useState<T | null>(null);
  const [checking, setChecking] = useState(false);
  const asked = useRef(0);

  useEffect(() => {
    const number = ++asked.current;
    if (load === null) {
      setPreview(null);
      setChecking(false);
      return;
    }
    setChecking(true);
    onStart?.();
    const timer = setTimeout(() => {
      load().then(
        (p) => {
          if (asked.current !== number) return;
          setPreview(p);
          setChecking(false);
        },
        (e) => {
          if (asked.current !== number) return;
          setPreview(null);
          onError(e);
          setChecking(false);
        },
      );
    }, delayMs);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `load` and the callbacks are new on every render; the caller's `deps` say when the input changed
  }, deps);

  return { preview, checking };
}
