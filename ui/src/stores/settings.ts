// The page's one copy of the user's settings. Every reader follows every
// change, whoever made it: the store listens to "settings://changed".

import { create } from "zustand";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { listenEvent, toIpcError } from "../ipc/client";

export type ThemeSetting = "system" | "light" | "dark";

/** The parts of the settings record that the page reads; any may be missing. */
export type SettingsRecord = {
  appearance?: { theme?: ThemeSetting; language?: "system" | "zh-Hans" | "en" };
  browse?: {
    view?: string;
    sort?: string;
    direction?: string;
    group?: string;
    tileSize?: number;
    display?: { filename: boolean; date: boolean; place: boolean; camera: boolean; size: boolean };
  };
  preview?: {
    live?: { autoplay?: boolean; loop?: boolean; muted?: boolean };
    video?: { autoplay?: boolean; loop?: boolean };
    preloadNeighbors?: boolean;
    showFilmstrip?: boolean;
    showFaces?: boolean;
    showFaceNames?: boolean;
  };
  organize?: { renameTemplate?: string; autoAddDestinationRoot?: boolean };
  updates?: { autoCheck?: boolean };
  shortcuts?: Record<string, string>;
  [key: string]: unknown;
};

export type SettingsSnapshot = { settings: SettingsRecord; explicit: string[] };

/** A flat patch of dotted setting keys. */
export type SettingsPatch = Record<string, unknown>;

type SettingsState = {
  snapshot: SettingsSnapshot | null;
  loading: boolean;
  error: string | null;
  load(): Promise<void>;
  patch(patch: SettingsPatch): Promise<SettingsSnapshot>;
  resetAll(scope?: "app" | "library"): Promise<SettingsSnapshot>;
};

let loading: Promise<void> | null = null;
let subscribed = false;

const failureText = (e: unknown, fallbackKey: string) => toIpcError(e).message || translate(fallbackKey);

export const useSettingsStore = create<SettingsState>()((set, get) => {
  // Once per page; a refused subscription is not retried.
  const subscribe = () => {
    if (subscribed) return;
    subscribed = true;
    listenEvent<SettingsSnapshot>("settings://changed", (snapshot) =>
      set({ snapshot, error: null, loading: false }),
    ).catch(() => {});
  };

  return {
    snapshot: null,
    loading: false,
    error: null,

    load() {
      if (get().snapshot) {
        subscribe();
        return Promise.resolve();
      }
      if (loading) return loading;
      set({ loading: true, error: null });
      loading = api
        .settingsGet()
        .then(
          (snapshot) => {
            set({ snapshot, loading: false });
            subscribe();
          },
          (e) => set({ loading: false, error: failureText(e, "settings.loadFailed") }),
        )
        .finally(() => {
          loading = null;
        });
      return loading;
    },

    async patch(patch) {
      set({ error: null });
      try {
        const snapshot = await api.settingsPatch(patch);
        set({ snapshot });
        return snapshot;
      } catch (e) {
        set({ error: failureText(e, "settings.saveFailed") });
        throw e;
      }
    },

    async resetAll(scope) {
      set({ error: null });
      try {
        const snapshot = await api.settingsResetAll(scope);
        set({ snapshot });
        return snapshot;
      } catch (e) {
        set({ error: failureText(e, "settings.resetFailed") });
        throw e;
      }
    },
  };
});

/** Tests only: forgets the snapshot, a running load and the subscription. */
export function resetSettingsStoreForTests() {
  loading = null;
  subscribed = false;
  useSettingsStore.setState({ snapshot: null, loading: false, error: null });
}
