// The queue of drops: every drop becomes a move plan, and the plans run one at
// a time in a single loop, so two drops never race for the same files.
import { useCallback, useMemo, useRef, useState } from "react";
import { api } from "../../ipc/api";
import { buildMoveRequest } from "../../organize/requests";
import {
  idsToQueue,
  newJob,
  queueView,
  type MoveJob,
  type MovePlan,
  type PlanProgress,
  type PlanRunResult,
} from "./model";
import { failureText } from "../../shared/failureText";

export type ExecutedMove = {
  planId: number;
  ids: number[];
  destination: { path: string; name: string };
  plan: MovePlan;
  report: PlanRunResult;
};

export { failureText } from "../../shared/failureText";

export function useMoveQueue(
  sessionId: string | null,
  onExecuted: (move: ExecutedMove) => void,
  onError: (message: string) => void,
) {
  const [jobs, setJobs] = useState<MoveJob[]>([]);
  const jobsRef = useRef<MoveJob[]>([]);
  const counter = useRef(0);
  const running = useRef(false);
  const latest = useRef({ sessionId, onExecuted, onError });
  latest.current = { sessionId, onExecuted, onError };

  const commit = useCallback((next: MoveJob[]) => {
    jobsRef.current = next;
    setJobs(next);
  }, []);
  const patch = useCallback(
    (id: string, change: Partial<MoveJob>) => commit(jobsRef.current.map((j) => (j.id === id ? { ...j, ...change } : j))),
    [commit],
  );

  const runLoop = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      for (;;) {
        const job = jobsRef.current.find((j) => j.status === "queued");
        if (!job) break;
        patch(job.id, { status: "running" });
        try {
          const request = buildMoveRequest(job.ids, job.destination.path);
          const plan = await api.planCreate(request, latest.current.sessionId);
          patch(job.id, { planId: plan.id });
          await api.planConfirm(plan.id);
          const report = await api.planExecute<PlanProgress>(plan.id, (p) =>
            patch(job.id, { done: p.done, total: p.total, failed: p.failed, progress: p }),
          );
          patch(job.id, {
            status: report.cancelled ? "cancelled" : "done",
            planId: plan.id,
            done: report.done,
            total: plan.summary?.count ?? plan.items?.length ?? job.total,
            failed: report.failed,
          });
          latest.current.onExecuted({ planId: plan.id, ids: job.ids, destination: job.destination, plan, report });
        } catch (e) {
          const message = failureText(e);
          patch(job.id, { status: "failed", error: message });
          latest.current.onError(message);
        }
      }
    } finally {
      running.current = false;
    }
  }, [patch]);

  const enqueue = useCallback(
    (ids: Iterable<number>, destination: { path: string; name: string }): string | null => {
      const queued = idsToQueue(jobsRef.current, ids);
      if (queued.length === 0) return null;
      counter.current += 1;
      const job = newJob(`drop-${counter.current}`, queued, { path: destination.path, name: destination.name });
      commit([...jobsRef.current, job]);
      void runLoop();
      return job.id;
    },
    [commit, runLoop],
  );

  const retry = useCallback(
    (jobId: string) => {
      const job = jobsRef.current.find((j) => j.id === jobId);
      if (!job || job.status !== "failed") return;
      const ids = idsToQueue(jobsRef.current, job.ids);
      if (ids.length === 0) return;
      counter.current += 1;
      const again = newJob(`drop-${counter.current}`, ids, job.destination);
      commit([...jobsRef.current.filter((j) => j.id !== jobId), again]);
      void runLoop();
    },
    [commit, runLoop],
  );

  const retryAll = useCallback(() => {
    for (const j of jobsRef.current.filter((x) => x.status === "failed")) retry(j.id);
  }, [retry]);

  const stop = useCallback(() => {
    if (jobsRef.current.some((j) => j.status === "queued"))
      commit(jobsRef.current.map((j) => (j.status === "queued" ? { ...j, status: "cancelled" } : j)));
    // The running plan stops between two files when the back end reads the flag.
    api.planCancel().catch(() => {});
  }, [commit]);

  const view = useMemo(() => queueView(jobs), [jobs]);
  return { jobs, ...view, enqueue, retry, retryAll, stop };
}

export type MoveQueue = ReturnType<typeof useMoveQueue>;
