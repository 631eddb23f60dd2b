import { act, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { resetRecorderForTests, flushDiagnostics } from "../ipc/client";
import { RenderErrorBoundary } from "../shell/RenderErrorBoundary";
import { ReportDialogHost } from "../shell/ReportDialogHost";
import { useReportDialogStore } from "../stores/reportDialog";
import { ConfirmDialog } from "./ConfirmDialog";
import { Modal } from "./Modal";
import { isAnyModalOpen } from "./modalStack";
import { ToastStack } from "./ToastStack";
import { addToast, useToasts, type Toast } from "./toasts";

const dom = testHost(() => vi.useRealTimers());

function render(node: React.ReactNode) {
  act(() => dom.root.render(node));
}

const press = (key: string, target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });

const texts = (selector: string) => [...dom.host.querySelectorAll(selector)].map((e) => e.textContent);

beforeEach(() => {
  platform.invoke.mockReset();
  platform.invoke.mockResolvedValue(null);
  resetRecorderForTests();
});


describe("toasts", () => {
  it("keeps the three newest of four", () => {
    let list: Toast[] = [];
    for (let i = 1; i <= 4; i++) list = addToast(list, { id: i, message: `t${i}` });
    expect(list.map((t) => t.message)).toEqual(["t2", "t3", "t4"]);
  });

  it("closes after 5 s, or 10 s with an action; the action closes at once", () => {
    vi.useFakeTimers();
    const undo = vi.fn();
    let notify!: ReturnType<typeof useToasts>["notify"];
    function Host() {
      const t = useToasts();
      notify = t.notify;
      return <ToastStack toasts={t.toasts} onClose={t.dismiss} />;
    }
    render(<Host />);
    act(() => {
      notify("plain");
      notify("with undo", { actionLabel: "撤销", onAction: undo });
      notify("失败了", { tone: "error" });
    });
    expect(texts(".toast-message")).toEqual(["plain", "with undo", "失败了"]);
    expect(dom.host.querySelector(".toast-error")?.getAttribute("role")).toBe("alert");
    expect(dom.host.querySelector(".toast-error")?.getAttribute("aria-live")).toBe("assertive");
    act(() => vi.advanceTimersByTime(5000));
    expect(texts(".toast-message")).toEqual(["with undo"]);
    act(() => vi.advanceTimersByTime(4999));
    expect(texts(".toast-message")).toEqual(["with undo"]);
    act(() => vi.advanceTimersByTime(1));
    expect(texts(".toast-message")).toEqual([]);

    act(() => void notify("again", { actionLabel: "撤销", onAction: undo }));
    act(() => (dom.host.querySelector(".toast-action") as HTMLButtonElement).click());
    expect(undo).toHaveBeenCalledTimes(1);
    expect(texts(".toast-message")).toEqual([]);
  });
});

describe("dialogs and the modal stack", () => {
  // Two stacked dialogs over a page that clears its selection on Escape.
  function Page({ upperBusy }: { upperBusy: boolean }) {
    const [lower, setLower] = useState(true);
    const [upper, setUpper] = useState(true);
    const [selection, setSelection] = useState("1,2");
    return (
      <div
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") setSelection("");
        }}
      >
        <span data-testid="selection">{selection}</span>
        <button type="button" data-testid="opener">
          open
        </button>
        {lower && (
          <Modal title="lower" onClose={() => setLower(false)}>
            <button type="button">in lower</button>
          </Modal>
        )}
        {upper && (
          <ConfirmDialog
            title="upper"
            message="sure?"
            confirmLabel="ok"
            busy={upperBusy}
            onCancel={() => setUpper(false)}
            onConfirm={() => {}}
          />
        )}
      </div>
    );
  }

  const titles = () => texts(".modal-title");
  const selection = () => dom.host.querySelector('[data-testid="selection"]')?.textContent;

  it("gives Escape to the top dialog only, then to the next", () => {
    render(<Page upperBusy={false} />);
    expect(titles()).toEqual(["lower", "upper"]);
    press("Escape", dom.host.querySelector(".modal-dialog") as Element);
    expect(titles()).toEqual(["lower"]);
    expect(selection()).toBe("1,2");
    press("Escape");
    expect(titles()).toEqual([]);
    expect(isAnyModalOpen()).toBe(false);
    press("Escape", dom.host.querySelector('[data-testid="opener"]') as Element);
    expect(selection()).toBe("");
  });

  it("a busy dialog swallows Escape: nothing closes and the page keeps its selection", () => {
    render(<Page upperBusy />);
    press("Escape", dom.host.querySelector('[data-testid="opener"]') as Element);
    expect(titles()).toEqual(["lower", "upper"]);
    expect(selection()).toBe("1,2");
    const buttons = [...dom.host.querySelectorAll(".modal-footer button")] as HTMLButtonElement[];
    expect(buttons.every((b) => b.disabled)).toBe(true);
  });

  it("moves the focus inside and gives it back on close", () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" data-testid="opener" onClick={() => setOpen(true)}>
            open
          </button>
          {open && (
            <Modal title="t" onClose={() => setOpen(false)}>
              <input data-testid="field" />
            </Modal>
          )}
        </>
      );
    }
    render(<Opener />);
    const opener = dom.host.querySelector('[data-testid="opener"]') as HTMLButtonElement;
    opener.focus();
    act(() => opener.click());
    // The header's close button is the first focusable element.
    expect(document.activeElement?.getAttribute("aria-label")).toBe("关闭");
    press("Escape");
    expect(document.activeElement).toBe(opener);
  });
});

describe("render failures", () => {
  function Broken(): React.ReactNode {
    throw new Error("测试用的渲染失败");
  }

  it("shows the crash screen, records render_error, and the report button opens the report", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    useReportDialogStore.getState().close();
    render(
      <>
        <RenderErrorBoundary>
          <Broken />
        </RenderErrorBoundary>
        <ReportDialogHost />
      </>,
    );
    expect(dom.host.textContent).toContain("界面出了点问题");
    expect(dom.host.textContent).toContain("测试用的渲染失败");
    const buttons = [...dom.host.querySelectorAll(".crash-actions button")].map((b) => b.textContent);
    expect(buttons).toEqual(["重新载入", "发送诊断报告"]);
    expect(error).toHaveBeenCalledWith("界面渲染失败", expect.any(Error), expect.any(String));

    await act(async () => flushDiagnostics());
    const batch = platform.invoke.mock.calls.find(([c]) => c === "diagnostics_record")?.[1] as {
      events: { kind: string; payload: { message: string } }[];
    };
    expect(batch.events).toContainEqual(
      expect.objectContaining({ kind: "render_error", payload: expect.objectContaining({ message: "测试用的渲染失败" }) }),
    );

    act(() => (dom.host.querySelectorAll(".crash-actions button")[1] as HTMLButtonElement).click());
    expect(useReportDialogStore.getState().open).toBe(true);
    expect(dom.host.querySelector('[data-testid="report-dialog"]')).not.toBeNull();
    act(() => useReportDialogStore.getState().close());
    error.mockRestore();
  });
});
