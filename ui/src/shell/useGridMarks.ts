// Review marks made in the grid, list and gallery: the write, the move to the
// next photo, and the review's undo key, which takes the marks back newest
// first (as the viewer's review pass does) for as long as review mode stays on.
import { useCallback, useEffect, useRef } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { CullState } from "../browse/location";
import { isMarked, VERDICTS } from "../review/cull";
import { UNDO_LIMIT } from "../review/useCullSession";
import { useMarkPulse } from "../review/useMarkPulse";
import type { ShellState } from "./useShellState";

/** How long a card that no longer matches the review filter stays after a mark. */
const CULL_LINGER_MS = 520;

/** One mark: the photos it changed and the states they had before it. */
type GridMark = { ids: number[]; state: CullState; before: Promise<Map<number, CullState>> };

export function useGridMarks(shell: ShellState) {
  const { browser, notify, setRefreshKey, refreshAll } = shell;
  const { cullMode, cullFilter, advanceAfterCull, patchCards, selectIds } = browser;
  const rowsRef = useRef(browser.page.rows);
  rowsRef.current = browser.page.rows;
  const { pulse, fire } = useMarkPulse();
  const stack = useRef<GridMark[]>([]);
  // The writes run one after another, so an undo lands after the mark it takes back.
  const writes = useRef<Promise<unknown>>(Promise.resolve());
  const queue = useCallback(<T>(run: () => Promise<T>): Promise<T> => {
    const next = writes.current.catch(() => {}).then(run);
    writes.current = next;
    return next;
  }, []);

  // A review pass ends with review mode: its marks are no longer offered back.
  useEffect(() => {
    if (!cullMode) stack.current = [];
  }, [cullMode]);

  const setCull = useCallback(
    async (ids: number[], state: CullState) => {
      if (ids.length === 0) return;
      if (isMarked(state)) {
        if (cullMode) fire(ids, state);
        advanceAfterCull(ids);
      }
      // The states before the mark, read when the writes before it are done.
      const entry: GridMark | null = cullMode ? { ids, state, before: queue(() => cullStatesOf(ids)) } : null;
      if (entry) {
        entry.before.catch(() => {});
        stack.current.push(entry);
        if (stack.current.length > UNDO_LIMIT) stack.current.shift();
      }
      try {
        await queue(() => api.assetsSetCull(ids, state));
        patchCards(ids, { cullState: state }, CULL_LINGER_MS);
        setRefreshKey((k) => k + 1);
      } catch {
        // A mark that was not written is not offered back.
        if (entry) stack.current = stack.current.filter((e) => e !== entry);
        notify(translate("cull.markFailed"), { tone: "error" });
      }
    },
    [cullMode, fire, advanceAfterCull, queue, patchCards, notify, setRefreshKey],
  );

  /** Takes the last mark back; false when review mode has none to take back. */
  const undoMark = useCallback((): boolean => {
    if (!cullMode) return false;
    const last = stack.current.pop();
    if (!last) return false;
    let taking = last;
    void queue(async () => {
      // A mark that changed nothing (the photos had that state) gives way to the one before it.
      let before = await taking.before;
      while ([...before.values()].every((s) => s === taking.state)) {
        const earlier = stack.current.pop();
        if (!earlier) return { byState: new Map<CullState, number[]>(), ids: [] };
        taking = earlier;
        before = await taking.before;
      }
      const byState = new Map<CullState, number[]>();
      for (const [id, s] of before) byState.set(s, [...(byState.get(s) ?? []), id]);
      for (const [s, group] of byState) await api.assetsSetCull(group, s);
      return { byState, ids: taking.ids };
    }).then(
      ({ byState, ids }) => {
        if (ids.length === 0) return;
        // Under a review filter the photos may come back into the list: it is read again.
        if (cullFilter === null) for (const [s, group] of byState) patchCards(group, { cullState: s });
        else refreshAll();
        setRefreshKey((k) => k + 1);
        const shown = new Set(rowsRef.current.map((r) => r.id));
        const back = ids.filter((id) => shown.has(id));
        if (back.length > 0) selectIds(back, back[back.length - 1]);
      },
      () => {
        // Nothing taken back: the mark is offered again.
        stack.current.push(taking);
        notify(translate("cull.markFailed"), { tone: "error" });
      },
    );
    return true;
  }, [cullMode, cullFilter, queue, patchCards, refreshAll, setRefreshKey, selectIds, notify]);

  return { setCull, undoMark, cullPulse: pulse };
}

/** The review states of the photos as the library has them. */
async function cullStatesOf(ids: number[]): Promise<Map<number, CullState>> {
  const states = new Map<number, CullState>(ids.map((id) => [id, "unreviewed"]));
  const answers = await Promise.all(
    VERDICTS.map((state) =>
      api.assetsIds(
        { scope: { kind: "assets", ids }, sort: "captured", direction: "desc", filters: { cullStates: [state] } },
        ids.length,
      ),
    ),
  );
  answers.forEach((answer, i) => {
    for (const id of answer) if (states.has(id)) states.set(id, VERDICTS[i]);
  });
  return states;
}
