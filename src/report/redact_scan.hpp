#pragma once
// What the redaction rules read and write with: a text as its reader sees it
// (JSON and percent escapes decoded, mapped back to the text they came from),
// the replacements a rule finds in it, and the small readers of names, numbers
// and values the rules share. Internal to the redaction.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/redact.hpp"

namespace tavrin::report::redaction {

// Each class is one comparison: the finders ask these of nearly every byte.
inline bool ascii_upper(char c) { return static_cast<unsigned>(c - 'A') < 26u; }
inline bool ascii_lower(char c) { return static_cast<unsigned>(c - 'a') < 26u; }
inline char lower_ascii(char c) { return ascii_upper(c) ? static_cast<char>(c | 0x20) : c; }
inline bool ascii_alpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool ascii_digit(char c) { return static_cast<unsigned>(c - '0') < 10u; }
inline bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }
inline bool high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
inline bool line_end(char c) { return c == '\n' || c == '\r'; }
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The four hex digits at `at` as a number (a "\\u" escape's), or -1.
int hex4_at(std::string_view s, std::size_t at);

// The JSON escape at s[i] ("\\n", "\\u00e9", a surrogate pair): what it
// stands for appended to `out`, and its length; 0 when none stands there.
std::size_t decode_json_escape(std::string_view s, std::size_t i, std::string& out);

bool equal_ci(std::string_view text, std::string_view lower_key);
bool in_list(std::string_view word, std::initializer_list<std::string_view> list);
bool at_ci(std::string_view s, std::size_t at, std::string_view lower_key);
bool ends_with_ci(std::string_view s, std::string_view lower_tail);
std::size_t skip_spaces(std::string_view s, std::size_t i);
// Each place `lower_word` stands in `s` in any letter case, in order: one
// search for each case of its first letter, each resumed where it stopped.
template <class Each>
void each_ci(std::string_view s, std::string_view lower_word, Each&& each) {
    const char lower = lower_word[0];
    const char upper = ascii_lower(lower) ? static_cast<char>(lower - 'a' + 'A') : lower;
    std::size_t x = s.find(lower), y = upper == lower ? std::string_view::npos : s.find(upper);
    while (true) {
        std::size_t k = std::min(x, y);
        if (k == std::string_view::npos) return;
        if (at_ci(s, k, lower_word)) each(k);
        if (k == x) x = s.find(lower, k + 1);
        else y = s.find(upper, k + 1);
    }
}

// Where `word` first stands in `s` at or after `from`, or npos. Its first two
// bytes are looked for sixteen places at a time, so a word whose first letter
// is common in a text ("iw", ".xml") costs about what a rare one does.
std::size_t find_text(std::string_view s, std::string_view word, std::size_t from = 0);

// No letter or digit just before `at`.
inline bool word_start(std::string_view s, std::size_t at) { return at == 0 || !ascii_alnum(s[at - 1]); }

// ---- The text as its reader sees it ----
//
// What a string of the report carries may be escaped once more (a JSON text
// logged as a line) or percent-encoded (URLs, paths). The rules read the text
// with those escapes (\n, \", \u0066, %40, %2F) decoded, and a replacement
// always takes the whole escapes it touches.
class Decoded {
  public:
    explicit Decoded(std::string_view text);

    std::string_view view() const { return decoded_ ? std::string_view(bytes_) : text_; }

    // Whether the decoded byte at i stands in the text as itself (an escaped
    // quote does not).
    bool literal(std::size_t i) const;

    // The text's span of the decoded bytes [a, b), widened to whole escapes.
    std::pair<std::size_t, std::size_t> source(std::size_t a, std::size_t b) const;

  private:
    // One escape: `bytes` decoded bytes at `at` that stand for `length` bytes
    // of the text at `from`.
    struct Escape {
        std::size_t at, bytes, from, length;
    };
    std::size_t next_escape(std::size_t i) const;
    const Escape* escape_at_or_before(std::size_t i) const;
    std::size_t source_begin(std::size_t i) const;
    std::size_t source_end(std::size_t i) const;
    void escaped(std::size_t from, std::size_t length, std::string_view decoded);
    std::size_t decode_at(std::size_t i);

    bool escaped_line(std::size_t i) const;

    std::string_view text_;
    // The lines escaped as JSON once more, in order: [start, end).
    std::vector<std::pair<std::size_t, std::size_t>> escaped_lines_;
    // The next "%" and backslash at or after the last search, or npos; the
    // first escaped line that may hold the next backslash.
    mutable std::size_t percent_ = std::string_view::npos, backslash_ = std::string_view::npos;
    mutable std::size_t line_ = 0;
    bool decoded_ = false;
    std::string bytes_;
    std::vector<Escape> escapes_;
};

// Replacements found in a decoded text, applied to the text it came from.
// The rules of a kind add to the same cuts in any order; a rule asks what is
// cut already only where it would overlap, so a cut anywhere else (a later
// line of a log) changes nothing of what it finds.
class Cuts {
  public:
    // `with` is a placeholder that outlives the cuts.
    void add(std::size_t a, std::size_t b, std::string_view with) {
        if (b > a) cuts_.push_back({a, b, with});
    }
    bool empty() const { return cuts_.empty(); }
    // Whether [a, b) overlaps a cut.
    bool taken(std::size_t a, std::size_t b) const;
    // Where the text free of cuts that ends at `at` starts: the end of the
    // cut just before it, 0 when none is, `at` when a cut holds `at - 1`.
    std::size_t free_from(std::size_t at) const;
    // Overlapping cuts merge into the one added first among those starting first.
    std::string apply(std::string_view text, const Decoded& decoded);

  private:
    struct Cut {
        std::size_t a, b;
        std::string_view with;
    };
    // What the cuts added before the last look cover, merged and in order;
    // the few added since are looked at one by one.
    void index() const;
    std::vector<Cut> cuts_;
    mutable std::vector<std::pair<std::size_t, std::size_t>> spans_;
    mutable std::size_t indexed_ = 0;
};

// Whether a whole folder name ends at `pos`: the text's end, a "/" or a
// character that ends a path.
bool folder_ends_at(std::string_view text, std::size_t pos);

// Every form of every library root, looked up at each "/" of a text: one pass
// instead of one per root. At a place where several roots begin, the longest
// whole folder wins, as nested roots need.
class RootMatcher {
  public:
    explicit RootMatcher(const RedactionContext& ctx);
    // Each root found becomes its placeholder; `below` is handed where the
    // root ends and answers where the path below it ends.
    void find(std::string_view s, Cuts& cuts, const std::function<std::size_t(std::size_t)>& below) const;

  private:
    // path -> placeholder; the paths are the context's, which outlives the matcher.
    std::unordered_map<std::string_view, std::string> forms_;
    std::vector<std::size_t> lengths_;  // longest first
};

}  // namespace tavrin::report::redaction

namespace tavrin::report {

// The folder and file names of the library, looked up wherever they stand in
// a text, each as the placeholder its paths get. A name that says whose it is
// (a capital letter, a letter beyond ASCII, words parted by a space, letters
// and digits together: "Anna Schmidt", "京A·12345 违章", "X7J4K9P2Q") goes
// wherever it stands, a file's name before any extension; a name that could
// be any message's word ("trip", "passport") only where it starts a relative
// path ("trip/a.jpg") or goes on one of known names, and as a whole file name
// ("passport.pdf"); a name of digits alone ("2019", "1234.jpg") only as a
// whole file name. The names the system and cameras give ("DCIM", "100CANON",
// "Pictures") are no one's.
class KnownNames {
  public:
    explicit KnownNames(std::vector<std::string> names);
    bool empty() const { return units_.empty(); }
    // Adds the cuts of the names standing in `s`, each numbered by `numbers`.
    void find(std::string_view s, redaction::Cuts& cuts, PathNames& numbers) const;

  private:
    enum class Where : unsigned char { Alone, StartsAPath, WholeFile };
    // A folder's name or a file's stem, in text_. The tables are flat and
    // sorted: a library of a hundred thousand files makes them in a few
    // allocations.
    struct Unit {
        std::uint32_t at, size;
        Where where;
    };
    struct FileName {
        std::uint64_t key;  // by end_key
        std::uint32_t unit;
        std::uint8_t ext_size;
        char ext[5];  // lower case
    };
    std::string_view text(std::uint32_t unit) const {
        return std::string_view(text_).substr(units_[unit].at, units_[unit].size);
    }
    // A unit that may stand at `i` ending at the returned position, or npos.
    std::size_t unit_at(std::string_view s, std::size_t i, bool in_path, std::uint32_t& unit) const;
    // A whole file name whose extension starts after the dot at `dot`: its unit and where it starts.
    std::optional<std::pair<std::uint32_t, std::size_t>> file_before(std::string_view s, std::size_t dot,
                                                                    std::size_t ext_end,
                                                                    std::size_t chain_end) const;

    std::string text_;
    std::vector<Unit> units_;
    // Whole file names by their extension and the last bytes of their stem,
    // the longest stem first among equal keys.
    std::vector<FileName> files_;
    // Units by their first bytes (three, or two for the shorter ones), the
    // longest first among equal keys.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> starts_;
    bool first_byte_[256] = {};
    bool stem_last_[256] = {};           // the last bytes of the files' stems
    std::vector<std::uint64_t> pairs_;  // the first two bytes of the units, as a bit set
    std::uint8_t end_lengths_ = 0;      // the lengths of stem tails in files_' keys, as bits
};

}  // namespace tavrin::report

namespace tavrin::report::redaction {

// A secret of the process as its finder looks it up: lower case, and where
// each run of twelve of its characters starts in it.
struct SecretRuns {
    explicit SecretRuns(std::string_view secret);
    std::string lower;
    std::unordered_map<std::string_view, std::size_t> runs;
    bool own[256] = {};  // the characters it is made of
};
inline constexpr std::size_t kSecretRun = 12;

// The context of one report, made ready once for all its strings.
struct Prepared {
    explicit Prepared(const RedactionContext& c)
        : ctx(c), roots(c), own_names(c.names ? nullptr : std::make_unique<PathNames>()),
          names(c.names ? *c.names : *own_names), known(c.known && !c.known->empty() ? c.known.get() : nullptr) {
        secrets.reserve(c.secrets.size());
        for (const auto& secret : c.secrets) secrets.emplace_back(secret);
    }
    const RedactionContext& ctx;
    RootMatcher roots;
    std::vector<SecretRuns> secrets;
    std::unique_ptr<PathNames> own_names;
    PathNames& names;
    const KnownNames* known;  // none when the library has no names
};

// What a rule is handed: the decoded text, its escapes, the report's context.
struct Scan {
    std::string_view s;
    const Decoded& decoded;
    const Prepared& with;
};
using Finder = void (*)(const Scan&, Cuts&);

// ---- Names and values ----

// The last two words of a member or parameter name ("GPSLatitude", "gps_lat",
// "X-Tavrin-Token", "csrfToken", "APIKey"): words end at marks between them and
// where the letter case turns from lower to upper.
struct LastWords {
    std::string_view last, before;
};
LastWords last_words(std::string_view name);

// The ":" and "=" of a text in turn, each found by a search that skips ahead.
class Separators {
  public:
    explicit Separators(std::string_view s) : s_(s), colon_(s.find(':')), equals_(s.find('=')) {}
    // The next one at or after i (the end of the text when there is none).
    std::size_t next(std::size_t i) {
        if (colon_ < i) colon_ = s_.find(':', i);
        if (equals_ < i) equals_ = s_.find('=', i);
        return std::min({colon_, equals_, s_.size()});
    }

  private:
    std::string_view s_;
    std::size_t colon_, equals_;
};

// The name written before the ":" or "=" at `sep` (quotes and spaces between
// them skipped): its start and end, and whether it was quoted.
struct KeyBefore {
    std::size_t start = 0, end = 0;
    bool quoted = false;
    std::size_t quote_at = 0;  // where its closing quote stands, when quoted
};
// `last_letters`: the letters (lower case) a name of interest may end with; a
// name ending otherwise is not looked at further.
std::optional<KeyBefore> key_before(std::string_view s, std::size_t sep, std::string_view last_letters);

// A decimal number at `i` ("-31.2345678"), not part of a longer word or number.
struct Number {
    std::size_t start = 0, end = 0;
    std::size_t decimals = 0;
    double value(std::string_view s) const;
};
std::optional<Number> number_at(std::string_view s, std::size_t i);

// Whether a quote at `v`, after the name `key` and its separator, opens a
// value: an escaped quote or an apostrophe does, and one after a quoted name;
// a plain one at the end or followed by a separator or bracket closes the
// string the name stood in ("\"token: \",\"b\""). A value whose closing
// quote is missing (a text cut short) runs to the line's end.
bool opens_value(std::string_view s, const Decoded& decoded, const KeyBefore& key, std::size_t v);

// Each name before a ":" or "=" that `key_of(s, sep)` finds there, with
// where its value starts, past the quote that opens it, and that quote: the
// callback gets (key, separator, value start, quote or 0). Not where no value
// opens, or where an earlier rule replaced it already.
template <class KeyOf, class Each>
void each_named_value(const Scan& scan, KeyOf&& key_of, Each&& each) {
    std::string_view s = scan.s;
    Separators separators(s);
    for (std::size_t sep = separators.next(0); sep < s.size(); sep = separators.next(sep + 1)) {
        if (sep + 1 < s.size() && (s[sep + 1] == '=' || s[sep + 1] == '>')) continue;
        std::optional<KeyBefore> key = key_of(s, sep);
        if (!key) continue;
        std::size_t v = skip_spaces(s, sep + 1);
        char quote = 0;
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
            if (!opens_value(s, scan.decoded, *key, v)) continue;
            quote = s[v++];
        }
        if (v >= s.size() || s[v] == '<') continue;
        each(*key, sep, v, quote);
    }
}

// What a bare value is made of: up to a space, quote or separator.
bool value_char(char c);

// A value that reads as random (a key, a signature, a session id) rather than
// a word or a count: letters and digits both over six characters or more, or
// sixteen characters and more of a key's alphabet.
// This program's own session ids ("s7f0ccbbaf3"), which every event carries
// and the report is read by, are none.
bool looks_random(std::string_view v);
bool own_session_id(std::string_view v);

}  // namespace tavrin::report::redaction
