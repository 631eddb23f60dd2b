import { useCallback, useState } from "react";

/** How far a long piece of work is: its toast stays until the work ends. */
export type ToastProgress = { done: number; total: number };

export type Toast = {
  id: number;
  message: string;
  tone?: "error";
  actionLabel?: string;
  onAction?: () => void;
  progress?: ToastProgress;
};

export type NotifyOptions = { tone?: "error"; actionLabel?: string; onAction?: () => void; progress?: ToastProgress };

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
  /** A shown toast's progress moves on. */
  const update = useCallback(
    (id: number, progress: ToastProgress) => setToasts((list) => list.map((t) => (t.id === id ? { ...t, progress } : t))),
    [],
  );
  return { toasts, notify, dismiss, update };
}
