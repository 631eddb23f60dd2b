// Types of the parts of harness.mjs the page's TypeScript tests use.
import type { ChildProcess } from "node:child_process";

export type Served = { child: ChildProcess; url: Promise<string>; output: () => string };
export function homeEnvAt(home: string): NodeJS.ProcessEnv & Record<string, string>;
export function startServe(exe: string, env: NodeJS.ProcessEnv, quietMs?: number, extraArgs?: string[]): Served;
export function activity(pid: number | undefined): string;
export function waitForExit(child: ChildProcess, timeoutMs: number): Promise<{ code: number | null; signal: string | null }>;
export function libraryDb(env: NodeJS.ProcessEnv): string;
export function sql(db: string, text: string): string;
