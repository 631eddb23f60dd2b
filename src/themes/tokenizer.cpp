/*
 * Builds a text-to-ids pipeline from a JSON definition and then runs texts through it. Loading
 * streams the JSON through Reader, which keeps the vocabulary and merges out of the tree; the
 * read_ functions then turn the tree into a normaliser, a pre-tokeniser, a model and a template
 * held by Tokenizer::Impl. Whatever the loader does not support throws LoadError, which from_json
 * turns into an error text. Encoding cuts out added tokens, normalises and cuts again, splits the
 * rest into pieces, looks them up or merges them, then truncates, applies the template and pads,
 * in that order. Encoding only reads the loaded Impl.
 */
#include "themes/tokenizer.hpp"

#include <oniguruma.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <queue>

#include "lib/unicode.hpp"
#include "lib/utf8.hpp"

namespace tavrin::themes {

namespace {

using nj = nlohmann::json;

// Limits on what a definition may ask for, checked before anything is sized by them.
constexpr uint64_t kMaxLength = 1u << 20;
// Bounds both the containers Reader keeps open and the recursion of read_normalizer and
// read_pre_tokenizer. Since apply recurses only as deep as the steps that were read, it bounds the
// stack used while encoding as well.
constexpr std::size_t kMaxNesting = 64;

// Not derived from std::exception, so from_json can tell a refusal, whose text is passed on
// unchanged, from a library exception, whose text gets a prefix.
struct LoadError {
    std::string text;
};

// Being noreturn, it lets callers use a pointer or value straight after the check that would have
// refused it.
[[noreturn]] void refuse(std::string text) {
    throw LoadError{std::move(text)};
}

// ---------------------------------------------------------------- JSON access

const nj* member(const nj& o, const char* key) {
    // A missing key, an explicit null and a parent that is no object all give nullptr, so
    // "truncation": null reads the same as no truncation at all.
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    // The pointer leads into the tree of `o` and lives only as long as that tree is left
    // unchanged.
    return &*it;
}

// For fields the definition must have: absent, null and wrongly typed values are all refused.
// `where` only names the part for the message.
std::string str_member(const nj& o, const char* key, const char* where) {
    const nj* v = member(o, key);
    if (!v || !v->is_string()) refuse(std::string(where) + " 缺少文本字段 " + key);
    return v->get<std::string>();
}

// Absent or null gives nullopt, but a value of another type is refused rather than taken as
// absent.
std::optional<std::string> opt_str(const nj& o, const char* key, const char* where) {
    const nj* v = member(o, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) refuse(std::string(where) + " 的 " + key + " 不是文本");
    return v->get<std::string>();
}

// The fallback covers only an absent or null field; a 0 or "true" in its place is refused.
bool bool_member(const nj& o, const char* key, bool fallback, const char* where) {
    const nj* v = member(o, key);
    if (!v) return fallback;
    if (!v->is_boolean()) refuse(std::string(where) + " 的 " + key + " 不是布尔值");
    return v->get<bool>();
}

// The field is required and `limit` itself is still allowed. The parser marks only literals
// without sign or fraction as unsigned, so -1 and 1.0 are both refused. Callers rely on the limit
// when they narrow the result to 32 bits.
uint64_t uint_member(const nj& o, const char* key, const char* where, uint64_t limit) {
    const nj* v = member(o, key);
    if (!v || !v->is_number_unsigned()) refuse(std::string(where) + " 的 " + key + " 不是非负整数");
    uint64_t n = v->get<uint64_t>();
    if (n > limit) refuse(std::string(where) + " 的 " + key + " 过大");
    return n;
}

std::string type_of(const nj& o, const char* where) {
    if (!o.is_object()) refuse(std::string(where) + " 不是对象");
    return str_member(o, "type", where);
}

// ---------------------------------------------------------------- regular expressions

void init_oniguruma() {
    // Every Regex constructor comes through here, possibly from several threads at once; the flag
    // makes the library's set-up run a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
}

// Owns one compiled pattern. Copying is deleted because two owners would free it twice; whoever
// needs to share one holds it through a shared_ptr.
class Regex {
  public:
    explicit Regex(const std::string& pattern) {
        init_oniguruma();
        OnigErrorInfo info{};
        auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
        int r = onig_new(&re_, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                         ONIG_SYNTAX_DEFAULT, &info);
        if (r != ONIG_NORMAL) {
            // The refusal below leaves the constructor by exception, so the destructor does not
            // run for this object and nothing may be left for it to free.
            re_ = nullptr;
            OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
            onig_error_code_to_str(msg, r, &info);
            refuse("正则表达式无效：" + std::string(reinterpret_cast<char*>(msg)));
        }
    }
    ~Regex() {
        if (re_) onig_free(re_);
    }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Non-empty, non-overlapping matches, left to right. False when the engine
    // gives up (its retry limit), which the caller reports.
    bool find_all(std::string_view s, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
        // The region belongs to this call and not to the object, so the const method stores no
        // search state between calls.
        OnigRegion* region = onig_region_new();
        auto* start = reinterpret_cast<const OnigUChar*>(s.data());
        auto* end = start + s.size();
        std::size_t pos = 0;
        bool ok = true;
        // A position equal to the size is still searched, since a pattern can match emptily at the
        // very end; the size check below then ends the loop.
        while (pos <= s.size()) {
            // The search gets the whole text with a later starting point, not a shortened text, so
            // look-behind and anchors still see what comes before `pos`.
            int r = onig_search(re_, start, end, start + pos, end, region, ONIG_OPTION_NONE);
            if (r == ONIG_MISMATCH) break;
            // A mismatch has been dealt with above, so a negative result here is an engine error.
            // Matches found so far stay in `out`, and callers must go by the returned flag.
            if (r < 0) {
                ok = false;
                break;
            }
            auto b = static_cast<std::size_t>(region->beg[0]);
            auto e = static_cast<std::size_t>(region->end[0]);
            if (e > b) {
                out.emplace_back(b, e);
                pos = e;
            } else {
                // An empty match: step over one character.
                if (b >= s.size()) break;
                // Searching again from the same place would find the same empty match for ever.
                // With a* on "ba", the empty match at 0 moves the search to 1, where [1,2) is
                // found and recorded. Stepping by a whole code point keeps the position off the
                // middle of a UTF-8 sequence.
                std::size_t i = b;
                next_code_point(s, i);
                pos = i;
            }
        }
        onig_region_free(region, 1);
        return ok;
    }

  private:
    regex_t* re_ = nullptr;
};

// A pattern of the file: a literal text or a regular expression.
struct Pattern {
    // read_pattern fills either this or `regex`; when `regex` is set it takes precedence and the
    // literal is not looked at.
    std::string literal;
    // Shared because Regex cannot be copied, while the steps holding a Pattern are stored by value
    // in vectors.
    std::shared_ptr<Regex> regex;

    bool find_all(std::string_view s, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
        if (regex) return regex->find_all(s, out);
        // An empty literal would be found at every position without moving `pos` on, so it counts
        // as matching nothing.
        if (literal.empty()) return true;
        std::size_t pos = 0;
        while ((pos = s.find(literal, pos)) != std::string_view::npos) {
            out.emplace_back(pos, pos + literal.size());
            // Going on after the match keeps matches from overlapping: "aa" in "aaa" gives only
            // [0,2).
            pos += literal.size();
        }
        return true;
    }
};

// The pattern is an object with its kind as key, {"String": ...} or {"Regex": ...}, and String is
// tried first. A String is searched for as it stands, so "." means a dot there.
Pattern read_pattern(const nj& o, const char* where) {
    const nj* p = member(o, "pattern");
    if (!p || !p->is_object()) refuse(std::string(where) + " 缺少 pattern");
    Pattern out;
    if (const nj* s = member(*p, "String"); s && s->is_string()) {
        out.literal = s->get<std::string>();
    } else if (const nj* r = member(*p, "Regex"); r && r->is_string()) {
        out.regex = std::make_shared<Regex>(r->get<std::string>());
    } else {
        refuse(std::string(where) + " 的 pattern 既不是 String 也不是 Regex");
    }
    return out;
}

// ---------------------------------------------------------------- text helpers

bool is_word_char(char32_t c) {
    // The underscore is punctuation by category, so the ranges below would miss it.
    if (c == '_') return true;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    // Relies on the library's enum listing the letter categories next to each other and likewise
    // the number ones. Combining marks lie outside both ranges and do not count as word
    // characters.
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

// Steps back over at most three continuation bytes and then over the lead byte, enough for the
// longest UTF-8 sequence. For "é", bytes C3 A9, it passes A9 and decodes from C3. The text must
// not be empty; callers check that first.
char32_t last_code_point(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80 && s.size() - i < 3) --i;
    if (i > 0) --i;
    std::size_t j = i;
    return next_code_point(s, j);
}

// NFC or NFKC through utf8proc; the input is valid UTF-8 here.
std::string compose(std::string_view s, bool compat) {
    utf8proc_uint8_t* out = nullptr;
    // With the compatibility flag, look-alike forms are folded too: the ligature "ﬁ" becomes "fi"
    // under NFKC and stays under NFC.
    int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE | (compat ? UTF8PROC_COMPAT : 0);
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                          static_cast<utf8proc_ssize_t>(s.size()), &out,
                          static_cast<utf8proc_option_t>(options));
    // A failed mapping hands the text back unchanged instead of failing the whole encode.
    if (n < 0) {
        std::free(out);
        return std::string(s);
    }
    std::string r(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    // The library allocates the result with malloc, so it is released with free, and only after
    // the copy above.
    std::free(out);
    return r;
}

// Maps each code point on its own to exactly one other, so forms that depend on context or expand
// to several characters do not arise. The byte length can still change, hence a new string rather
// than an edit in place.
std::string lowercase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_code_point(s, i);
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

// Returns a view into the caller's text and copies nothing. split_added relies on this: it uses
// only the length of the result to move a token's edges.
std::string_view strip(std::string_view s, bool left, bool right) {
    if (left) {
        while (!s.empty()) {
            std::size_t i = 0;
            char32_t c = next_code_point(s, i);
            if (!is_unicode_white_space(c)) break;
            s.remove_prefix(i);
        }
    }
    if (right) {
        while (!s.empty()) {
            char32_t c = last_code_point(s);
            if (!is_unicode_white_space(c)) break;
            // Encoding the code point again tells how many bytes to drop, for instance three for
            // the ideographic space U+3000.
            std::string tmp;
            append_utf8(tmp, c);
            s.remove_suffix(std::min(tmp.size(), s.size()));
        }
    }
    return s;
}

// ---------------------------------------------------------------- normalisers

struct Normalizer {
    // Selects which of the fields below carry meaning; read_normalizer sets it in every branch
    // that returns.
    enum class Kind { Sequence, Prepend, Replace, Nfc, Nfkc, Lowercase, Strip } kind;
    // The steps of a Sequence, run in order, each on the output of the one before, so their order
    // changes the result.
    std::vector<Normalizer> items;
    std::string text;  // Prepend, Replace content
    Pattern pattern;   // Replace
    bool left = false, right = false;

    // Rewrites `s` in place and returns false only when a regular expression gives up. A Sequence
    // that fails midway leaves `s` with the earlier steps applied, so callers drop the text then.
    bool apply(std::string& s, std::string& error) const {
        switch (kind) {
            case Kind::Sequence:
                for (const auto& n : items)
                    if (!n.apply(s, error)) return false;
                return true;
            case Kind::Prepend:
                // Empty text stays empty; with the prefix it would turn into a token of its own.
                if (!s.empty()) s.insert(0, text);
                return true;
            case Kind::Replace: {
                // All matches are taken from the untouched text before anything is rebuilt, so
                // inserted content is not searched again. Replacing " " by "▁" in "a b" finds
                // [1,2) and joins "a", "▁" and "b". The content goes in literally, without group
                // references.
                std::vector<std::pair<std::size_t, std::size_t>> m;
                if (!pattern.find_all(s, m)) {
                    error = "normalizer Replace 的正则匹配失败";
                    return false;
                }
                if (m.empty()) return true;
                std::string out;
                std::size_t prev = 0;
                for (auto [b, e] : m) {
                    out.append(s, prev, b - prev);
                    out += text;
                    prev = e;
                }
                out.append(s, prev);
                s = std::move(out);
                return true;
            }
            case Kind::Nfc:
                s = compose(s, false);
                return true;
            case Kind::Nfkc:
                s = compose(s, true);
                return true;
            case Kind::Lowercase:
                s = lowercase(s);
                return true;
            case Kind::Strip:
                // strip returns a view into `s` itself, so a separate string is made before `s` is
                // overwritten.
                s = std::string(strip(s, left, right));
                return true;
        }
        return true;
    }
};

// A type outside this list is refused rather than skipped, since leaving out a step would quietly
// give other ids. `depth` counts nested Sequences and starts at 0.
Normalizer read_normalizer(const nj& o, std::size_t depth) {
    if (depth > kMaxNesting) refuse("normalizer 嵌套过深");
    std::string type = type_of(o, "normalizer");
    Normalizer n{};
    if (type == "Sequence") {
        n.kind = Normalizer::Kind::Sequence;
        const nj* list = member(o, "normalizers");
        if (!list || !list->is_array()) refuse("normalizer Sequence 缺少 normalizers");
        for (const auto& item : *list) n.items.push_back(read_normalizer(item, depth + 1));
    } else if (type == "Prepend") {
        n.kind = Normalizer::Kind::Prepend;
        n.text = str_member(o, "prepend", "normalizer Prepend");
    } else if (type == "Replace") {
        n.kind = Normalizer::Kind::Replace;
        n.pattern = read_pattern(o, "normalizer Replace");
        n.text = str_member(o, "content", "normalizer Replace");
    } else if (type == "NFC") {
        n.kind = Normalizer::Kind::Nfc;
    } else if (type == "NFKC") {
        n.kind = Normalizer::Kind::Nfkc;
    } else if (type == "Lowercase") {
        n.kind = Normalizer::Kind::Lowercase;
    } else if (type == "Strip") {
        n.kind = Normalizer::Kind::Strip;
        n.left = bool_member(o, "strip_left", true, "normalizer Strip");
        n.right = bool_member(o, "strip_right", true, "normalizer Strip");
    } else {
        refuse("不支持的 normalizer：" + type);
    }
    return n;
}

// ---------------------------------------------------------------- pre-tokenisers

struct Piece {
    // One stretch of text on its way through the pre-tokenisers; each step replaces a piece with
    // the parts it cuts from it.
    std::string text;
    bool at_start = false;  // begins at the first byte of the input
};

// What becomes of the matches. Splitting "a-b" at "-" gives a, b for Removed; a, -, b for
// Isolated; a-, b for MergedWithPrevious; and a, -b for MergedWithNext. Contiguous joins
// neighbours of the same sort, so "a--b" gives a, --, b.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// The pieces of `s` around the matches, in the way `behavior` keeps them.
std::vector<std::string> split_pieces(const std::string& s,
                                      const std::vector<std::pair<std::size_t, std::size_t>>& m,
                                      Behavior behavior, bool invert) {
    // The parts cover the whole text in order, gaps and matches alike. `match` already has
    // `invert` worked in, so the cases below need not look at `invert` again.
    struct Part {
        std::size_t b, e;
        bool match;
    };
    std::vector<Part> parts;
    std::size_t prev = 0;
    for (auto [b, e] : m) {
        // A gap is recorded only when it has length, so a match at the start or two touching
        // matches produce no empty part.
        if (prev != b) parts.push_back({prev, b, invert});
        parts.push_back({b, e, !invert});
        prev = e;
    }
    if (prev != s.size()) parts.push_back({prev, s.size(), invert});

    std::vector<std::pair<std::size_t, std::size_t>> kept;
    // Whether the part handled just before was a match; it starts as false, with no part seen yet.
    bool previous = false;
    switch (behavior) {
        case Behavior::Removed:
            for (const auto& p : parts)
                if (!p.match) kept.emplace_back(p.b, p.e);
            break;
        case Behavior::Isolated:
            for (const auto& p : parts) kept.emplace_back(p.b, p.e);
            break;
        case Behavior::MergedWithPrevious:
            for (const auto& p : parts) {
                // A match joins the piece before it only if that one did not come from a match:
                // "a--b" gives a-, -, b. A match at the very start has nothing to join and stands
                // alone.
                if (p.match && !previous && !kept.empty())
                    kept.back().second = p.e;
                else
                    kept.emplace_back(p.b, p.e);
                previous = p.match;
            }
            break;
        case Behavior::MergedWithNext:
            // The mirror image, walked from the right so that "the piece after" has already been
            // kept: "a--b" gives a, -, -b.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
                if (it->match && !previous && !kept.empty())
                    kept.back().first = it->b;
                else
                    kept.emplace_back(it->b, it->e);
                previous = it->match;
            }
            // The pieces were gathered from last to first, and the ids must follow the text's
            // order.
            std::reverse(kept.begin(), kept.end());
            break;
        case Behavior::Contiguous:
            for (const auto& p : parts) {
                // The check for an earlier piece matters for a leading gap: it equals the initial
                // `previous`, but there is nothing yet to extend.
                if (p.match == previous && !kept.empty())
                    kept.back().second = p.e;
                else
                    kept.emplace_back(p.b, p.e);
                previous = p.match;
            }
            break;
    }
    std::vector<std::string> out;
    for (auto [b, e] : kept)
        if (e > b) out.push_back(s.substr(b, e - b));
    return out;
}

// GPT-2's map of bytes to printable characters.
const std::array<std::string, 256>& byte_chars() {
    // Built on first use and shared afterwards; the initialisation of a function-local static is
    // thread-safe.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        int n = 0;
        for (int b = 0; b < 256; ++b) {
            bool printable =
                (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            // Printable bytes keep their own code point and the rest are numbered from 256 in byte
            // order, so no two bytes share a character. The space, byte 32, follows 32 other
            // unprintable bytes and becomes 256 + 32 = U+0120.
            char32_t c = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + n++);
            append_utf8(t[static_cast<std::size_t>(b)], c);
        }
        return t;
    }();
    return table;
}

// Compiled once for all users. The order of the alternatives matters: the look-ahead makes a run
// of spaces give up its last one to the word behind it, so "a  b" splits into "a", " " and " b".
const std::shared_ptr<Regex>& gpt2_regex() {
    static const std::shared_ptr<Regex> re = std::make_shared<Regex>(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
    return re;
}
// Matches runs of word characters and runs of characters that are neither word nor space; white
// space is left unmatched. "don't" comes out as don, ' and t.
const std::shared_ptr<Regex>& word_regex() {
    static const std::shared_ptr<Regex> re = std::make_shared<Regex>(R"(\w+|[^\w\s]+)");
    return re;
}

struct PreTokenizer {
    // Selects which fields below count. A Sequence is handled in apply, the other kinds in
    // apply_one.
    enum class Kind { Sequence, Split, Metaspace, Whitespace, WhitespaceSplit, ByteLevel } kind;
    std::vector<PreTokenizer> items;
    Pattern pattern;
    Behavior behavior = Behavior::Isolated;
    bool invert = false;
    // Metaspace only: the text that stands in for each space and marks where a piece begins.
    std::string replacement;
    // When Metaspace puts the replacement in front: for each piece, only for a piece marked
    // at_start, or not at all.
    enum class Prepend { Always, First, Never };
    bool split = true;
    bool add_prefix_space = false;
    bool use_regex = true;

    // A Sequence hands the whole list from step to step; any other kind replaces each piece with
    // its parts, in order. False means a regular expression gave up.
    bool apply(std::vector<Piece>& pieces, std::string& error) const {
        if (kind == Kind::Sequence) {
            for (const auto& p : items)
                if (!p.apply(pieces, error)) return false;
            return true;
        }
        std::vector<Piece> out;
        for (auto& piece : pieces) {
            if (!apply_one(piece, out, error)) return false;
        }
        // Swapped in only after all pieces have been split, so a step that fails leaves its input
        // list as it was.
        pieces = std::move(out);
        return true;
    }

  private:
    // Only the first part can inherit the start mark, because the others begin later in the text.
    static void push_split(std::vector<Piece>& out, const Piece& from,
                           std::vector<std::string> parts, bool first_keeps_start) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            out.push_back({std::move(parts[i]), from.at_start && i == 0 && first_keeps_start});
    }

    bool apply_one(Piece& piece, std::vector<Piece>& out, std::string& error) const {
        std::vector<std::pair<std::size_t, std::size_t>> m;
        switch (kind) {
            case Kind::Split:
                if (!pattern.find_all(piece.text, m)) {
                    error = "pre_tokenizer Split 的正则匹配失败";
                    return false;
                }
                // Gaps and matches go through split_pieces with the behaviour from the definition;
                // this is the only kind that lets the definition choose it.
                push_split(out, piece, split_pieces(piece.text, m, behavior, invert), true);
                return true;
            case Kind::Whitespace:
                if (!word_regex()->find_all(piece.text, m)) {
                    error = "pre_tokenizer Whitespace 的正则匹配失败";
                    return false;
                }
                // Here the matches are what must survive. Inverting marks the gaps as matches
                // instead, and Removed then drops those, which leaves the words and the
                // punctuation runs.
                push_split(out, piece, split_pieces(piece.text, m, Behavior::Removed, true), true);
                return true;
            case Kind::WhitespaceSplit: {
                const std::string& s = piece.text;
                for (std::size_t i = 0; i < s.size();) {
                    std::size_t at = i;
                    char32_t c = next_code_point(s, i);
                    // Each white-space character is a match of its own. Touching matches leave no
                    // gap, so "a  b" gives just a and b with no empty piece between.
                    if (is_unicode_white_space(c)) m.emplace_back(at, i);
                }
                push_split(out, piece, split_pieces(s, m, Behavior::Removed, false), true);
                return true;
            }
            case Kind::Metaspace: {
                std::string s;
                // Going byte by byte is sound because the value of ' ' does not occur inside a
                // multi-byte UTF-8 sequence. Only the plain space is replaced; tabs and other
                // white space stay.
                for (char c : piece.text) {
                    if (c == ' ')
                        s += replacement;
                    else
                        s += c;
                }
                bool prepend =
                    prepend_ == Prepend::Always || (prepend_ == Prepend::First && piece.at_start);
                // Text that already began with a space starts with the replacement by now and gets
                // no second one: " hi" becomes "▁hi".
                if (prepend && !s.starts_with(replacement)) s.insert(0, replacement);
                // An empty replacement must leave here, since the search below would find it at
                // every position without advancing.
                if (!split || replacement.empty()) {
                    out.push_back({std::move(s), piece.at_start});
                    return true;
                }
                std::size_t pos = 0;
                while ((pos = s.find(replacement, pos)) != std::string::npos) {
                    m.emplace_back(pos, pos + replacement.size());
                    pos += replacement.size();
                }
                // The mark stays with the word behind it: "▁Hello▁world" becomes "▁Hello" and
                // "▁world".
                push_split(out, piece, split_pieces(s, m, Behavior::MergedWithNext, false), true);
                return true;
            }
            case Kind::ByteLevel: {
                std::string s = piece.text;
                // Applies to each piece whatever its start mark, unless it begins with a space
                // already.
                if (add_prefix_space && !s.starts_with(' ')) s.insert(0, " ");
                std::vector<std::string> parts;
                if (use_regex) {
                    if (!gpt2_regex()->find_all(s, m)) {
                        error = "pre_tokenizer ByteLevel 的正则匹配失败";
                        return false;
                    }
                    // Isolated also keeps text the expression did not match, so no byte is lost in
                    // the split.
                    parts = split_pieces(s, m, Behavior::Isolated, false);
                } else if (!s.empty()) {
                    parts.push_back(std::move(s));
                }
                const auto& table = byte_chars();
                for (auto& p : parts) {
                    std::string mapped;
                    // Mapping comes after the split because the expression needs the real
                    // characters. Each byte becomes one printable character: "é", bytes C3 A9,
                    // turns into "Ã©", the form in which such a vocabulary spells its entries.
                    for (unsigned char b : p) mapped += table[b];
                    p = std::move(mapped);
                }
                push_split(out, piece, std::move(parts), true);
                return true;
            }
            // apply deals with a Sequence before it gets here; the case is listed so that the
            // switch names every kind.
            case Kind::Sequence:
                break;
        }
        return true;
    }

  public:
    // Used by Metaspace only. Public because read_pre_tokenizer sets it from outside.
    Prepend prepend_ = Prepend::Always;
};

Behavior read_behavior(const nj& o) {
    std::string b = str_member(o, "behavior", "pre_tokenizer Split");
    if (b == "Removed") return Behavior::Removed;
    if (b == "Isolated") return Behavior::Isolated;
    if (b == "MergedWithPrevious") return Behavior::MergedWithPrevious;
    if (b == "MergedWithNext") return Behavior::MergedWithNext;
    if (b == "Contiguous") return Behavior::Contiguous;
    refuse("不支持的 Split behavior：" + b);
}

// Works like read_normalizer: one object is one step, nested lists recurse up to the depth limit,
// and an unknown type is refused because different pieces would mean different ids.
PreTokenizer read_pre_tokenizer(const nj& o, std::size_t depth) {
    if (depth > kMaxNesting) refuse("pre_tokenizer 嵌套过深");
    std::string type = type_of(o, "pre_tokenizer");
    PreTokenizer p{};
    if (type == "Sequence") {
        p.kind = PreTokenizer::Kind::Sequence;
        const nj* list = member(o, "pretokenizers");
        if (!list || !list->is_array()) refuse("pre_tokenizer Sequence 缺少 pretokenizers");
        for (const auto& item : *list) p.items.push_back(read_pre_tokenizer(item, depth + 1));
    } else if (type == "Split") {
        p.kind = PreTokenizer::Kind::Split;
        p.pattern = read_pattern(o, "pre_tokenizer Split");
        p.behavior = read_behavior(o);
        p.invert = bool_member(o, "invert", false, "pre_tokenizer Split");
    } else if (type == "Metaspace") {
        p.kind = PreTokenizer::Kind::Metaspace;
        p.replacement = str_member(o, "replacement", "pre_tokenizer Metaspace");
        p.split = bool_member(o, "split", true, "pre_tokenizer Metaspace");
        // prepend_scheme decides when it is present; add_prefix_space is looked at only in its
        // absence, where true, the default, means Always and false means Never.
        if (auto scheme = opt_str(o, "prepend_scheme", "pre_tokenizer Metaspace")) {
            if (*scheme == "always")
                p.prepend_ = PreTokenizer::Prepend::Always;
            else if (*scheme == "first")
                p.prepend_ = PreTokenizer::Prepend::First;
            else if (*scheme == "never")
                p.prepend_ = PreTokenizer::Prepend::Never;
            else
                refuse("不支持的 Metaspace prepend_scheme：" + *scheme);
        } else {
            p.prepend_ = bool_member(o, "add_prefix_space", true, "pre_tokenizer Metaspace")
                             ? PreTokenizer::Prepend::Always
                             : PreTokenizer::Prepend::Never;
        }
    } else if (type == "Whitespace") {
        p.kind = PreTokenizer::Kind::Whitespace;
    } else if (type == "WhitespaceSplit") {
        p.kind = PreTokenizer::Kind::WhitespaceSplit;
    } else if (type == "ByteLevel") {
        p.kind = PreTokenizer::Kind::ByteLevel;
        // The default is true, so a ByteLevel step that does not mention the field does add the
        // space.
        p.add_prefix_space = bool_member(o, "add_prefix_space", true, "pre_tokenizer ByteLevel");
        p.use_regex = bool_member(o, "use_regex", true, "pre_tokenizer ByteLevel");
    } else {
        refuse("不支持的 pre_tokenizer：" + type);
    }
    return p;
}

// ---------------------------------------------------------------- lookup tables

uint64_t mix64(uint64_t v) {
    // Shifts and odd multiplications can each be undone, so different inputs stay different. The
    // mixing is needed because the tables use only the low bits: a merge key holds the right id
    // there, and unmixed, all pairs with the same right id would start at the same slot.
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return v;
}

// Folds the bytes in one at a time, so their order counts, and mixes at the end to spread the
// result into the low bits the tables use.
uint64_t hash_text(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return mix64(h);
}

// A power of two, so that `& mask` can stand for the remainder, and at least twice `n`, so that
// half the slots stay free. For n = 100 it doubles 16 up to 256.
std::size_t table_size_for(std::size_t n) {
    std::size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    return cap;
}

// Token texts to ids, open addressing: a large vocabulary builds and answers
// several times faster than with a node per entry.
class Vocab {
  public:
    void reserve(std::size_t n) {
        texts_.reserve(n);
        slots_.assign(table_size_for(n), Slot{});
    }
    std::size_t size() const { return texts_.size(); }
    // A repeated text keeps its last id, as a JSON object's last key wins.
    void set(std::string text, uint32_t id) {
        // Growing comes before the search, so at least half the slots stay free. The probing loops
        // here and in find have no other bound: they end because an empty slot exists.
        if (slots_.empty() || (texts_.size() + 1) * 2 > slots_.size()) grow();
        uint64_t h = hash_text(text);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.text == kEmpty) {
                // The text is stored once in texts_, and the slot records its index, the hash and
                // the id.
                texts_.push_back(std::move(text));
                s = {h, static_cast<uint32_t>(texts_.size() - 1), id};
                return;
            }
            // Comparing hashes first keeps the slower text comparison to slots that almost surely
            // match.
            if (s.hash == h && texts_[s.text] == text) {
                s.id = id;
                return;
            }
        }
    }
    // (id, text) of every entry, ordered by id, for turning ids back into texts.
    std::vector<std::pair<uint32_t, std::string_view>> by_id() const {
        // The views point into texts_, so the vocabulary must not gain entries while the list is
        // in use. Two texts may share an id; both are listed then, in text order.
        std::vector<std::pair<uint32_t, std::string_view>> out;
        out.reserve(texts_.size());
        for (const Slot& s : slots_)
            if (s.text != kEmpty) out.emplace_back(s.id, texts_[s.text]);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::optional<uint32_t> find(std::string_view text) const {
        // With no slots the mask below would wrap round to all ones and index outside the table.
        if (slots_.empty()) return std::nullopt;
        uint64_t h = hash_text(text);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            // Entries are not removed, so a probe chain has no holes and the first empty slot
            // proves the text absent.
            if (s.text == kEmpty) return std::nullopt;
            if (s.hash == h && texts_[s.text] == text) return s.id;
        }
    }

  private:
    // Marks a free slot through its text index and not its id, so every 32-bit id stays usable.
    static constexpr uint32_t kEmpty = UINT32_MAX;
    // The full hash is kept so that grow can place entries again without reading their texts.
    struct Slot {
        uint64_t hash = 0;
        uint32_t text = kEmpty;
        uint32_t id = 0;
    };
    // A table of 16 slots holds 8 entries; the ninth needs 18 and moves everything to 32. The
    // entries are known to differ, so placing them looks only for a free slot and compares
    // nothing.
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(table_size_for(std::max<std::size_t>(texts_.size() + 1, 8)), Slot{});
        std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.text == kEmpty) continue;
            std::size_t i = s.hash & mask;
            while (slots_[i].text != kEmpty) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<std::string> texts_;
    std::vector<Slot> slots_;
};

// Pairs of ids to (rank, merged id), open addressing.
class MergeTable {
  public:
    // Replaces the slots with empty ones, so it belongs before the first set. read_model calls it
    // with the number of merges, which spares the growing.
    void reserve(std::size_t n) { slots_.assign(table_size_for(n), Slot{}); }
    // A pair set twice keeps its later rank and id, and only a new pair raises the count.
    void set(uint64_t key, uint32_t rank, uint32_t id) {
        if (slots_.empty() || (count_ + 1) * 2 > slots_.size()) grow();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = mix64(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.used || s.key == key) {
                if (!s.used) ++count_;
                s = {key, rank, id, true};
                return;
            }
        }
    }
    // Fills `out` and returns its address, so callers can test the result and read it at once.
    // Without an entry it returns nullptr and leaves `out` alone.
    const std::pair<uint32_t, uint32_t>* find(uint64_t key,
                                              std::pair<uint32_t, uint32_t>& out) const {
        if (slots_.empty()) return nullptr;
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = mix64(key) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) {
                out = {s.rank, s.id};
                return &out;
            }
        }
    }

  private:
    struct Slot {
        uint64_t key = 0;
        uint32_t rank = 0, id = 0;
        // A flag of its own is needed because every 64-bit key is valid: the pair of ids 0 and 0
        // has the key 0.
        bool used = false;
    };
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(table_size_for(std::max<std::size_t>(count_ + 1, 8)), Slot{});
        std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.used) continue;
            std::size_t i = mix64(s.key) & mask;
            while (slots_[i].used) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// ---------------------------------------------------------------- streaming reader

// Reads the whole definition into a tree, except the vocabulary and the merges,
// which go straight into flat lists: they are most of a large file, and a tree of
// a million small values would take seconds to build.
class Reader : public nlohmann::json_sax<nj> {
  public:
    // Keeps a reference to the limits and not a copy, so they must outlive the reader.
    explicit Reader(const TokenizerLimits& limits) : limits_(limits) {}
    nj root;
    Vocab vocab;
    // Set when the vocabulary object opens, while vocab_done is set when it closes. Only after the
    // second can a merge be resolved to ids; read_model asks for the first, since the tree holds
    // just a null in this place.
    bool vocab_seen = false;
    bool vocab_done = false;
    // Merges read after the vocabulary (the usual order) are kept as id pairs;
    // ones read before it wait as texts.
    std::vector<std::pair<uint32_t, uint32_t>> merge_ids;
    std::vector<std::pair<std::string, std::string>> merge_texts;
    bool merges_seen = false;
    // Holds the first failure; later ones do not replace it, so the cause nearest to the fault in
    // the file is reported.
    std::string error;

    bool null() override { return put(nj(nullptr)); }
    bool boolean(bool v) override { return put(nj(v)); }
    bool number_integer(number_integer_t v) override {
        if (mode_ == Mode::Vocab) return vocab_id(v);
        return put(nj(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (mode_ == Mode::Vocab) {
            // Checked before the cast, as a larger value would turn negative in the signed type.
            if (v > static_cast<uint64_t>(INT64_MAX)) return bad("词表 id 过大");
            return vocab_id(static_cast<int64_t>(v));
        }
        return put(nj(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (mode_ == Mode::Vocab) return bad("词表 id 不是整数");
        return put(nj(v));
    }
    bool string(string_t& v) override {
        if (mode_ == Mode::Merges) {
            // Merges may be written as one string, "h e", cut here at its first space, or as an
            // array of two, which MergePair gathers.
            auto sp = v.find(' ');
            if (sp == std::string::npos) return bad("merges 项不是以空格分开的两段");
            return merge(v.substr(0, sp), v.substr(sp + 1));
        }
        if (mode_ == Mode::MergePair) {
            // Checked before the store, because pair_ has room for two texts only.
            if (pair_count_ >= 2) return bad("merges 项多于两段");
            (pair_count_ == 0 ? pair_[0] : pair_[1]) = std::move(v);
            ++pair_count_;
            return true;
        }
        if (mode_ == Mode::Vocab) return bad("词表 id 不是整数");
        return put(nj(std::move(v)));
    }
    bool binary(binary_t&) override { return bad("不支持二进制值"); }
    bool start_object(std::size_t) override {
        if (mode_ != Mode::Normal)
            return bad(mode_ == Mode::Vocab ? "词表的值不是整数" : "merges 格式无效");
        // The depth is checked before a container is opened, so a deeply nested file is turned
        // away while it is still being read.
        if (stack_.size() > kMaxNesting) return bad("嵌套过深");
        // The vocabulary object does not go on the stack: until it closes, its keys and numbers go
        // straight to `vocab`. An object of the same name elsewhere in the file is read into the
        // tree as usual.
        if (at_model_key("vocab")) {
            mode_ = Mode::Vocab;
            vocab_seen = true;
            return true;
        }
        return open(nj::object());
    }
    bool key(string_t& k) override {
        if (mode_ == Mode::Vocab) {
            key_ = std::move(k);
            return true;
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        if (mode_ == Mode::Vocab) {
            mode_ = Mode::Normal;
            vocab_done = true;
            // The entries have overwritten key_, so the name is put back before a null takes the
            // vocabulary's place in the model object.
            key_ = "vocab";
            return put(nj(nullptr));
        }
        return close();
    }
    bool start_array(std::size_t) override {
        if (mode_ == Mode::Merges) {
            mode_ = Mode::MergePair;
            pair_count_ = 0;
            return true;
        }
        if (mode_ != Mode::Normal)
            return bad(mode_ == Mode::Vocab ? "词表的值不是整数" : "merges 格式无效");
        if (stack_.size() > kMaxNesting) return bad("嵌套过深");
        if (at_model_key("merges")) {
            mode_ = Mode::Merges;
            merges_seen = true;
            return true;
        }
        // A list of entries under this name is refused with a message of its own; as an ordinary
        // array it would fill the tree value by value.
        if (at_model_key("vocab")) return bad("不支持数组形式的词表");
        return open(nj::array());
    }
    bool end_array() override {
        if (mode_ == Mode::MergePair) {
            // Fewer than two texts are caught here; more than two were refused as they arrived.
            if (pair_count_ != 2) return bad("merges 项不是两段");
            mode_ = Mode::Merges;
            return merge(std::move(pair_[0]), std::move(pair_[1]));
        }
        if (mode_ == Mode::Merges) {
            mode_ = Mode::Normal;
            key_ = "merges";
            return put(nj(nullptr));
        }
        return close();
    }
    bool parse_error(std::size_t pos, const std::string&,
                     const nlohmann::detail::exception& e) override {
        if (error.empty()) error = "JSON 无效（位置 " + std::to_string(pos) + "）：" + e.what();
        return false;
    }

  private:
    // Where the next value goes: Normal builds the tree, Vocab takes keys and ids, Merges takes
    // list items, and MergePair the two texts of an item written as an array.
    enum class Mode { Normal, Vocab, Merges, MergePair };
    const TokenizerLimits& limits_;
    // Counted separately, each against a limit of its own, so a large vocabulary does not use up
    // the allowance for the rest of the file.
    std::size_t vocab_entries_ = 0, merges_ = 0, other_values_ = 0;
    Mode mode_ = Mode::Normal;
    // The containers now open, root first. Pointers into the tree stay valid because only the
    // innermost container receives values, so no parent moves its children while one of them is
    // open.
    std::vector<nj*> stack_;
    std::string key_;
    std::string pair_[2];
    int pair_count_ = 0;
    bool started_ = false;

    bool bad(const char* text) {
        if (error.empty()) error = text;
        return false;
    }
    // True when the value about to open is root["model"][key].
    bool at_model_key(const char* key) const {
        // With two containers open, the second may be any object directly under the root;
        // model_open_ tells whether it is the one under "model".
        return stack_.size() == 2 && stack_[1]->is_object() && stack_[0]->is_object() &&
               key_ == key && model_open_;
    }
    bool model_open_ = false;

    bool vocab_id(int64_t id) {
        // Everything up to UINT32_MAX is allowed. Negative numbers reach this check through
        // number_integer.
        if (id < 0 || id > static_cast<int64_t>(UINT32_MAX)) return bad("词表 id 超出范围");
        // Counted before the entry is stored, so repeated keys use up the allowance too.
        if (++vocab_entries_ > limits_.vocab_entries) return bad("词表项过多");
        vocab.set(std::move(key_), static_cast<uint32_t>(id));
        key_.clear();
        return true;
    }
    bool merge(std::string a, std::string b) {
        if (++merges_ > limits_.merges) return bad("merges 项过多");
        // Without the complete vocabulary a text cannot be turned into an id yet, so the pair
        // waits for read_model.
        if (!vocab_done) {
            merge_texts.emplace_back(std::move(a), std::move(b));
            return true;
        }
        auto ia = vocab.find(a);
        auto ib = vocab.find(b);
        if (!ia || !ib) {
            if (error.empty()) error = "merges 里的词不在词表中：" + (!ia ? a : b);
            return false;
        }
        merge_ids.emplace_back(*ia, *ib);
        return true;
    }
    nj* place(nj value) {
        // Containers count as well as plain values, which bounds the whole tree and not just its
        // leaves.
        if (++other_values_ > limits_.other_values) {
            bad("词表和 merges 以外的值过多");
            return nullptr;
        }
        if (stack_.empty()) {
            // The root is already in place, so another value outside every container is refused.
            if (started_) return nullptr;
            started_ = true;
            root = std::move(value);
            return &root;
        }
        nj* top = stack_.back();
        if (top->is_object()) {
            // An existing key is overwritten, so the last of several equal keys wins, as in the
            // vocabulary.
            nj& slot = (*top)[key_];
            slot = std::move(value);
            return &slot;
        }
        top->push_back(std::move(value));
        return &top->back();
    }
    // When place has already recorded a reason, such as the limit on values, bad keeps that one
    // and this text is not used.
    bool put(nj value) { return place(std::move(value)) != nullptr || bad("多余的值"); }
    bool open(nj value) {
        // Decided before the push, while the stack still holds the root alone.
        bool is_model = stack_.size() == 1 && stack_[0]->is_object() && key_ == "model";
        nj* slot = place(std::move(value));
        if (!slot) return bad("多余的值");
        stack_.push_back(slot);
        if (is_model) model_open_ = true;
        return true;
    }
    bool close() {
        if (stack_.empty()) return bad("括号不配对");
        // The model is the second container on the stack, so closing with two open means that it
        // is the model that ends.
        if (stack_.size() == 2 && model_open_) model_open_ = false;
        stack_.pop_back();
        return true;
    }
};

// ---------------------------------------------------------------- the vocabulary model

struct Model {
    // True for BPE; false for WordLevel, which looks up whole words only and uses none of the
    // merge fields.
    bool bpe = true;
    Vocab vocab;
    MergeTable merges;
    std::optional<std::string> unk_token;
    std::string prefix, suffix;
    bool fuse_unk = false;
    bool byte_fallback = false;
    bool ignore_merges = false;
    // The ids of the 256 entries "<0x00>" to "<0xFF>", filled only when byte_fallback is on; a
    // byte without an entry stays empty.
    std::array<std::optional<uint32_t>, 256> byte_ids{};

    // The left id takes the upper half, so (1,2) and (2,1) are different keys.
    static uint64_t key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

    // Appends the ids of one piece to `out`. It fails only when an unknown text needs an
    // unknown-word token that the vocabulary lacks, and `out` has gained nothing by then. A BPE
    // word becomes one symbol per character, and neighbouring symbols are then merged by rank.
    bool tokenize(const std::string& word, std::vector<uint32_t>& out, std::string& error) const {
        if (!bpe) {
            if (auto id = vocab.find(word)) {
                out.push_back(*id);
                return true;
            }
            if (unk_token)
                if (auto id = vocab.find(*unk_token)) {
                    out.push_back(*id);
                    return true;
                }
            error = "词表中没有未知词标记";
            return false;
        }
        // With this option, a word that is itself an entry skips the merging, even if merges would
        // have given other ids.
        if (ignore_merges)
            if (auto id = vocab.find(word)) {
                out.push_back(*id);
                return true;
            }

        // A linked list inside a vector: a merge unlinks the right symbol but moves nothing, so
        // the positions kept in the queue still name the same places. -1 means no neighbour.
        struct Symbol {
            uint32_t id;
            int prev, next;
            bool alive;
        };
        std::vector<Symbol> symbols;
        bool unk_pending = false;  // an unknown run waiting to be pushed
        uint32_t unk_id = 0;
        auto push = [&](uint32_t id) {
            int n = static_cast<int>(symbols.size());
            // `next` names the following slot before that slot exists; the last symbol is
            // corrected once all have been pushed.
            symbols.push_back({id, n - 1, n + 1, true});
        };
        auto flush_unk = [&] {
            if (unk_pending) push(unk_id);
            unk_pending = false;
        };
        std::string s;
        for (std::size_t i = 0; i < word.size();) {
            std::size_t start = i;
            next_code_point(word, i);
            s.assign(word, start, i - start);
            // The prefix goes on every character but the first and the suffix on the last. With
            // "##" and "</w>", the word "ab" is looked up as "a" and "##b</w>".
            if (start > 0 && !prefix.empty()) s.insert(0, prefix);
            if (i == word.size() && !suffix.empty()) s += suffix;
            if (auto id = vocab.find(s)) {
                flush_unk();
                push(*id);
                continue;
            }
            if (byte_fallback) {
                // All or nothing: if a single byte has no entry, the whole character goes on to
                // the unknown-word token. When all have one, "é" gives <0xC3> and <0xA9>.
                bool all = true;
                for (unsigned char b : s)
                    if (!byte_ids[b]) all = false;
                if (all) {
                    flush_unk();
                    for (unsigned char b : s) push(*byte_ids[b]);
                    continue;
                }
            }
            // Without an unknown-word token, a character that is neither an entry nor covered by
            // bytes adds no symbol and no error.
            if (unk_token) {
                auto id = vocab.find(*unk_token);
                if (!id) {
                    error = "词表中没有未知词标记 " + *unk_token;
                    return false;
                }
                // The unknown id is held back until something known or the end follows. With
                // fuse_unk a run of unknown characters thus gives one id; without it, each one
                // flushes the one before.
                if (unk_pending && fuse_unk) continue;
                flush_unk();
                unk_pending = true;
                unk_id = *id;
            }
        }
        flush_unk();
        if (!symbols.empty()) symbols.back().next = -1;

        struct Candidate {
            uint32_t rank;
            int pos;
            uint32_t new_id;
            // std::greater turns the queue round, so the lowest rank comes out first and, among
            // equal ranks, the leftmost place.
            bool operator>(const Candidate& o) const {
                return rank != o.rank ? rank > o.rank : pos > o.pos;
            }
        };
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
        // Queues the merge of a symbol with its right neighbour if there is one; -1 for `left`
        // means there is no symbol to start from.
        auto consider = [&](int left) {
            if (left < 0) return;
            int right = symbols[static_cast<std::size_t>(left)].next;
            if (right < 0) return;
            std::pair<uint32_t, uint32_t> m;
            if (merges.find(key(symbols[static_cast<std::size_t>(left)].id,
                                symbols[static_cast<std::size_t>(right)].id),
                            m))
                queue.push({m.first, left, m.second});
        };
        for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);
        while (!queue.empty()) {
            Candidate top = queue.top();
            queue.pop();
            auto& left = symbols[static_cast<std::size_t>(top.pos)];
            // Queue entries are not withdrawn when a merge changes their symbols, so each is
            // checked on leaving the queue. Here the left symbol has been swallowed or has lost
            // its neighbour.
            if (!left.alive || left.next < 0) continue;
            auto& right = symbols[static_cast<std::size_t>(left.next)];
            std::pair<uint32_t, uint32_t> m;
            // The pair now at this place must still merge into the queued id. With (b,c) ranked
            // before (a,b), "abc" becomes a, bc; the waiting entry for (a,b) then finds a next to
            // bc and is dropped unless that pair gives the same id.
            if (!merges.find(key(left.id, right.id), m) || m.second != top.new_id) continue;
            // The left slot takes the merged id and keeps its place, so slots stay in text order
            // and the final pass can simply walk the vector.
            left.id = top.new_id;
            right.alive = false;
            left.next = right.next;
            if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].prev = top.pos;
            // Only the pairs on either side of the merged symbol are new; all others are in the
            // queue already.
            consider(left.prev);
            consider(top.pos);
        }
        for (const auto& sym : symbols)
            if (sym.alive) out.push_back(sym.id);
        return true;
    }
};

// Must run after the whole file has been parsed, since the merges need the complete vocabulary and
// the prefix. It moves the vocabulary out of the reader, which has none afterwards.
Model read_model(const nj& o, Reader& reader) {
    if (!o.is_object()) refuse("缺少 model");
    std::string type;
    // A definition without a type passes as BPE if it has merges; otherwise it is refused.
    if (const nj* t = member(o, "type"); t && t->is_string())
        type = t->get<std::string>();
    else if (reader.merges_seen)
        type = "BPE";
    if (type != "BPE" && type != "WordLevel")
        refuse("不支持的 model：" + (type.empty() ? "（无类型）" : type));
    if (!reader.vocab_seen) refuse("model 缺少 vocab");

    Model m;
    m.bpe = type == "BPE";
    m.unk_token = opt_str(o, "unk_token", "model");
    m.vocab = std::move(reader.vocab);
    if (!m.bpe) return m;

    // Dropout leaves out merges at random, which would give changing ids for the same text. Null
    // and 0 mean none and are accepted.
    if (const nj* d = member(o, "dropout"); d && !(d->is_number() && d->get<double>() == 0.0))
        refuse("不支持 BPE dropout");
    m.prefix = opt_str(o, "continuing_subword_prefix", "model").value_or("");
    m.suffix = opt_str(o, "end_of_word_suffix", "model").value_or("");
    m.fuse_unk = bool_member(o, "fuse_unk", false, "model");
    m.byte_fallback = bool_member(o, "byte_fallback", false, "model");
    m.ignore_merges = bool_member(o, "ignore_merges", false, "model");
    if (m.byte_fallback) {
        // "<0xFF>" takes six characters and the terminator a seventh, so eight are enough.
        char name[8];
        for (int b = 0; b < 256; ++b) {
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            m.byte_ids[static_cast<std::size_t>(b)] = m.vocab.find(name);
        }
    }
    // These are the merges read before the vocabulary. They are appended in file order, because a
    // merge's place in the list is its rank.
    for (const auto& [a, b] : reader.merge_texts) {
        auto ia = m.vocab.find(a);
        auto ib = m.vocab.find(b);
        if (!ia || !ib) refuse("merges 里的词不在词表中：" + (!ia ? a : b));
        reader.merge_ids.emplace_back(*ia, *ib);
    }
    // Ids are nearly always dense, so a plain index turns them back into texts.
    auto texts = m.vocab.by_id();
    std::vector<std::string_view> dense;
    // The plain index is used only while the highest id stays below four times the entries plus
    // 1024. Three entries with an id of 1,000,000 exceed 1036 and use the binary search instead,
    // so one stray id does not allocate a huge table.
    if (!texts.empty() && texts.back().first < texts.size() * 4 + 1024) {
        dense.resize(texts.back().first + 1);
        for (const auto& [id, text] : texts) dense[id] = text;
    }
    // Merges read as id pairs before this vocabulary was known can name ids it
    // lacks: refused, never read past the table.
    auto text_of = [&](uint32_t id) -> std::string_view {
        if (!dense.empty()) {
            if (id < dense.size()) return dense[id];
        } else {
            auto it = std::lower_bound(texts.begin(), texts.end(),
                                       std::make_pair(id, std::string_view()));
            if (it != texts.end() && it->first == id) return it->second;
        }
        refuse("merges 里的词不在词表中：" + std::to_string(id));
    };
    m.merges.reserve(reader.merge_ids.size());
    std::string joined;
    for (std::size_t rank = 0; rank < reader.merge_ids.size(); ++rank) {
        auto [ia, ib] = reader.merge_ids[rank];
        std::string_view a = text_of(ia), b = text_of(ib);
        // substr throws when its start lies past the end, so a right-hand text shorter than the
        // prefix is refused with a clear message first.
        if (b.size() < m.prefix.size()) refuse("merges 里的词短于续词前缀：" + std::string(b));
        joined.assign(a);
        // The right part loses its prefix on joining: with "##", "a" and "##b" give "ab", while
        // "##a" and "##b" give "##ab". The result must be an entry itself, as its id replaces the
        // pair.
        joined.append(b.substr(m.prefix.size()));
        auto in = m.vocab.find(joined);
        if (!in) refuse("merges 合成的词不在词表中：" + joined);
        // The position in the list is the rank, so merges listed earlier are applied first.
        m.merges.set(Model::key(ia, ib), static_cast<uint32_t>(rank), *in);
    }
    return m;
}

// ---------------------------------------------------------------- added tokens

struct AddedToken {
    // Goes into the output as it is, without the model or its vocabulary being asked.
    uint32_t id;
    std::string content;
    // single_word accepts a match only between non-word characters, lstrip and rstrip swallow the
    // white space beside it, and normalized has the token sought after the normaliser has run and
    // not before.
    bool single_word, lstrip, rstrip, normalized;
};

// A byte trie over the added tokens' contents, for leftmost-longest matching.
class TokenTrie {
  public:
    // `index` is the token's place in the list of added tokens, which longest hands back to
    // split_added.
    void add(const std::string& content, std::size_t index) {
        if (content.empty()) return;
        std::size_t node = 0;
        for (unsigned char c : content) {
            auto& kids = nodes_[node].next;
            auto it = std::find_if(kids.begin(), kids.end(), [&](auto& p) { return p.first == c; });
            if (it == kids.end()) {
                nodes_.push_back({});
                std::size_t fresh = nodes_.size() - 1;
                // Goes through nodes_ again because the push may have moved the nodes, which would
                // leave `kids` pointing at freed memory.
                nodes_[node].next.emplace_back(c, fresh);
                node = fresh;
            } else {
                node = it->second;
            }
        }
        // Of several tokens with the same content, the first one added is kept.
        if (!nodes_[node].token) nodes_[node].token = index;
    }
    bool empty() const { return nodes_.size() == 1; }
    // The longest token starting at `at`: its index and length.
    std::optional<std::pair<std::size_t, std::size_t>> longest(std::string_view s,
                                                               std::size_t at) const {
        // Remembers the last token passed while walking on. With "<a" and "<a>" added, "<a>" gives
        // the longer one, while "<ab" falls back to "<a" with length 2.
        std::optional<std::pair<std::size_t, std::size_t>> best;
        std::size_t node = 0;
        for (std::size_t i = at; i < s.size(); ++i) {
            const auto& kids = nodes_[node].next;
            auto c = static_cast<unsigned char>(s[i]);
            auto it = std::find_if(kids.begin(), kids.end(), [&](auto& p) { return p.first == c; });
            if (it == kids.end()) break;
            node = it->second;
            if (nodes_[node].token) best = std::make_pair(*nodes_[node].token, i + 1 - at);
        }
        return best;
    }

  private:
    struct Node {
        std::vector<std::pair<unsigned char, std::size_t>> next;
        std::optional<std::size_t> token;
    };
    // Node 0 is the root and exists from the start. Children are named by index and not by
    // pointer, so they survive the vector's growth.
    std::vector<Node> nodes_{Node{}};
};

// A stretch of the input: text still to tokenise, or one added token's id.
struct Segment {
    std::string text;
    // When set, the segment is an added token: its text is empty and no later step touches it.
    std::optional<uint32_t> id;
    bool at_start = false;
};

// Cuts `s` at added tokens and appends text and ids to `out` in their order. `at_start` says
// whether `s` begins the input, and only text from its first byte inherits that.
void split_added(const std::string& s, bool at_start, const TokenTrie& trie,
                 const std::vector<AddedToken>& tokens, std::vector<Segment>& out) {
    std::size_t text_from = 0;
    std::size_t i = 0;
    auto emit_text = [&](std::size_t from, std::size_t to) {
        if (to > from)
            out.push_back({s.substr(from, to - from), std::nullopt, at_start && from == 0});
    };
    while (i < s.size()) {
        auto hit = trie.longest(s, i);
        if (!hit) {
            ++i;
            continue;
        }
        const AddedToken& t = tokens[hit->first];
        std::size_t b = i, e = i + hit->second;
        if (t.single_word) {
            bool before =
                b == 0 || !is_word_char(last_code_point(std::string_view(s).substr(0, b)));
            // A throwaway position, because next_code_point advances its argument and `e` is still
            // needed.
            std::size_t j = e;
            bool after = e == s.size() || !is_word_char(next_code_point(s, j));
            if (!before || !after) {
                // A match that is refused moves on by one byte; a shorter token beginning at the
                // same place is not tried.
                ++i;
                continue;
            }
        }
        if (t.lstrip) {
            // Looks back no further than the end of the previous token. In "hi  <m>" the token
            // starts at 4, the text before it strips to "hi", and the start moves to 2.
            std::string_view left(s.data() + text_from, b - text_from);
            b = text_from + strip(left, false, true).size();
        }
        if (t.rstrip) {
            // Likewise to the right: in "<m>  x" the end moves from 3 to 5, so the text that
            // follows is "x".
            std::string_view right(s.data() + e, s.size() - e);
            e = s.size() - strip(right, true, false).size();
        }
        emit_text(text_from, b);
        out.push_back({std::string(), t.id, false});
        // Matches have at least one byte, so this always moves forward, and white space swallowed
        // on the right is not seen again.
        text_from = i = e;
    }
    emit_text(text_from, s.size());
}

// ---------------------------------------------------------------- post-processing

struct Template {
    struct Item {
        // True for the place where the input's ids go, false for fixed ids, which are then in
        // `ids`.
        bool sequence;
        std::vector<uint32_t> ids;
    };
    std::vector<Item> items;
    // How many fixed ids the template adds; truncation keeps that much room for them.
    std::size_t added = 0;
};

// Gives nullopt when the ids pass through unchanged. Only the template for a single text is read.
std::optional<Template> read_post_processor(const nj* o) {
    if (!o) return std::nullopt;
    std::string type = type_of(*o, "post_processor");
    if (type == "ByteLevel") return std::nullopt;  // offsets only; ids unchanged
    if (type != "TemplateProcessing") refuse("不支持的 post_processor：" + type);
    const nj* single = member(*o, "single");
    if (!single || !single->is_array()) refuse("post_processor 缺少 single");
    const nj* specials = member(*o, "special_tokens");
    Template t;
    bool has_sequence = false;
    for (const auto& item : *single) {
        if (const nj* seq = member(item, "Sequence")) {
            if (!seq->is_object()) refuse("post_processor 的 Sequence 无效");
            // Exactly one place for the input is allowed: a second would repeat its ids, and none,
            // refused at the end, would lose them.
            if (has_sequence) refuse("post_processor 的 single 含两个 Sequence");
            has_sequence = true;
            t.items.push_back({true, {}});
        } else if (const nj* sp = member(item, "SpecialToken")) {
            std::string name = str_member(*sp, "id", "post_processor SpecialToken");
            // The template names a special token and special_tokens holds its ids, possibly
            // several; the vocabulary is not asked.
            const nj* def = specials ? member(*specials, name.c_str()) : nullptr;
            const nj* ids = def ? member(*def, "ids") : nullptr;
            if (!ids || !ids->is_array()) refuse("post_processor 缺少特殊词的 ids：" + name);
            Template::Item it{false, {}};
            for (const auto& id : *ids) {
                if (!id.is_number_unsigned() || id.get<uint64_t>() > UINT32_MAX)
                    refuse("post_processor 特殊词 id 无效：" + name);
                it.ids.push_back(static_cast<uint32_t>(id.get<uint64_t>()));
            }
            t.added += it.ids.size();
            t.items.push_back(std::move(it));
        } else {
            refuse("post_processor 的 single 含未知项");
        }
    }
    if (!has_sequence) refuse("post_processor 的 single 缺少 Sequence");
    return t;
}

}  // namespace

// ---------------------------------------------------------------- the tokenizer

struct Tokenizer::Impl {
    // Both tries hold indices into this list, so it must not be reordered or shortened once they
    // are built.
    std::vector<AddedToken> added;
    TokenTrie raw_trie, normalized_trie;
    // Each optional stage that is left empty is skipped in encode.
    std::optional<Normalizer> normalizer;
    std::optional<PreTokenizer> pre_tokenizer;
    Model model;
    std::optional<Template> post;
    std::optional<uint64_t> truncate_to;
    bool truncate_left = false;
    struct Padding {
        // Empty for BatchLongest. A text is encoded on its own here and is thus its own longest,
        // so only `multiple` can then add padding.
        std::optional<uint64_t> fixed;
        uint64_t multiple = 0;
        uint32_t pad_id = 0;
        bool left = false;
    };
    std::optional<Padding> padding;
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Tokenizer::~Tokenizer() = default;

// Returns nullptr with `error` filled when anything fails, and otherwise a tokenizer that owns all
// it needs; nothing in it refers to `text` or `limits` afterwards.
std::unique_ptr<Tokenizer> Tokenizer::from_json(std::string_view text, std::string& error,
                                                 const TokenizerLimits& limits) {
    if (text.size() > limits.file_bytes) {
        error = "定义过大（" + std::to_string(text.size()) + " 字节）";
        return nullptr;
    }
    try {
        Reader reader(limits);
        // The final argument asks for a strict parse, so anything but white space after the
        // closing brace is an error.
        bool ok = nj::sax_parse(text.begin(), text.end(), &reader,
                                nlohmann::detail::input_format_t::json, true);
        if (!ok) {
            error = reader.error.empty() ? "JSON 无效" : reader.error;
            return nullptr;
        }
        const nj& root = reader.root;
        if (!root.is_object()) refuse("顶层不是对象");
        auto impl = std::make_unique<Impl>();
        Impl& t = *impl;

        const nj* model = member(root, "model");
        if (!model) refuse("缺少 model");
        t.model = read_model(*model, reader);

        if (const nj* list = member(root, "added_tokens")) {
            if (!list->is_array()) refuse("added_tokens 不是数组");
            for (const auto& a : *list) {
                AddedToken tok{};
                tok.id = static_cast<uint32_t>(uint_member(a, "id", "added_tokens", UINT32_MAX));
                tok.content = str_member(a, "content", "added_tokens");
                tok.single_word = bool_member(a, "single_word", false, "added_tokens");
                tok.lstrip = bool_member(a, "lstrip", false, "added_tokens");
                tok.rstrip = bool_member(a, "rstrip", false, "added_tokens");
                tok.normalized = bool_member(a, "normalized", false, "added_tokens");
                t.added.push_back(std::move(tok));
            }
            // Runs after the list is complete, as the tries record positions in it. The flag
            // decides whether a token is sought before or after normalising.
            for (std::size_t i = 0; i < t.added.size(); ++i)
                (t.added[i].normalized ? t.normalized_trie : t.raw_trie).add(t.added[i].content, i);
        }
        if (const nj* n = member(root, "normalizer")) t.normalizer = read_normalizer(*n, 0);
        if (const nj* p = member(root, "pre_tokenizer"))
            t.pre_tokenizer = read_pre_tokenizer(*p, 0);
        t.post = read_post_processor(member(root, "post_processor"));

        if (const nj* tr = member(root, "truncation")) {
            if (!tr->is_object()) refuse("truncation 不是对象");
            t.truncate_to = uint_member(*tr, "max_length", "truncation", kMaxLength);
            auto dir = opt_str(*tr, "direction", "truncation").value_or("Right");
            if (dir != "Right" && dir != "Left") refuse("不支持的 truncation direction：" + dir);
            t.truncate_left = dir == "Left";
        }
        if (const nj* pd = member(root, "padding")) {
            if (!pd->is_object()) refuse("padding 不是对象");
            Impl::Padding p;
            const nj* strategy = member(*pd, "strategy");
            // The strategy is either an object, {"Fixed": n}, or the string "BatchLongest"; a
            // missing one is refused too.
            if (strategy && strategy->is_object()) {
                p.fixed = uint_member(*strategy, "Fixed", "padding strategy", kMaxLength);
            } else if (!strategy || !strategy->is_string() ||
                       strategy->get<std::string>() != "BatchLongest") {
                refuse("不支持的 padding strategy");
            }
            auto dir = opt_str(*pd, "direction", "padding").value_or("Right");
            if (dir != "Right" && dir != "Left") refuse("不支持的 padding direction：" + dir);
            p.left = dir == "Left";
            // Tested first because uint_member refuses a missing field, while here an absent one
            // keeps the default of 0, meaning no rounding.
            if (member(*pd, "pad_to_multiple_of"))
                p.multiple = uint_member(*pd, "pad_to_multiple_of", "padding", kMaxLength);
            if (member(*pd, "pad_id"))
                p.pad_id = static_cast<uint32_t>(uint_member(*pd, "pad_id", "padding", UINT32_MAX));
            t.padding = p;
        }
        return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(impl)));
    } catch (const LoadError& e) {
        error = e.text;
    } catch (const std::exception& e) {
        // Catches what the libraries throw while the definition is being built, such as a failed
        // allocation, so that callers see an error text and no exception.
        error = std::string("读取失败：") + e.what();
    }
    return nullptr;
}

std::unique_ptr<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path,
                                                std::string& error,
                                                const TokenizerLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "无法读取 " + path.string() + "：" + ec.message();
        return nullptr;
    }
    // Checked before the buffer is made, so an oversized file costs no memory; from_json checks
    // the length again for callers that come with text.
    if (size > limits.file_bytes) {
        error = path.string() + " 过大（" + std::to_string(size) + " 字节）";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // The whole size must arrive: a file that became shorter in the meantime fails here instead of
    // being parsed in part.
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
        error = "无法读取 " + path.string();
        return nullptr;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return from_json(text, error, limits);
}

// Replaces what `ids` held. Every failure comes before the first id is written, so `ids` is empty
// whenever this returns false.
bool Tokenizer::encode(std::string_view input, std::vector<uint32_t>& ids,
                       std::string& error) const {
    const Impl& t = *impl_;
    ids.clear();
    // Later steps decode code points and compose expects valid UTF-8, so broken input is repaired
    // before anything looks at it.
    std::string text = is_valid_utf8(input) ? std::string(input) : to_utf8_lossy(input);

    std::vector<Segment> raw;
    // Tokens matched in the raw text are taken out first, so the normaliser cannot alter them.
    split_added(text, true, t.raw_trie, t.added, raw);
    std::vector<Segment> segments;
    for (auto& seg : raw) {
        if (seg.id) {
            segments.push_back(std::move(seg));
            continue;
        }
        // Runs on each stretch between tokens separately, so a Prepend step adds its text to every
        // non-empty stretch and not only to the first.
        if (t.normalizer && !t.normalizer->apply(seg.text, error)) return false;
        if (t.normalized_trie.empty()) {
            if (!seg.text.empty()) segments.push_back(std::move(seg));
        } else {
            // The second cut finds tokens in the normalised text; a stretch that now begins with
            // text keeps its start mark.
            split_added(seg.text, seg.at_start, t.normalized_trie, t.added, segments);
        }
    }

    std::vector<uint32_t> body;
    for (auto& seg : segments) {
        if (seg.id) {
            body.push_back(*seg.id);
            continue;
        }
        std::vector<Piece> pieces{{std::move(seg.text), seg.at_start}};
        if (t.pre_tokenizer && !t.pre_tokenizer->apply(pieces, error)) return false;
        // All pieces append to the same list, so `body` ends up as the ids of tokens and text in
        // input order.
        for (const auto& p : pieces)
            if (!p.text.empty() && !t.model.tokenize(p.text, body, error)) return false;
    }

    if (t.truncate_to) {
        // The template's own ids count towards the limit: with a maximum of 64 and two added ids,
        // 62 remain for the text. When they alone reach the limit the room is 0, where a plain
        // subtraction would wrap round.
        std::size_t room =
            *t.truncate_to > (t.post ? t.post->added : 0)
                ? static_cast<std::size_t>(*t.truncate_to) - (t.post ? t.post->added : 0)
                : 0;
        if (body.size() > room) {
            // Left drops the oldest ids and keeps the end of the text; otherwise the end is
            // dropped. Cutting before the template is applied keeps its ids whole.
            if (t.truncate_left)
                body.erase(body.begin(), body.end() - static_cast<std::ptrdiff_t>(room));
            else
                body.resize(room);
        }
    }
    if (t.post) {
        for (const auto& item : t.post->items) {
            const auto& part = item.sequence ? body : item.ids;
            ids.insert(ids.end(), part.begin(), part.end());
        }
    } else {
        ids = std::move(body);
    }
    if (t.padding) {
        std::size_t target =
            t.padding->fixed ? static_cast<std::size_t>(*t.padding->fixed) : ids.size();
        // Rounds the target up: 61 with a multiple of 8 leaves 5, so 3 are added to reach 64.
        if (t.padding->multiple > 0 && target % t.padding->multiple != 0)
            target += static_cast<std::size_t>(t.padding->multiple - target % t.padding->multiple);
        // Padding only lengthens; ids already past the target are left as they are.
        if (ids.size() < target) {
            std::size_t n = target - ids.size();
            ids.insert(t.padding->left ? ids.begin() : ids.end(), n, t.padding->pad_id);
        }
    }
    return true;
}

}  // namespace tavrin::themes
