// A one-line text that ends in "…" when its box is too narrow, and then, and
// only then, carries its full text as a tooltip.
import { useLayoutEffect, useRef, useState } from "react";

/** Whether the text inside `el` runs past its box (to the fraction of a pixel). */
export function isCut(el: HTMLElement): boolean {
  if (el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight) return true;
  const range = document.createRange();
  range.selectNodeContents(el);
  const text = range.getBoundingClientRect?.();
  const box = el.getBoundingClientRect();
  return !!text && text.width > 0 && (text.right > box.right + 0.01 || text.left < box.left - 0.01);
}

export function CutText({ text, className }: { text: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setCut(isCut(el));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [text]);
  return (
    <span ref={ref} className={className} title={cut ? text : undefined}>
      {text}
    </span>
  );
}
