// Whether the diagnostics report dialog is open; anything in the page may open it.

import { create } from "zustand";

type ReportDialogState = { open: boolean; openReport(): void; close(): void };

export const useReportDialogStore = create<ReportDialogState>()((set) => ({
  open: false,
  openReport: () => set({ open: true }),
  close: () => set({ open: false }),
}));
