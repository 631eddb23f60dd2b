import { useId } from "react";

export type FolderIconVariant = "closed" | "open" | "offline";

const FRONT: Record<FolderIconVariant, [string, string]> = {
  closed: ["#5aaff7", "#2479dd"],
  open: ["#7fc8ff", "#3f9bea"],
  offline: ["#c7ccd3", "#9aa1aa"],
};

/** A drawn folder: back flap, a sheet inside and the front face. Gradient ids
 * are per instance, so many icons on a page never share them. */
export function FolderIcon({ variant = "closed", size = 48 }: { variant?: FolderIconVariant; size?: number }) {
  const id = useId().replace(/:/g, "");
  const offline = variant === "offline";
  const back: [string, string] = offline ? ["#b7bcc4", "#8d949e"] : ["#68b8f5", "#3b8fe8"];
  const front = FRONT[variant];
  return (
    <svg width={size} height={size * 0.84} viewBox="0 0 100 84" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={`${id}b`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={back[0]} />
          <stop offset="1" stopColor={back[1]} />
        </linearGradient>
        <linearGradient id={`${id}f`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={front[0]} />
          <stop offset="1" stopColor={front[1]} />
        </linearGradient>
        <linearGradient id={`${id}s`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#fff" stopOpacity="0.3" />
          <stop offset="1" stopColor="#fff" stopOpacity="0.04" />
        </linearGradient>
      </defs>
      <path d="M6 10a6 6 0 0 1 6-6h24l8 8h44a6 6 0 0 1 6 6v56a6 6 0 0 1-6 6H12a6 6 0 0 1-6-6z" fill={`url(#${id}b)`} />
      <rect x="14" y="16" width="72" height="40" rx="3" fill={`url(#${id}s)`} />
      {variant === "open" ? (
        <path d="M4 30a5 5 0 0 1 5-5h82a5 5 0 0 1 5 5.6l-5 43.4a6 6 0 0 1-6 5H15a6 6 0 0 1-6-5z" fill={`url(#${id}f)`} />
      ) : (
        <path d="M6 26a5 5 0 0 1 5-5h78a5 5 0 0 1 5 5v48a6 6 0 0 1-6 6H12a6 6 0 0 1-6-6z" fill={`url(#${id}f)`} />
      )}
      <rect x="6" y="21" width="88" height="3" fill="#fff" opacity={offline ? 0.12 : 0.2} />
      {variant === "open" && <path d="M10 27h80" stroke="#fff" strokeOpacity="0.5" strokeWidth="1.2" />}
    </svg>
  );
}
