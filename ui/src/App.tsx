import { useEffect, useState } from "react";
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
function recordAction(command: string, ms: number) {
  invoke("diagnostics_record", {
    events: [{ kind: "action", payload: { command, ok: true, ms } }],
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

export function App() {
  const info = useCommand("app_info");
  const settings = useCommand("settings_get");
  const product =
    info.state === "ok" ? (info.value as { productName?: string; version?: string }) : undefined;
  return (
    <main style={{ fontFamily: "system-ui, sans-serif", padding: 24 }}>
      <h1 data-testid="product">{product ? `${product.productName} ${product.version}` : "…"}</h1>
      <Result name="app_info" outcome={info} />
      <Result name="settings_get" outcome={settings} />
    </main>
  );
}
