import { useEffect, useRef, useState } from "react";
import { invoke, type IpcRejection } from "./ipc";

type Outcome = { state: "loading" } | { state: "ok"; value: unknown } | { state: "error"; error: unknown };

function describe(error: unknown): string {
  const e = error as IpcRejection | Error;
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e) return String(e.message);
  return String(error);
}

// Each command's outcome goes to the diagnostics event log, as every command
// call of the front end will; a failed send is of no consequence to the page.
function recordAction(command: string, ms: number, ok = true) {
  invoke("diagnostics_record", {
    events: [{ kind: "action", payload: { command, ok, ms } }],
  }).catch(() => {});
}

function useCommand(command: string): Outcome {
  const [outcome, setOutcome] = useState<Outcome>({ state: "loading" });
  useEffect(() => {
    let live = true;
    const started = performance.now();
    invoke(command).then(
      (value) => {
        recordAction(command, Math.round(performance.now() - started));
        if (live) setOutcome({ state: "ok", value });
      },
      (error) => {
        if (live) setOutcome({ state: "error", error });
      },
    );
    return () => {
      live = false;
    };
  }, [command]);
  return outcome;
}

function Result({ name, outcome }: { name: string; outcome: Outcome }) {
  return (
    <section data-testid={name} data-state={outcome.state}>
      <h2>{name}</h2>
      {outcome.state === "loading" && <p>…</p>}
      {outcome.state === "ok" && <pre>{JSON.stringify(outcome.value, null, 2)}</pre>}
      {outcome.state === "error" && <p role="alert">{describe(outcome.error)}</p>}
    </section>
  );
}

type GalleryPage = { rows: { id: number; kind: string }[] };

// The newest video of the library, muted: shows that the media route streams to
// the page. Its first real progress (or its failure) goes to the event log once.
// It stands above the command outcomes: WebKit pauses a muted video that is
// pushed out of view, as their texts would push it.
function NewestVideo() {
  const [id, setId] = useState<number | null>(null);
  const started = useRef(0);
  const reported = useRef(false);
  useEffect(() => {
    let live = true;
    invoke<GalleryPage>("assets_query", { limit: 120 }).then(
      (page) => {
        const video = page.rows.find((r) => r.kind === "video");
        if (live && video) setId(video.id);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  if (id === null) return null;
  const report = (ok: boolean) => {
    if (reported.current) return;
    reported.current = true;
    recordAction("video_play", Math.round(performance.now() - started.current), ok);
  };
  return (
    <section data-testid="newest_video">
      <h2>video</h2>
      <video
        src={`/video/${id}`}
        muted
        autoPlay
        playsInline
        controls
        width={320}
        onLoadStart={() => (started.current = performance.now())}
        onTimeUpdate={(e) => {
          if (e.currentTarget.currentTime > 0.5) report(true);
        }}
        onError={() => report(false)}
      />
    </section>
  );
}

export function App() {
  const info = useCommand("app_info");
  const settings = useCommand("settings_get");
  const product =
    info.state === "ok" ? (info.value as { productName?: string; version?: string }) : undefined;
  return (
    <main style={{ fontFamily: "system-ui, sans-serif", padding: 24 }}>
      <h1 data-testid="product">{product ? `${product.productName} ${product.version}` : "…"}</h1>
      <NewestVideo />
      <Result name="app_info" outcome={info} />
      <Result name="settings_get" outcome={settings} />
    </main>
  );
}
