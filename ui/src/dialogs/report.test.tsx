import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform, calls } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { resetRecorderForTests } from "../ipc/client";
import { CrashScreen } from "../shell/RenderErrorBoundary";
import { ReportDialogHost } from "../shell/ReportDialogHost";
import { useReportDialogStore } from "../stores/reportDialog";
import { ReportDialog, previewText, sentText } from "./ReportDialog";

const dom = testHost(() => act(() => useReportDialogStore.getState().close()));
beforeEach(() => {
  platform.invoke.mockReset();
  resetRecorderForTests();
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const $ = (id: string) => dom.host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const button = (label: string) => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === label);

function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const report = {
  reportId: "r1700000000-0123abcd",
  json: JSON.stringify({ reportId: "r1700000000-0123abcd", logs: Array.from({ length: 300 }, (_, i) => `line ${i}`) }),
  bytes: 4200,
};

function serve(send: () => unknown = () => ({ bytes: 1 })) {
  platform.invoke.mockImplementation(async (command) => {
    if (command === "diagnostics_preview") return report;
    if (command === "diagnostics_send") return send();
    if (command === "diagnostics_save") return { path: "/home/u/Downloads/tavrin-report-r1700000000-0123abcd.json", bytes: 9 };
    return null;
  });
}

describe("report text", () => {
  it("pretty-prints JSON, leaves other text alone and keeps the first lines", () => {
    expect(previewText('{"a":[1]}')).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(previewText("not json\n<b>x</b>")).toBe("not json\n<b>x</b>");
    expect(previewText(report.json).split("\n")).toHaveLength(200);
    const cases: [string, string | null][] = [["  a@b.c ", "a@b.c"], ["   ", null], ["", null], [" 卡住了 \n", "卡住了"]];
    for (const [typed, sent] of cases) expect(sentText(typed)).toBe(sent);
  });
});

describe("report dialog", () => {
  it("flushes the recorder, previews the report and sends it with the trimmed texts", async () => {
    serve();
    act(() => dom.root.render(<ReportDialog onClose={() => {}} />));
    expect($("report-preparing")?.textContent).toBe("正在整理日志…");
    await settle();
    // The environment event went out before the preview was asked for.
    const order = platform.invoke.mock.calls.map(([c]) => c);
    expect(order.indexOf("diagnostics_record")).toBeLessThan(order.indexOf("diagnostics_preview"));
    expect(calls("diagnostics_record")[0][1]).toMatchObject({ events: [expect.objectContaining({ kind: "environment" })] });
    expect($("report-preview")!.textContent!.split("\n")).toHaveLength(200);
    expect(dom.host.textContent).toContain("只显示前 200 行，发送的仍是完整内容。");
    expect(dom.host.textContent).toContain("4.1 KB");

    const note = $("report-note") as HTMLTextAreaElement;
    type(note, "x".repeat(600));
    expect(note.value).toHaveLength(500);
    type(note, "   ");
    type($("report-email") as HTMLInputElement, "  me@example.com ");
    await act(async () => button("发送报告")!.click());
    await settle();
    expect(calls("diagnostics_send")[0][1]).toEqual({
      reportId: report.reportId,
      json: report.json,
      email: "me@example.com",
      note: null,
    });
    expect($("report-sent")?.textContent).toBe("报告已发送");
    expect(dom.host.textContent).not.toContain("以下是完整内容");
    expect([...dom.host.querySelectorAll(".modal-footer button")].map((b) => b.textContent)).toEqual(["关闭"]);
  });

  it("shows a failed send as text and saves the same report to a file", async () => {
    serve(() => Promise.reject({ code: "diagnostics_rate_limited", message: "短时间内发送了<i>太多</i>次" }));
    act(() => dom.root.render(<ReportDialog onClose={() => {}} />));
    await settle();
    type($("report-note") as HTMLTextAreaElement, " 崩了 ");
    await act(async () => button("发送报告")!.click());
    await settle();
    expect($("report-error")?.textContent).toBe("发送失败：短时间内发送了<i>太多</i>次");
    expect(dom.host.querySelector("i")).toBeNull();
    expect((($("report-note") as HTMLTextAreaElement).value)).toBe(" 崩了 ");
    expect(button("重试")).toBeDefined();
    await act(async () => button("保存到文件")!.click());
    await settle();
    expect(calls("diagnostics_save")[0][1]).toEqual({ reportId: report.reportId, json: report.json, email: null, note: "崩了" });
    expect($("report-saved")?.textContent).toContain("已保存到 /home/u/Downloads/tavrin-report-r1700000000-0123abcd.json");
    await act(async () => button("在文件管理器中显示")!.click());
    expect(calls("reveal_path")[0][1]).toEqual({ path: "/home/u/Downloads/tavrin-report-r1700000000-0123abcd.json" });
  });

  it("a failed preparation offers saving a fresh report", async () => {
    platform.invoke.mockImplementation(async (command) => {
      if (command === "diagnostics_preview") throw { code: "internal", message: "报告任务失败：磁盘已满" };
      if (command === "diagnostics_save") return { path: "/tmp/r.json", bytes: 1 };
      return null;
    });
    act(() => dom.root.render(<ReportDialog onClose={() => {}} />));
    await settle();
    expect($("report-error")?.textContent).toBe("发送失败：报告任务失败：磁盘已满");
    expect(button("重试")!.disabled).toBe(true);
    await act(async () => button("保存到文件")!.click());
    await settle();
    expect(calls("diagnostics_save")[0][1]).toEqual({ reportId: null, json: null, email: null, note: null });
  });

  it("opens from the crash screen through the host beside it", async () => {
    serve();
    act(() =>
      dom.root.render(
        <>
          <CrashScreen error={new Error("boom")} />
          <ReportDialogHost />
        </>,
      ),
    );
    expect($("report-dialog")).toBeNull();
    await act(async () => button("发送诊断报告")!.click());
    await settle();
    expect($("report-dialog")?.dataset.state).toBe("ready");
    await act(async () => button("取消")!.click());
    expect($("report-dialog")).toBeNull();
  });
});
