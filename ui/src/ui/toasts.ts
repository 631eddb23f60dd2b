import { useCallback, useState } from "react";

export type Toast = {
  id: number;
  message: string;
  tone?: "error";
  actionLabel?: string;
  onAction?: () => void;
};

export type NotifyOptions = { tone?: "error"; actionLabel?: string; onAction?: () => void };

/** Never more than three: a new toast keeps only the two newest of the others. */
export function addToast(list: Toast[], toast: Toast): Toast[] {
  return [...list.slice(-2), toast];
}

export function newToastId(): number {
  return Date.now() + Math.random();
}

/** The shell's toast list and its `notify`. */
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const notify = useCallback((message: string, options: NotifyOptions = {}) => {
    const id = newToastId();
    setToasts((list) => addToast(list, { id, message, ...options }));
    return id;
  }, []);
  const dismiss = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  return { toasts, notify, dismiss };
}
