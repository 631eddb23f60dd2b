import { FolderPlus, Loader2, Lock, RotateCcw, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { translate } from "../i18n";
import { onFileDrop } from "../ipc/client";
import type { Library } from "../library/useLibrary";
import { DiscoverPanel } from "../settings/DiscoverPanel";
import { RootSuggestions } from "../settings/RootSuggestions";
import { FirstScanView, LibraryError } from "./FirstScanView";

const rise = (delayMs: number) => ({ className: "onboarding-rise", style: { animationDelay: `${delayMs}ms` } });

/** Adds a folder through the picker and, when one was added, scans. */
export async function addAndScan(library: Library): Promise<void> {
  if (await library.addRoot()) await library.startScan();
}

/** What the main panel shows while the library has no photos yet. */
export function OnboardingView({
  library,
  onRefresh,
  active,
}: {
  library: Library;
  onRefresh: () => void;
  active: boolean;
}) {
  const [dragging, setDragging] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const hasRoots = library.roots.length > 0;
  const { addRootPaths, startScan } = library;

  useEffect(() => {
    if (!active) return;
    let live = true;
    let stop: (() => void) | null = null;
    onFileDrop((event) => {
      if (!live) return;
      if (event.kind === "enter") setDragging(true);
      else if (event.kind === "leave") setDragging(false);
      else {
        setDragging(false);
        void (async () => {
          if ((await addRootPaths(event.paths)) > 0) await startScan();
        })();
      }
    }).then(
      (unsubscribe) => {
        if (live) stop = unsubscribe;
        else unsubscribe();
      },
      () => {},
    );
    return () => {
      live = false;
      stop?.();
      setDragging(false);
    };
  }, [active, addRootPaths, startScan]);

  const toggleFind = () => {
    const open = !findOpen;
    setFindOpen(open);
    if (open && !library.discovering && !library.discovered) void library.discoverFolders();
  };

  return (
    <div className="onboarding" data-testid="onboarding">
      <div className="onboarding-column">
        <div {...rise(0)}>
          <div className="onboarding-brand">
            <img src="/favicon.svg" alt="" width={22} height={22} />
            <span className="onboarding-product" data-testid="product">
              {translate("app.name")}
            </span>
            <span className="onboarding-dot">·</span>
            <span data-testid="tagline">{translate("onboarding.brand")}</span>
          </div>
        </div>

        {hasRoots ? (
          <div {...rise(40)}>
            <FirstScanView library={library} scanning={library.scanning} onAdd={() => void addAndScan(library)} />
          </div>
        ) : (
          <>
            <div {...rise(40)}>
              <section className={`card pick-card ${dragging ? "pick-card-drag" : ""}`} data-testid="pick-card">
                <div className="pick-icon">
                  <FolderPlus size={22} />
                </div>
                <h1 className="onboarding-title">{translate("onboarding.pickTitle")}</h1>
                <p className="onboarding-hint">{translate("onboarding.pickHint")}</p>
                <p className={`drop-line ${dragging ? "drop-line-active" : ""}`} data-testid="drop-line">
                  {translate(dragging ? "onboarding.dropActive" : "onboarding.dropIdle")}
                </p>
                <RootSuggestions library={library} variant="tiles" max={3} onAdded={onRefresh} />
                <div className="pick-footer">
                  <button
                    type="button"
                    className="btn btn-secondary"
                    disabled={library.busy}
                    onClick={() => void addAndScan(library)}
                  >
                    {translate("suggest.other")}
                  </button>
                  <button
                    type="button"
                    className="btn btn-ghost"
                    disabled={library.busy}
                    aria-expanded={findOpen}
                    onClick={toggleFind}
                  >
                    {translate("onboarding.findPhotos")}
                  </button>
                </div>
                {/* Between the choice and the scan's first word: the buttons are greyed, so say why. */}
                {library.adding && (
                  <p className="pick-adding" role="status" data-testid="pick-adding">
                    <Loader2 size={14} className="animate-spin" />
                    {translate("onboarding.adding")}
                  </p>
                )}
                <p className="onboarding-note">{translate("onboarding.formats")}</p>
                <LibraryError library={library} />
              </section>
            </div>
            {findOpen && (
              <div {...rise(0)}>
                <DiscoverPanel library={library} />
              </div>
            )}
          </>
        )}

        <div {...rise(120)}>
          <ul className="promises" data-testid="promises">
            <li>
              <Lock size={14} />
              {translate("onboarding.promiseReadonly")}
            </li>
            <li>
              <ShieldCheck size={14} />
              {translate("onboarding.promiseLocal")}
            </li>
            <li>
              <RotateCcw size={14} />
              {translate("onboarding.promiseUndo")}
            </li>
          </ul>
        </div>
      </div>
    </div>
  );
}
