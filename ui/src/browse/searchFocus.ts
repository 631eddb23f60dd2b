// ⌘F reaches the toolbar's search wherever the toolbar put it: in the bar, or,
// when the bar is too narrow, in its overflow menu, which then opens for it.
let reveal: (() => void) | null = null;

/** The toolbar registers how it shows a search field it keeps out of sight. */
export function onRevealSearch(fn: () => void): () => void {
  reveal = fn;
  return () => {
    if (reveal === fn) reveal = null;
  };
}

/** Focuses and selects the toolbar's search field, bringing it into sight first. */
export function focusBrowserSearch(): void {
  const field = document.getElementById("browser-search") as HTMLInputElement | null;
  if (field) {
    field.focus();
    field.select();
    return;
  }
  reveal?.();
}
