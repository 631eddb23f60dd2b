import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mount as mountRoot } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { useGridMarks } from "./useGridMarks";
import type { ShellState } from "./useShellState";

type Hook = ReturnType<typeof useGridMarks>;

// A library of review states behind the commands, whose writes answer only
// when the test lets them (as on a busy machine), in the order they came.
function library(states: Record<number, string>) {
  const held: (() => void)[] = [];
  const writes: string[] = [];
  platform.invoke.mockImplementation(async (command, args) => {
    const a = args as { assetIds?: number[]; state?: string; request?: { scope: { ids: number[] }; filters: { cullStates: string[] } } };
    if (command === "assets_set_cull") {
      await new Promise<void>((resolve) => held.push(resolve));
      for (const id of a.assetIds!) states[id] = a.state!;
      writes.push(`${a.assetIds!.join(",")}=${a.state}`);
      return a.assetIds!.length;
    }
    if (command === "assets_ids") {
      const want = a.request!.filters.cullStates[0];
      return a.request!.scope.ids.filter((id) => (states[id] ?? "unreviewed") === want);
    }
    return null;
  });
  const settle = async () => {
    for (let i = 0; i < 50; i++) await act(async () => held.splice(0).forEach((go) => go()));
  };
  return { states, writes, settle };
}

function mount(cullMode = true) {
  const browser = {
    cullMode,
    cullFilter: null,
    advanceAfterCull: vi.fn(),
    patchCards: vi.fn(),
    selectIds: vi.fn(),
    page: { rows: [1, 2, 3].map((id) => ({ id, cullState: "unreviewed" })) },
  };
  const shell = { browser, notify: vi.fn(), setRefreshKey: vi.fn(), refreshAll: vi.fn() } as unknown as ShellState;
  let latest!: Hook;
  function Probe() {
    latest = useGridMarks(shell);
    return null;
  }
  mountRoot(<Probe />);
  return { hook: () => latest, browser };
}

beforeEach(() => platform.invoke.mockReset());

describe("review marks made in the grid", () => {
  it("are taken back newest first, each to the state the library had before it", async () => {
    const db = library({ 2: "maybe" });
    const { hook, browser } = mount();
    // Marked faster than the writes answer: the second mark of photo 1 starts from the first.
    act(() => {
      void hook().setCull([1], "keep");
      void hook().setCull([1], "reject");
      void hook().setCull([2, 3], "keep");
    });
    await db.settle();
    expect(db.states).toEqual({ 1: "reject", 2: "keep", 3: "keep" });

    let taken = false;
    act(() => {
      taken = hook().undoMark();
    });
    expect(taken).toBe(true);
    await db.settle();
    expect(db.states).toEqual({ 1: "reject", 2: "maybe", 3: "unreviewed" });
    expect(browser.selectIds).toHaveBeenLastCalledWith([2, 3], 3);

    act(() => void hook().undoMark());
    await db.settle();
    expect(db.states[1]).toBe("keep");
    act(() => void hook().undoMark());
    await db.settle();
    expect(db.states[1]).toBe("unreviewed");
    // Nothing left: the key goes on to the program's own undo.
    expect(hook().undoMark()).toBe(false);
    expect(db.writes).toEqual(["1=keep", "1=reject", "2,3=keep", "2=maybe", "3=unreviewed", "1=keep", "1=unreviewed"]);
  });

  it("are offered back only in review mode", async () => {
    const db = library({});
    const { hook } = mount(false);
    act(() => void hook().setCull([1], "keep"));
    await db.settle();
    expect(db.states[1]).toBe("keep");
    expect(hook().undoMark()).toBe(false);
  });
});
