// The shortcuts page: one row per action, a capture of the next key press,
// conflicts refused within a scope, only overrides stored.
import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { useSettingsStore } from "../stores/settings";
import { captureKeys } from "../ui/modalStack";
import {
  effectiveShortcuts,
  eventToShortcut,
  findShortcutConflict,
  formatShortcut,
  parseShortcut,
  shortcutGroups,
  shortcutTable,
  shortcutText,
  type Shortcut,
} from "../shortcuts/shortcuts";

// A combination is kept only when its stored text reads back as itself.
function roundTrips(combo: Shortcut): boolean {
  const back = parseShortcut(shortcutText(combo));
  return !!back && shortcutText(back) === shortcutText(combo);
}

export function SettingsShortcuts() {
  const stored = useSettingsStore((s) => s.snapshot?.settings.shortcuts) ?? {};
  const patch = useSettingsStore((s) => s.patch);
  const [capturing, setCapturing] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const map = effectiveShortcuts(stored);

  const save = async (overrides: Record<string, string>) => {
    setSaving(true);
    // A refusal from an earlier key press no longer applies; it goes with the
    // press that saves, before the stored settings come back.
    setMessage(null);
    try {
      await patch({ shortcuts: overrides });
      setCapturing(null);
    } catch {
      setMessage(translate("settings.shortcuts.failed"));
    } finally {
      setSaving(false);
    }
  };

  const bind = (id: string, combo: Shortcut) => {
    const action = shortcutTable.find((a) => a.id === id)!;
    const next = { ...stored };
    const text = shortcutText(combo);
    if (text === action.defaultText) delete next[id];
    else next[id] = text;
    void save(next);
  };

  const reset = (id: string) => {
    const next = { ...stored };
    delete next[id];
    void save(next);
  };

  useEffect(() => {
    if (!capturing) return;
    return captureKeys((e) => {
      if (saving) return;
      if (e.key === "Escape") {
        setCapturing(null);
        setMessage(null);
        return;
      }
      const combo = eventToShortcut(e);
      if (!combo) return;
      if (combo.key === "tab" || combo.key === "escape" || !roundTrips(combo)) {
        setMessage(translate("settings.shortcuts.blocked"));
        return;
      }
      const taken = findShortcutConflict(map, capturing, combo);
      if (taken) {
        setMessage(
          translate("settings.shortcuts.conflict", { combo: formatShortcut(combo), action: translate(taken.labelKey) }),
        );
        return;
      }
      bind(capturing, combo);
    });
  });

  return (
    <div className="settings-sections">
      {shortcutGroups.map((group) => (
        <section key={group.id} className="settings-section" data-testid={`shortcut-group-${group.id}`}>
          <div className="settings-section-head">
            <span className="settings-section-label">{translate(group.titleKey)}</span>
            {group.id === "cull" && <span className="settings-section-note">{translate("settings.shortcuts.cullNote")}</span>}
            {group.id === "dedupe" && (
              <span className="settings-section-note">{translate("settings.shortcuts.dedupeNote")}</span>
            )}
          </div>
          <div className="settings-card">
            {shortcutTable
              .filter((a) => a.group === group.id)
              .map((action) => {
                const overridden = Object.hasOwn(stored, action.id);
                const here = capturing === action.id;
                return (
                  <div key={action.id} className="settings-row" data-testid={`shortcut-${action.id}`}>
                    <div className="settings-row-text">
                      <span className="settings-row-label">
                        {translate(action.labelKey)}
                        {overridden && (
                          <span className="settings-badge" data-testid="shortcut-modified">
                            {translate("settings.modified")}
                          </span>
                        )}
                      </span>
                    </div>
                    <div className="settings-row-control">
                      {here ? (
                        <span className="key-capturing">{translate("settings.shortcuts.capturing")}</span>
                      ) : (
                        <kbd className={`key-cap ${overridden ? "key-cap-modified" : ""}`}>
                          {formatShortcut(map[action.id])}
                        </kbd>
                      )}
                      <button
                        type="button"
                        className="btn btn-secondary btn-sm"
                        disabled={saving}
                        onClick={() => {
                          setMessage(null);
                          setCapturing(here ? null : action.id);
                        }}
                      >
                        {translate(here ? "settings.shortcuts.cancel" : "settings.shortcuts.change")}
                      </button>
                      <button
                        type="button"
                        className={`btn btn-sm ${overridden ? "btn-secondary" : "btn-ghost"}`}
                        disabled={saving || !overridden}
                        data-testid="shortcut-reset"
                        onClick={() => reset(action.id)}
                      >
                        {translate("settings.shortcuts.reset")}
                      </button>
                    </div>
                    {here && message && <ShortcutMessage text={message} />}
                  </div>
                );
              })}
          </div>
        </section>
      ))}
      <p className="settings-note">{translate("settings.shortcuts.fixedNote")}</p>
      {message && !capturing && <ShortcutMessage text={message} />}
    </div>
  );
}

// Why the key just pressed was not taken. It stands under the row being
// changed, where the eyes are (the page's end may lie far below the window),
// and is brought into view when the row sits at the edge of the scrolled page.
function ShortcutMessage({ text }: { text: string }) {
  const ref = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  return (
    <p ref={ref} className="settings-error shortcut-message" role="alert" data-testid="shortcut-message">
      {text}
    </p>
  );
}
