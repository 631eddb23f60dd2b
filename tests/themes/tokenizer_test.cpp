// The tokenizer.json reader: small definitions that exercise one component each,
// the refusals and the bounds, and a large real file against ids from a
// reference implementation.
#include "themes/tokenizer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

using tavrin::themes::Tokenizer;

namespace {

// Returns null when the definition is refused, after recording the failure with its message.
// Callers must check the pointer themselves, since ASSERT macros cannot end a function that
// returns a value.
std::unique_ptr<Tokenizer> load(const std::string& json) {
    std::string error;
    auto t = Tokenizer::from_json(json, error);
    EXPECT_TRUE(t) << error;
    return t;
}

// A failed encode is recorded as a test failure, yet the ids are still returned, so the caller's
// comparison runs as well.
std::vector<uint32_t> ids_of(const Tokenizer& t, const std::string& text) {
    std::vector<uint32_t> ids;
    std::string error;
    EXPECT_TRUE(t.encode(text, ids, error)) << error;
    return ids;
}

// A sentencepiece-like BPE: spaces become ▁, unknown characters fall back to bytes,
// <bos> in front, and one added token matched in the raw text.
const char* kBpe = R"({
  "added_tokens": [{"id": 1, "content": "<eos>", "special": true},
                   {"id": 2, "content": "<bos>", "special": true}],
  "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},
  "pre_tokenizer": {"type": "Split", "pattern": {"String": " "}, "behavior": "MergedWithPrevious", "invert": false},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
    "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]}}},
  "model": {"type": "BPE", "unk_token": "<unk>", "fuse_unk": true, "byte_fallback": true,
    "vocab": {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3, "<0xE7>": 4, "<0x8C>": 5, "<0xAB>": 6,
              "c": 7, "a": 8, "t": 9, "\u2581": 10, "ca": 11, "cat": 12, "\u2581cat": 13, "猫": 14},
    "merges": [["c", "a"], ["ca", "t"], ["\u2581", "cat"]]}
})";

// "cat" starts as c, a, t. The first merge gives "ca" and the second gives "cat", id 12, with the
// template's 2 in front.
TEST(Tokenizer, BpeMergesByRankWithByteFallbackAndTemplate) {
    auto t = load(kBpe);
    ASSERT_TRUE(t);
    EXPECT_EQ(ids_of(*t, "cat"), (std::vector<uint32_t>{2, 12}));
    // The normalizer has already turned the space into ▁, so the split on a space finds nothing
    // and the text stays one piece. The third merge then joins ▁ to the second "cat", giving 13.
    EXPECT_EQ(ids_of(*t, "cat cat"), (std::vector<uint32_t>{2, 12, 13}));
    // All three bytes of this character have ids of their own, but the whole character is in the
    // vocabulary and that entry goes first.
    EXPECT_EQ(ids_of(*t, "猫"), (std::vector<uint32_t>{2, 14}));
    // "狗" (E7 8B 97) is not in the vocabulary and two of its bytes are missing: unknown.
    EXPECT_EQ(ids_of(*t, "狗"), (std::vector<uint32_t>{2, 3}));
    // The added token is taken out of the raw text before merging, so it comes through as the
    // single id 1.
    EXPECT_EQ(ids_of(*t, "cat<eos>"), (std::vector<uint32_t>{2, 12, 1}));
    // Empty text still passes through the template and yields the leading token.
    EXPECT_EQ(ids_of(*t, ""), (std::vector<uint32_t>{2}));
}

// The first text becomes "x ab c zz q" after the normalizers. The limit of 4 less one end token
// leaves room for x, ab and c, that is 2, 6, 5; then 1 is added and two 9s fill up to six.
TEST(Tokenizer, WordLevelWithNormalisersTruncationAndPadding) {
    auto t = load(R"({
      "normalizer": {"type": "Sequence", "normalizers": [
          {"type": "NFKC"}, {"type": "Lowercase"}, {"type": "Strip", "strip_left": true, "strip_right": true},
          {"type": "Prepend", "prepend": "x "}]},
      "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}]},
      "truncation": {"max_length": 4, "direction": "Right", "strategy": "LongestFirst", "stride": 0},
      "padding": {"strategy": {"Fixed": 6}, "direction": "Right", "pad_id": 9, "pad_type_id": 0, "pad_token": "[PAD]"},
      "post_processor": {"type": "TemplateProcessing",
        "single": [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
        "special_tokens": {"</s>": {"id": "</s>", "ids": [1], "tokens": ["</s>"]}}},
      "model": {"type": "WordLevel", "unk_token": "[UNK]",
        "vocab": {"[UNK]": 0, "</s>": 1, "x": 2, "a": 3, "b": 4, "c": 5, "ab": 6}}
    })");
    ASSERT_TRUE(t);
    // Full-width letters fold under NFKC, then lower case; the fourth word is cut
    // so that the end token still fits in four.
    EXPECT_EQ(ids_of(*t, "  ＡＢ C zz q "), (std::vector<uint32_t>{2, 6, 5, 1, 9, 9}));
    // Padding comes after the template, so the 9s follow the end token and do not count against
    // the limit of 4.
    EXPECT_EQ(ids_of(*t, "A"), (std::vector<uint32_t>{2, 3, 1, 9, 9, 9}));
}

TEST(Tokenizer, ByteLevelAndMetaspaceAndWhitespace) {
    auto byte_level = load(R"({
      "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "use_regex": true},
      "model": {"type": "BPE", "vocab": {"h": 0, "i": 1, "Ġ": 2, "hi": 3, "Ġhi": 4, "!": 5},
                "merges": ["h i", "Ġ hi"]}
    })");
    ASSERT_TRUE(byte_level);
    // The text is split into "hi", " hi" and "!", and the space is written as Ġ. Merging h and i
    // gives 3, joining Ġ to that gives 4, and "!" stays 5. The merges are given here as single
    // strings, where the definition above uses pairs.
    EXPECT_EQ(ids_of(*byte_level, "hi hi!"), (std::vector<uint32_t>{3, 4, 5}));

    auto metaspace = load(R"({
      "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": true},
      "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "\u2581a": 1, "\u2581b": 2, "b": 3}}
    })");
    ASSERT_TRUE(metaspace);
    // The scheme "first" puts a mark before the text and the space supplies the second one, so the
    // pieces are "▁a" and "▁b". A lost mark would show up as id 3 for the bare "b".
    EXPECT_EQ(ids_of(*metaspace, "a b"), (std::vector<uint32_t>{1, 2}));

    auto words = load(R"({
      "pre_tokenizer": {"type": "Whitespace"},
      "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "hi": 1, "!?": 2, "猫咪": 3}}
    })");
    ASSERT_TRUE(words);
    // Runs of word characters and runs of punctuation become separate pieces, and white space is
    // dropped. "猫咪" counts as one word, and "x" is not in the vocabulary, so it becomes 0.
    EXPECT_EQ(ids_of(*words, "hi!? 猫咪\tx"), (std::vector<uint32_t>{1, 2, 3, 0}));
}

TEST(Tokenizer, SplitBehaviours) {
    // Each possible piece has its own id, so the ids show exactly where the cuts fell.
    // MergedWithPrevious gives "a1", "b22", "c" and MergedWithNext gives "a", "1b", "22c".
    // Contiguous equals Isolated here because no two matches touch, and the inverted Removed keeps
    // just the digits.
    struct Case {
        const char* behavior;
        bool invert;
        std::vector<uint32_t> ids;
    };
    // Vocabulary of every piece "a1b22c" can split into; the pattern is \d+.
    const Case cases[] = {
        {"Removed", false, {1, 2, 3}},
        {"Isolated", false, {1, 4, 2, 5, 3}},
        {"MergedWithPrevious", false, {6, 7, 3}},
        {"MergedWithNext", false, {1, 8, 9}},
        {"Contiguous", false, {1, 4, 2, 5, 3}},
        {"Removed", true, {4, 5}},
    };
    for (const auto& c : cases) {
        // The flag has to be spelled out as the JSON words true and false. The doubled backslash
        // survives the raw string and is undone by the JSON reader, leaving \d+ as the pattern.
        auto t = load(
            std::string(
                R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "\\d+"}, "behavior": ")") +
            c.behavior + R"(", "invert": )" + (c.invert ? "true" : "false") + R"(},
          "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "a": 1, "b": 2, "c": 3, "1": 4, "22": 5,
            "a1": 6, "b22": 7, "1b": 8, "22c": 9}}})");
        ASSERT_TRUE(t) << c.behavior;
        EXPECT_EQ(ids_of(*t, "a1b22c"), c.ids) << c.behavior << " invert " << c.invert;
    }
}

TEST(Tokenizer, RefusesWhatItDoesNotDoByName) {
    // The second text must appear somewhere in the error. Besides unsupported component types, the
    // list holds a merge whose "b" has no vocabulary entry, a negative id, a padding length too
    // large for 32 bits, an unclosed regular expression and JSON that breaks off.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"normalizer": {"type": "BertNormalizer"}, "model": {"type": "WordLevel", "vocab": {}}})",
         "BertNormalizer"},
        {R"({"pre_tokenizer": {"type": "Digits"}, "model": {"type": "WordLevel", "vocab": {}}})",
         "Digits"},
        {R"({"model": {"type": "Unigram", "vocab": {}}})", "Unigram"},
        {R"({"post_processor": {"type": "BertProcessing"}, "model": {"type": "WordLevel", "vocab": {}}})",
         "BertProcessing"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": [["a", "b"]]}})", "b"},
        {R"({"model": {"type": "WordLevel", "vocab": {"a": -1}}})", "id"},
        {R"({"padding": {"strategy": {"Fixed": 99999999999}}, "model": {"type": "WordLevel", "vocab": {}}})",
         "Fixed"},
        {R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "("}, "behavior": "Removed"}, "model": {"type": "WordLevel", "vocab": {}}})",
         "正则"},
        {R"({"model": )", "JSON"},
    };
    for (const auto& [json, name] : cases) {
        std::string error;
        EXPECT_FALSE(Tokenizer::from_json(json, error)) << json;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

// Each bound refuses the value one past it, wherever that value sits, and a
// definition at the bounds still loads.
TEST(Tokenizer, RefusesDefinitionsBeyondItsBounds) {
    using tavrin::themes::TokenizerLimits;
    // Small limits keep the test inputs readable. The accepted definition fills two of them
    // exactly, with three vocabulary entries and one merge.
    const TokenizerLimits tight{.file_bytes = 400, .vocab_entries = 3, .merges = 1, .other_values = 12};
    const std::string at_bounds = R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "ab": 2},
        "merges": ["a b"]}, "x": [1, 2, 3, 4, 5]})";
    std::string error;
    auto ok = Tokenizer::from_json(at_bounds, error, tight);
    ASSERT_TRUE(ok) << error;
    // Id 2 rather than 0 and 1 shows that the one permitted merge was really loaded.
    EXPECT_EQ(ids_of(*ok, "ab"), (std::vector<uint32_t>{2}));

    // Each definition goes past one limit. A repeated merge counts twice, and the last case has
    // few values but 400 spaces inside a string, so it is the file size that refuses it.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"model": {"type": "WordLevel", "vocab": {"a": 0, "b": 1, "c": 2, "d": 3}}})", "词表项过多"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b", "a b"]}})",
         "merges 项过多"},
        // Merges before the vocabulary wait as texts: counted all the same.
        {R"({"model": {"type": "BPE", "merges": [["a", "b"], ["a", "b"]], "vocab": {"a": 0}}})",
         "merges 项过多"},
        // A large array in a member nobody reads.
        {R"({"unknown": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "model": {"type": "WordLevel", "vocab": {}}})",
         "以外的值过多"},
        {R"({"model": {"type": "WordLevel", "vocab": {}}, "pad": ")" + std::string(400, ' ') + R"("})",
         "过大"},
    };
    for (const auto& [json, name] : cases) {
        // The string is shared by the whole loop, so it is cleared to keep an earlier message from
        // satisfying the next check.
        error.clear();
        EXPECT_FALSE(Tokenizer::from_json(json, error, tight)) << json;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

TEST(Tokenizer, RefusesAnOversizedFileBeforeReadingIt) {
    tavrin::testkit::TempDir dir;
    auto file = dir.path() / "tokenizer.json";
    // Apart from this one character the file holds zero bytes after the resize, so it could never
    // be read as valid JSON.
    std::ofstream(file).put('{');
    // Sparse: 60 MB that occupy no disk.
    std::filesystem::resize_file(file, 60'000'000);
    std::string error;
    EXPECT_FALSE(Tokenizer::from_file(file, error));
    // The message must give the size. A JSON error here would mean that the content had been
    // parsed before the size was checked.
    EXPECT_NE(error.find("过大（60000000 字节）"), std::string::npos) << error;
}

// The large real file (the build fetches it, pinned by digest), against ids that
// a reference implementation gives for the same texts.
TEST(Tokenizer, LargeRealFileMatchesReferenceIds) {
    std::filesystem::path file =
        std::filesystem::path(TAVRIN_TEST_DATA_DIR) / "tokenizer-gemma3.json";
    // A missing file fails the test instead of skipping it, so the comparison cannot drop out of a
    // run unnoticed.
    ASSERT_TRUE(std::filesystem::exists(file))
        << file << " is missing: the build fetches it with scripts/fetch-test-tokenizer.sh";
    std::string error;
    auto t = Tokenizer::from_file(file, error);
    ASSERT_TRUE(t) << error;
    // Each list begins with the added 2. In "<bos>x<eos>" a second 2 comes from the text itself,
    // so a written token does not replace the added one. Two spaces in a row become the single id
    // 138, and the last text shows that a control character and a soft hyphen are kept rather than
    // removed.
    const std::pair<const char*, std::vector<uint32_t>> cases[] = {
        {"a photo of people", {2, 236746, 4429, 529, 1331}},
        {"海边日落", {2, 237866, 238545, 237205, 238468}},
        {"Hello, my dog is cute", {2, 9259, 236764, 1041, 4799, 563, 12864}},
        {"  two  spaces\tand tab\n", {2, 138, 13498, 138, 35220, 255968, 624, 6937, 107}},
        {"猫 和 一只狗", {2, 239959, 26595, 13595, 237787, 240291}},
        {"emoji 🦄 and ü", {2, 67906, 236743, 245802, 532, 4741}},
        {"<bos>x<eos>", {2, 2, 236781, 1}},
        {"\x01\xC2\xAD", {2, 249732, 238135}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(ids_of(*t, text), ids) << text;
}

}  // namespace
