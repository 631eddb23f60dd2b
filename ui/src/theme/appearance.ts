// Light or dark: the class `dark` on the root element switches every token at
// once, so nothing needs to re-render. The page's inline script has already
// made the first frame follow the system.

import { useEffect } from "react";
import type { ThemeSetting } from "../stores/settings";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(DARK_QUERY)
    : null;
}

export function systemPrefersDark(): boolean {
  return darkQuery()?.matches ?? false;
}

export function isDark(setting: string, systemDark: boolean): boolean {
  return setting === "dark" || (setting === "system" && systemDark);
}

export function applyAppearance(dark: boolean): void {
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
}

/** Applies the theme setting, and follows the system while it is "system". */
export function useAppearance(setting: ThemeSetting | string): void {
  useEffect(() => {
    applyAppearance(isDark(setting, systemPrefersDark()));
    if (setting !== "system") return;
    const query = darkQuery();
    if (!query) return;
    const follow = (e: MediaQueryListEvent) => applyAppearance(e.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [setting]);
}
