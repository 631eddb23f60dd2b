// What the back end says about updates, and the user's update actions. One
// store per page: the settings' updates page and the notes dialog share it, so
// a download started in one shows its progress in the other.

import { create } from "zustand";
import { currentLanguage } from "../i18n";
import { api } from "../ipc/api";
import { toIpcError } from "../ipc/client";

export type UpdateNotesSection = { title?: string | null; items?: string[] | null };

export type UpdateArtifact = {
  url?: string | null;
  sha256?: string | null;
  signature?: string | null;
  format?: string | null;
  size?: number | null;
};

export type UpdateStatus = {
  currentVersion?: string | null;
  autoCheck?: boolean;
  lastCheckedAt?: number | null;
  latestVersion?: string | null;
  updateAvailable?: boolean;
  publishedAt?: string | null;
  notes?: UpdateNotesSection[] | null;
  size?: number | null;
  minSystemVersion?: string | null;
  update?: UpdateArtifact | null;
};

export type UpdateState = {
  version?: number;
  phase?: string | null;
  targetVersion?: string | null;
  errorCode?: string | null;
  downloaded?: number;
  total?: number;
  updatedAt?: number | null;
};

export type UpdatePhase = "downloading" | "verifying" | "extracting" | "ready" | "cancelled" | "failed";

export type UpdateProgress = {
  phase: UpdatePhase;
  downloaded: number;
  total: number;
  percent: number;
  bytesPerSec: number;
  errorCode?: string | null;
};

type UpdateStoreState = {
  status: UpdateStatus | null;
  localState: UpdateState | null;
  progress: UpdateProgress | null;
  loading: boolean;
  errorCode: string | null;
  // Which kind of operation left the code: a status load or check (its text
  // replaces the panel), or a download or install (the panel shows it).
  errorFrom: "check" | "action" | null;
  notesOpen: boolean;
  load(): Promise<void>;
  loadLocal(): Promise<void>;
  check(): Promise<void>;
  download(): Promise<void>;
  cancel(): Promise<void>;
  install(): Promise<void>;
  openNotes(status?: UpdateStatus | null): void;
  closeNotes(): void;
};

/** The code a failed update operation leaves in the store. The command client
 * keeps only a few update codes; the back end's own `update_*` code (carried
 * as the error's cause) is what picks the text the user reads. */
export function updateErrorCode(thrown: unknown): string {
  const error = toIpcError(thrown);
  for (const candidate of [error.cause, thrown]) {
    if (candidate === null || typeof candidate !== "object") continue;
    const code = (candidate as { code?: unknown }).code;
    if (typeof code === "string" && code.startsWith("update_")) return code;
  }
  return error.code;
}

const ENDED: ReadonlySet<string> = new Set(["ready", "failed", "cancelled"]);

let loadRun: Promise<void> | null = null;

export const useUpdateStore = create<UpdateStoreState>()((set, get) => ({
  status: null,
  localState: null,
  progress: null,
  loading: false,
  errorCode: null,
  errorFrom: null,
  notesOpen: false,

  load() {
    if (loadRun) return loadRun;
    set({ loading: true });
    loadRun = (async () => {
      try {
        const status = await api.updateStatus();
        let localState: UpdateState | null = null;
        try {
          localState = (await api.updateLocalState()) ?? null;
        } catch {
          // Without it the panel only knows what this page started.
        }
        set({ status, localState, errorCode: null, errorFrom: null, loading: false });
      } catch (e) {
        set({ errorCode: updateErrorCode(e), errorFrom: "check", loading: false });
      } finally {
        loadRun = null;
      }
    })();
    return loadRun;
  },

  async loadLocal() {
    try {
      set({ localState: (await api.updateLocalState()) ?? null });
    } catch {
      // The last known state stays.
    }
  },

  async check() {
    set({ loading: true, errorCode: null, errorFrom: null });
    try {
      const status = await api.updateCheck(true, currentLanguage() === "en" ? "en" : "zh");
      set({ status, loading: false });
    } catch (e) {
      set({ errorCode: updateErrorCode(e), errorFrom: "check", loading: false });
    }
  },

  async download() {
    set({
      errorCode: null,
      errorFrom: null,
      progress: { phase: "downloading", downloaded: 0, total: 0, percent: 0, bytesPerSec: 0 },
    });
    try {
      await api.updateDownload<UpdateProgress>((message) => {
        set({ progress: message });
        if (ENDED.has(message.phase)) void get().loadLocal();
      });
    } catch (e) {
      set({ errorCode: updateErrorCode(e), errorFrom: "action", progress: null });
    }
  },

  async cancel() {
    try {
      await api.updateCancel();
    } catch {
      // A download that already ended has nothing to cancel.
    }
  },

  async install() {
    try {
      await api.updateInstall();
    } catch (e) {
      set({ errorCode: updateErrorCode(e), errorFrom: "action" });
    }
  },

  openNotes(status) {
    set(status ? { notesOpen: true, status } : { notesOpen: true });
  },

  closeNotes() {
    set({ notesOpen: false });
  },
}));

// ---------------------------------------------------------------------------
// What the screens show, derived from the store's fields

/** An in-app package needs both a signature and an address. */
export function hasInAppPackage(status: UpdateStatus | null | undefined): boolean {
  return !!status?.update?.signature && !!status.update.url;
}

/** The phase the panel shows: this page's download, else a finished download
 * that only the local state remembers. */
export function shownPhase(progress: UpdateProgress | null, localState: UpdateState | null): UpdatePhase | null {
  if (progress) return progress.phase;
  return localState?.phase === "ready" ? "ready" : null;
}

/** The failure the panel shows, with its code (null when the code is unknown). */
export function shownFailure(
  progress: UpdateProgress | null,
  localState: UpdateState | null,
): { code: string | null } | null {
  if (progress) return progress.phase === "failed" ? { code: progress.errorCode ?? null } : null;
  if (localState?.phase === "failed") return { code: localState.errorCode ?? null };
  return null;
}

/** Check and store errors. */
export function checkErrorKey(code: string): string {
  if (code === "update_network") return "update.errorNetwork";
  if (code === "update_server") return "update.errorServer";
  return "update.errorUnknown";
}

const FAILURE_KEYS: Record<string, string> = {
  update_signature_invalid: "update.signatureFailed",
  update_disk_full: "update.diskFull",
  update_permission_denied: "update.permissionDenied",
  update_app_translocated: "update.translocated",
  update_backup_failed: "update.backupFailed",
  update_install_incomplete: "update.installIncomplete",
  update_busy: "update.busy",
  update_cancelled: "update.cancelled",
  update_no_artifact: "update.noArtifact",
  update_download_network: "update.downloadFailed",
  update_download_io: "update.downloadFailed",
};

/** Download and installation failures; anything unknown reads as a failed install. */
export function failureKey(code: string | null | undefined): string {
  return (code && FAILURE_KEYS[code]) || "update.installFailed";
}

/** The release size: the package's own when it has one, else the status's. */
export function releaseSize(status: UpdateStatus | null | undefined): number | null {
  const own = status?.update?.size;
  if (typeof own === "number") return own;
  return typeof status?.size === "number" ? status.size : null;
}
