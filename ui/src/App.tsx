import { useEffect, useRef, useState } from "react";
import { translate } from "./i18n";
import { api } from "./ipc/api";
import { recordDiagnostic, toIpcError } from "./ipc/client";
import { videoUrl } from "./ipc/urls";
import { useSettingsStore } from "./stores/settings";

// The page until the application shell takes its place: the product and its
// version, and the outcome of the first command round trips.

type Outcome = { state: "loading" } | { state: "ok"; value: unknown } | { state: "error"; message: string };

function useCommand(run: () => Promise<unknown>): Outcome {
  const [outcome, setOutcome] = useState<Outcome>({ state: "loading" });
  const runRef = useRef(run);
  useEffect(() => {
    let live = true;
    runRef.current().then(
      (value) => live && setOutcome({ state: "ok", value }),
      (error) => live && setOutcome({ state: "error", message: toIpcError(error).message }),
    );
    return () => {
      live = false;
    };
  }, []);
  return outcome;
}

function Result({ name, outcome }: { name: string; outcome: Outcome }) {
  return (
    <section data-testid={name} data-state={outcome.state} style={{ marginTop: 12 }}>
      <h2 className="group-label" style={{ margin: "0 0 4px" }}>
        {name}
      </h2>
      {outcome.state === "loading" && <p style={{ margin: 0 }}>{translate("common.loading")}</p>}
      {outcome.state === "ok" && (
        <pre
          style={{
            margin: 0,
            maxHeight: 180,
            overflow: "auto",
            fontSize: 11,
            color: "var(--ink-2)",
            whiteSpace: "pre-wrap",
            wordBreak: "break-all",
          }}
        >
          {JSON.stringify(outcome.value, null, 2)}
        </pre>
      )}
      {outcome.state === "error" && (
        <p role="alert" style={{ margin: 0, color: "var(--destructive)" }}>
          {outcome.message}
        </p>
      )}
    </section>
  );
}

type GalleryPage = { rows: { id: number; kind: string; mtime?: number }[] };

// The newest video of the library, muted: shows that the media route streams
// to the page. Its first real progress (or its failure) goes to the event log
// once. It stands above the command outcomes: WebKit pauses a muted video that
// is pushed out of view, as their texts would push it.
function NewestVideo() {
  const [video, setVideo] = useState<{ id: number; mtime: number } | null>(null);
  const started = useRef(0);
  const reported = useRef(false);
  useEffect(() => {
    let live = true;
    api.assetsQuery<GalleryPage>(null, 120).then(
      (page) => {
        const row = page.rows.find((r) => r.kind === "video");
        if (live && row) setVideo({ id: row.id, mtime: row.mtime ?? 0 });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  if (video === null) return null;
  const report = (ok: boolean) => {
    if (reported.current) return;
    reported.current = true;
    recordDiagnostic({
      kind: "action",
      payload: { command: "video_play", ok, ms: Math.round(performance.now() - started.current) },
    });
  };
  return (
    <section data-testid="newest_video" style={{ marginTop: 16 }}>
      <video
        src={videoUrl(video.id, video.mtime)}
        muted
        autoPlay
        playsInline
        controls
        width={320}
        style={{ borderRadius: "var(--r-lg)", background: "var(--muted)" }}
        onLoadStart={() => (started.current = performance.now())}
        onTimeUpdate={(e) => {
          if (e.currentTarget.currentTime > 0.5) report(true);
        }}
        onError={() => report(false)}
      />
    </section>
  );
}

type AppInfo = { productName?: string; version?: string };

export function App() {
  const info = useCommand(() => api.appInfo());
  // The settings as the store holds them (loaded by the root, kept current by
  // "settings://changed").
  const snapshot = useSettingsStore((s) => s.snapshot);
  const settingsError = useSettingsStore((s) => s.error);
  const settings: Outcome = snapshot
    ? { state: "ok", value: snapshot }
    : settingsError !== null
      ? { state: "error", message: settingsError }
      : { state: "loading" };
  const product = info.state === "ok" ? (info.value as AppInfo) : undefined;
  return (
    <div style={{ height: "100%", padding: 10 }}>
      <main
        style={{
          height: "100%",
          overflow: "auto",
          borderRadius: "var(--r-panel)",
          background: "var(--background)",
          boxShadow: "var(--elev-panel)",
          padding: "48px 24px",
        }}
      >
        <div style={{ maxWidth: 560, margin: "0 auto" }}>
          <div style={{ display: "flex", alignItems: "center", gap: 14 }}>
            <img src="/favicon.svg" alt="" width={40} height={40} />
            <div>
              <h1 data-testid="product" style={{ margin: 0, fontSize: 24, fontWeight: 600 }}>
                {product ? `${product.productName} ${product.version}` : "…"}
              </h1>
              <p data-testid="tagline" style={{ margin: "2px 0 0", fontSize: 13, color: "var(--muted-foreground)" }}>
                {translate("onboarding.brand")} · {translate("home.localOnly")}
              </p>
            </div>
          </div>
          <NewestVideo />
          <div
            style={{
              marginTop: 24,
              padding: 16,
              borderRadius: "var(--r-card)",
              background: "var(--card)",
              boxShadow: "var(--elev-card)",
            }}
          >
            <Result name="app_info" outcome={info} />
            <Result name="settings_get" outcome={settings} />
          </div>
        </div>
      </main>
    </div>
  );
}
