// The words of a date undo's answer: each kind of outcome in the page's own
// language, the photo named once by its name, the back end's own text never
// shown (no "invalid argument", no path, no Chinese on the English page).
import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage as setLanguage } from "../i18n";
import type { MetadataUndone, UndoFailure } from "../ipc/wire";
import { metadataUndoWords } from "./undoWords";

const told = (kind: UndoFailure["kind"], extra: Partial<UndoFailure> = {}): UndoFailure => ({
  assetId: 1,
  message: `参数无效：照片 /photos/2019/a.jpg ${kind}`,
  kind,
  name: "a.jpg",
  raw: null,
  there: null,
  carries: [],
  ...extra,
});
const answer = (over: Partial<MetadataUndone>): MetadataUndone => ({
  count: 0,
  written: 0,
  skipped: 0,
  failures: [],
  changedSince: [],
  pending: 0,
  waiting: [],
  confirmed: [],
  notWaiting: [],
  ...over,
});

const CASES: { name: string; r: MetadataUndone; zh: string; en: string; error: boolean; forWord?: boolean }[] = [
  { name: "given back", r: answer({ count: 2, written: 2 }), zh: "已撤销 2 条", en: "Undid 2 entries", error: false },
  {
    name: "given back on the user's word",
    r: answer({ count: 1, written: 1, confirmed: [1] }),
    zh: "已撤销 1 条 · 其中 1 张按你的决定恢复",
    en: "Undid 1 entry · 1 photo given back on your word",
    error: false,
  },
  {
    name: "waits: read-only",
    r: answer({ pending: 1, waiting: [{ assetId: 1, reason: "read_only", after: null }], failures: [told("waits")] }),
    zh: "已撤销 0 条 · 1 张照片的撤销在等待：照片是只读的。照片能写入后再撤销一次。",
    en: "Undid 0 entries · The undo waits for 1 photo: the photo is read-only. Undo again once the photo can be written.",
    error: true,
  },
  {
    name: "waits for the word, a RAW beside it",
    r: answer({ pending: 1, waiting: [{ assetId: 1, reason: "changed", after: null }], failures: [told("waits", { raw: "a.NEF" })] }),
    zh: "已撤销 0 条 · a.jpg 在修改日期之后被别的程序重新保存过，程序无法自己确认它还是原来那张照片：看过之后，可以仍然恢复原来的日期；它旁边有同名的 RAW 文件 a.NEF，别的程序可能用它重新生成了这张照片",
    en: "Undid 0 entries · a.jpg was saved again by another program after its date was corrected, so the program cannot tell on its own that it is still the same photo: look at it, then you can give back the old date anyway; a RAW file of the same name lies beside it, a.NEF, from which another program may have made this photo again",
    error: true,
    forWord: true,
  },
  {
    name: "two photos away, one of them waiting for the word after",
    r: answer({
      pending: 2,
      waiting: [
        { assetId: 1, reason: "missing", after: "changed" },
        { assetId: 2, reason: "missing", after: null },
      ],
      failures: [told("waits"), told("waits", { assetId: 2, name: "b.jpg" })],
    }),
    zh: "已撤销 0 条 · 2 张照片的撤销在等待：照片不在原来的位置；之后还要等你看过照片再决定。照片回到原处后再撤销一次。",
    en: "Undid 0 entries · The undo waits for 2 photos: the photos are not where they were; once that has passed, they wait for you to look at the photos. Undo again once the photos are back where they were.",
    error: true,
  },
  {
    name: "the word named a photo that waits for none",
    r: answer({ count: 1, written: 1, confirmed: [1], notWaiting: [7] }),
    zh: "已撤销 1 条 · 其中 1 张按你的决定恢复 · 1 张照片在这次修改里没有在等你决定",
    en: "Undid 1 entry · 1 photo given back on your word · 1 photo named does not wait for your word in this change",
    error: true,
  },
  {
    name: "left: its capture date changed, other tags still hold the one written",
    r: answer({ failures: [told("not_carrying", { carries: ["CreateDate", "ModifyDate"] })] }),
    zh: "已撤销 0 条 · a.jpg 保留原样：它的拍摄日期已经不是修改过的日期（CreateDate、ModifyDate 还带着修改过的日期），也看不出它还是原来那张照片",
    en: "Undid 0 entries · a.jpg was left as it is: its capture date is no longer the corrected one, though CreateDate, ModifyDate still hold it, and nothing shows it is still the same photo",
    error: true,
  },
  {
    name: "missing, found under another photo's name",
    r: answer({ pending: 1, waiting: [{ assetId: 1, reason: "missing", after: null }], failures: [told("waits", { there: "b.jpg" })] }),
    zh: "已撤销 0 条 · 1 张照片的撤销在等待：照片不在原来的位置。照片回到原处后再撤销一次。 · a.jpg 不在原处，现在在 b.jpg（那里原是图库里的另一张照片），撤销没有改动它",
    en: "Undid 0 entries · The undo waits for 1 photo: the photo is not where it was. Undo again once the photo is back where it was. · a.jpg is not where it was but at b.jpg, where another photo of the library was; the undo left it alone",
    error: true,
  },
  {
    name: "left: its date changed elsewhere, and more",
    r: answer({ failures: [told("date_changed"), told("another", { assetId: 2, name: "b.jpg" })] }),
    zh: "已撤销 0 条 · a.jpg 保留原样：别的程序在修改之后改过它的拍摄日期，它保留那个日期 · 还有 1 张照片也没有还原",
    en: "Undid 0 entries · a.jpg was left as it is: another program changed its capture date since, and it keeps that date · 1 more photo not given back",
    error: true,
  },
  {
    name: "ended while a later correction stands",
    r: answer({ failures: [told("superseded")] }),
    zh: "已撤销 0 条 · a.jpg 保留后来的修改；撤销那次修改后，这次撤销会重新等待",
    en: "Undid 0 entries · a.jpg keeps its later correction; once you undo that one, this undo waits again",
    error: true,
  },
];

describe("the words of a date undo", () => {
  afterEach(() => setLanguage("zh-Hans"));

  it.each(CASES)("$name", ({ r, zh, en, error, forWord = false }) => {
    setLanguage("zh-Hans");
    expect(metadataUndoWords(r)).toEqual({ text: zh, error, forWord });
    setLanguage("en");
    expect(metadataUndoWords(r)).toEqual({ text: en, error, forWord });
  });

  it("word every kind of outcome in English without the back end's text", () => {
    setLanguage("en");
    const kinds: UndoFailure["kind"][] = [
      "date_changed",
      "not_carrying",
      "another",
      "refused",
      "superseded",
      "kept_their_date",
      "saved_meanwhile",
      "error",
    ];
    for (const kind of kinds) {
      const { text } = metadataUndoWords(answer({ count: 1, failures: [told(kind)] }));
      expect(text, kind).not.toMatch(/[\u3400-\u9fff]/);
      expect(text, kind).not.toContain("/photos/");
      expect(text.split("a.jpg"), kind).toHaveLength(2);
    }
  });
});
