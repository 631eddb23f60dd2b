import { Loader2, Sparkles } from "lucide-react";
import { useState } from "react";
import { translate } from "../i18n";
import { shortenHome, type Library } from "../library/useLibrary";

/** Finds photo folders through the system's file index and adds the chosen ones. */
export function DiscoverPanel({ library }: { library: Library }) {
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const result = library.discovered;
  const folders = result?.folders ?? [];
  const chosen = folders.filter((f) => !f.covered && selected.has(f.path)).map((f) => f.path);

  const toggle = (path: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const addSelected = async () => {
    const added = await library.addRootPaths(chosen);
    if (added > 0) {
      setSelected(new Set());
      await library.startScan();
    }
  };

  return (
    <div className="card discover" data-testid="discover-panel">
      <div className="discover-head">
        <Sparkles size={16} style={{ color: "var(--ink-2)", flex: "none" }} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div className="discover-title">{translate("discover.title")}</div>
          <div className="discover-hint">{translate("discover.hint")}</div>
        </div>
        {library.discovering ? (
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => void library.cancelDiscover()}>
            <Loader2 size={13} className="animate-spin" />
            {translate("discover.cancel")}
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            disabled={library.busy}
            onClick={() => void library.discoverFolders()}
          >
            {translate("discover.action")}
          </button>
        )}
      </div>
      {library.discovering && <p className="discover-status">{translate("discover.running")}</p>}
      {!library.discovering && result?.spotlightEmpty && (
        <p className="discover-status" style={{ color: "var(--warning)" }}>
          {translate("discover.empty")}
        </p>
      )}
      {!library.discovering && folders.length > 0 && (
        <>
          <p className="discover-status">
            {translate("discover.found", { count: result?.scanned ?? 0, folders: folders.length })}
          </p>
          <ul className="discover-list">
            {folders.map((f) => (
              <li key={f.path}>
                <label title={f.path}>
                  <input
                    type="checkbox"
                    checked={f.covered || selected.has(f.path)}
                    disabled={f.covered}
                    onChange={() => toggle(f.path)}
                  />
                  <span className="discover-path">{shortenHome(f.path)}</span>
                  <span className="discover-count">
                    {f.covered ? translate("discover.covered") : translate("common.photos", { count: f.photos })}
                  </span>
                </label>
              </li>
            ))}
          </ul>
          <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
            <button
              type="button"
              className="btn btn-primary btn-sm"
              disabled={library.busy || chosen.length === 0}
              onClick={() => void addSelected()}
            >
              {translate("discover.addSelected")}
            </button>
            {chosen.length === 0 && <span className="discover-hint">{translate("discover.noneSelected")}</span>}
          </div>
        </>
      )}
    </div>
  );
}
