import { describe, expect, it } from "vitest";
import { noteRootStates, offlineLabel, offlineNote, offlineWords } from "./rootStates";

describe("offline photos by their folder", () => {
  it("say their folder changed where another folder or disk stands in, else that the disk is away", () => {
    noteRootStates([
      { path: "/home/me/Restored/", state: "changed" },
      { path: "/media/me/CARD", state: "other_disk" },
      { path: "/media/me/OLD", state: "offline" },
      { path: "/home/me/Photos", state: "online" },
    ]);
    const cases: [string, string, string][] = [
      ["/home/me/Restored/a.jpg", "已变化", "文件夹已变化，重新扫描后更新；显示的是上次索引"],
      ["/media/me/CARD/DCIM/b.jpg", "已变化", "文件夹已变化，重新扫描后更新；显示的是上次索引"],
      ["/media/me/OLD/c.jpg", "离线", "所在磁盘未连接，照片暂时不可用"],
      // A folder whose name only begins like a changed one's is not in it.
      ["/home/me/Restored2/d.jpg", "离线", "所在磁盘未连接，照片暂时不可用"],
    ];
    for (const [path, label, words] of cases) {
      expect(offlineLabel(path), path).toBe(label);
      expect(offlineWords(path, "browser.offlineHint"), path).toBe(words);
    }
    // A disk away is said over the library's offline photos first.
    expect(offlineNote()).toBe("磁盘未连接，显示的是上次索引");
    noteRootStates([{ path: "/home/me/Restored", state: "changed" }]);
    expect(offlineNote()).toBe("文件夹已变化，重新扫描后更新；显示的是上次索引");
    noteRootStates([]);
    expect(offlineLabel("/home/me/Restored/a.jpg")).toBe("离线");
  });
});
