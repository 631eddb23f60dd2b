import { useEffect } from "react";
import { setLanguagePreference, useLanguage } from "./i18n";
import { AppShell } from "./shell/AppShell";
import { useSettingsStore } from "./stores/settings";
import { useAppearance } from "./theme/appearance";

/** Loads the settings and applies their theme and language; a language switch
 * re-renders the whole tree below. */
export function AppRoot() {
  useLanguage();
  const load = useSettingsStore((s) => s.load);
  // Until the settings arrive, both follow the system.
  const theme = useSettingsStore((s) => s.snapshot?.settings.appearance?.theme ?? "system");
  const language = useSettingsStore((s) => s.snapshot?.settings.appearance?.language ?? "system");

  useEffect(() => {
    void load();
  }, [load]);
  useAppearance(theme);
  useEffect(() => {
    setLanguagePreference(language);
  }, [language]);

  return (
    <div style={{ width: "100%", height: "100%" }}>
      <AppShell />
    </div>
  );
}
