// The page-wide list of open dialogs. Escape belongs to the topmost one only,
// and nothing else on the page sees it while any dialog is open.

export type ModalEntry = { close: () => void; closeOnEscape: boolean };

const stack: ModalEntry[] = [];
let installed = false;
let keyCapture: ((event: KeyboardEvent) => void) | null = null;

function onKeyDown(event: KeyboardEvent) {
  // A capture of the next key press (a shortcut being recorded) comes first,
  // Escape included.
  if (keyCapture) {
    event.preventDefault();
    event.stopImmediatePropagation();
    keyCapture(event);
    return;
  }
  if (event.key !== "Escape" || stack.length === 0) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const top = stack[stack.length - 1];
  if (top.closeOnEscape) top.close();
}

function install() {
  if (!installed && typeof window !== "undefined") {
    // Capture phase on the window: runs before every other key handler.
    window.addEventListener("keydown", onKeyDown, true);
    installed = true;
  }
}

/** Every key press goes to the handler, before anything else, until the answer is called. */
export function captureKeys(handler: (event: KeyboardEvent) => void): () => void {
  install();
  keyCapture = handler;
  return () => {
    if (keyCapture === handler) keyCapture = null;
  };
}

/** Pushes the entry; the answer removes it again. */
export function registerModal(entry: ModalEntry): () => void {
  install();
  stack.push(entry);
  return () => {
    const at = stack.lastIndexOf(entry);
    if (at >= 0) stack.splice(at, 1);
  };
}

export function isAnyModalOpen(): boolean {
  return stack.length > 0;
}

// Plans undone from a toast or ⌘Z, for an open workbench to mark.
const planUndoneListeners = new Set<(planId: string) => void>();

export function onPlanUndone(listener: (planId: string) => void): () => void {
  planUndoneListeners.add(listener);
  return () => planUndoneListeners.delete(listener);
}

export function notifyPlanUndone(planId: string): void {
  for (const listener of [...planUndoneListeners]) listener(planId);
}
