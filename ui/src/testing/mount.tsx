// Test roots that are unmounted when each test ends: a component left mounted
// keeps its timers, and they would fire after the test file's window is gone.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

const mounted: Root[] = [];

afterEach(() => {
  for (const root of mounted.splice(0)) act(() => root.unmount());
});

export function mount(node: ReactNode): Root {
  const root = createRoot(document.createElement("div"));
  mounted.push(root);
  act(() => root.render(node));
  return root;
}

/**
 * A host element in the document with a React root on it, made afresh before
 * each test; after it the root is unmounted, the host removed, then `after` runs.
 */
export function testHost(after?: () => void): { readonly host: HTMLDivElement; readonly root: Root } {
  const current = {} as { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    current.host = document.createElement("div");
    document.body.appendChild(current.host);
    current.root = createRoot(current.host);
  });
  afterEach(() => {
    act(() => current.root.unmount());
    current.host.remove();
    after?.();
  });
  return current;
}
