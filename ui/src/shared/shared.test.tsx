import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { FolderIcon } from "./FolderIcon";
import { scanNoteText } from "./scanNote";

describe("scan notes", () => {
  it.each([
    ["not_media", "text/plain", null, "文件内容其实是 text/plain，不是照片或视频"],
    ["not_media", null, null, "文件内容其实是 ，不是照片或视频"],
    ["unreadable", "权限不足", null, "无法读取：权限不足"],
    ["jpeg_truncated", null, null, "文件不完整（JPEG 缺少结束标记），可能已被截断或损坏"],
    ["exif_unreadable", "IFD 越界", null, "EXIF 解析失败（IFD 越界），日期取自文件属性"],
    ["other", "x", "扫描时的说明", "扫描时的说明"],
    [null, null, null, null],
  ])("%s / %s", (errorCode, errorDetail, errorNote, expected) => {
    expect(scanNoteText({ errorCode, errorDetail, errorNote })).toBe(expected);
  });
});

describe("folder icon", () => {
  it("gives every instance its own gradients", () => {
    const html = renderToStaticMarkup(
      <>
        <FolderIcon />
        <FolderIcon variant="offline" size={20} />
      </>,
    );
    const ids = [...html.matchAll(/<linearGradient id="([^"]+)"/g)].map((m) => m[1]);
    expect(ids).toHaveLength(6);
    expect(new Set(ids).size).toBe(6);
    expect(html).toContain('height="16.8"');
    expect(html).toContain("#b7bcc4");
  });
});
