/*
 * Turns text into a decoded form, collects the ranges to replace in it and splices the
 * placeholders back into the original. Decoded copies its text with the escapes resolved and
 * records where each one came from; finders such as RootMatcher read that view and add ranges, in
 * decoded positions, to Cuts; Cuts::apply maps them back through Decoded::source. The small
 * readers of names, numbers and values work on the same view. Text and placeholders are held as
 * views, so the source text and the RootMatcher must live until apply has returned.
 */
#include "report/redact_scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/unicode.hpp"

namespace tavrin::report::redaction {

std::size_t decode_json_escape(std::string_view s, std::size_t i, std::string& out) {
    if (i + 1 >= s.size() || s[i] != '\\') return 0;
    char plain = 0;
    switch (s[i + 1]) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        default: break;
    }
    // None of the short escapes stands for a NUL byte, so zero can mean that no short one matched.
    if (plain) {
        out += plain;
        return 2;
    }
    int cp = s[i + 1] == 'u' ? hex4_at(s, i + 2) : -1;
    if (cp < 0) return 0;
    std::size_t length = 6;
    char32_t code = char32_t(cp);
    // hex4_at succeeded, so i + 6 is at most the size and substr cannot throw, even at the very
    // end.
    if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i + 6, 2) == "\\u") {
        int low = hex4_at(s, i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. If the second escape is no low half, the length stays 6 and that escape is
            // decoded by itself on the next call.
            code = 0x10000 + ((char32_t(cp) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
            length = 12;
        }
    }
    // A surrogate without its pair stands for no character.
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    append_utf8(out, code);
    return length;
}

int hex4_at(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int h = hex_value(s[at + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Only `text` is folded, so a capital in `lower_key` could never match. Bytes beyond ASCII must be
// equal as they are.
bool equal_ci(std::string_view text, std::string_view lower_key) {
    if (text.size() != lower_key.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (lower_ascii(text[k]) != lower_key[k]) return false;
    return true;
}

bool in_list(std::string_view word, std::initializer_list<std::string_view> list) {
    for (auto w : list)
        if (equal_ci(word, w)) return true;
    return false;
}

bool at_ci(std::string_view s, std::size_t at, std::string_view lower_key) {
    // `at` is checked first because the unsigned subtraction would wrap around for a place past
    // the end.
    return at <= s.size() && s.size() - at >= lower_key.size() &&
           equal_ci(s.substr(at, lower_key.size()), lower_key);
}

bool ends_with_ci(std::string_view s, std::string_view lower_tail) {
    return s.size() >= lower_tail.size() && equal_ci(s.substr(s.size() - lower_tail.size()), lower_tail);
}

std::size_t find_text(std::string_view s, std::string_view word, std::size_t from) {
    // The paired search below needs two bytes to look for, so shorter words go to the plain
    // search.
    if (word.size() < 2) return s.find(word, from);
    if (from > s.size() || s.size() - from < word.size()) return std::string_view::npos;
    const char* p = s.data();
    const std::size_t last = s.size() - word.size();  // the last place it may start
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(word[0]), second = _mm_set1_epi8(word[1]);
    // The second load starts one byte later and reads up to p[i + 16], so 17 bytes must remain
    // from i.
    for (; i <= last && i + 17 <= s.size(); i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        // Bit n of the mask stands for a match at i + n. Taking the lowest bit first and clearing
        // it keeps the candidates in text order, so the first full match is the earliest.
        for (; mask; mask &= mask - 1) {
            std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            // From here on the word no longer fits and memcmp would read past the text; the later
            // bits lie further on still.
            if (at > last) return std::string_view::npos;
            if (std::memcmp(p + at + 2, word.data() + 2, word.size() - 2) == 0) return at;
        }
    }
#endif
    // Finishes the tail too short for a 16-byte step, or does the whole search where SSE2 is not
    // available.
    for (; i <= last; ++i)
        if (p[i] == word[0] && std::memcmp(p + i + 1, word.data() + 1, word.size() - 1) == 0)
            return i;
    return std::string_view::npos;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// ---- Decoded ----

Decoded::Decoded(std::string_view text) : text_(text) {
    // A backslash is an escape only on a line that was escaped as JSON once
    // more (an escaped quote, slash or code point shows it); elsewhere it belongs to
    // the text, as in a Windows path ("C:\new\table", "\\nas\photos"). Line by
    // line, so that a line reads the same alone and among the lines of a log.
    for (std::size_t b = text.find('\\'); b != text.npos;) {
        bool escape = b + 1 < text.size() && (text[b + 1] == '"' || text[b + 1] == '/' ||
                                              (text[b + 1] == 'u' && hex4_at(text, b + 2) >= 0));
        if (!escape) {
            // Steps over the byte after the backslash too, so the second of two backslashes is not
            // taken for the start of an escape: in \\" the quote counts as plain.
            b = text.find('\\', b + 2);
            continue;
        }
        std::size_t start = text.find_last_of("\n\r", b);
        start = start == text.npos ? 0 : start + 1;
        std::size_t end = std::min(text.find_first_of("\n\r", b), text.size());
        escaped_lines_.emplace_back(start, end);
        // One escape settles the whole line, so the search goes on behind it. Each line is entered
        // once, which keeps escaped_lines_ sorted and free of overlaps, as escaped_line and
        // next_escape need.
        b = end < text.size() ? text.find('\\', end) : text.npos;
    }
    // next_escape searches again only once percent_ lies behind it, and npos never does, so the
    // first place has to be set here.
    percent_ = text.find('%');
    std::size_t i = next_escape(0);
    // With no candidate, decoded_ stays false: view() hands out the text itself and source()
    // returns positions unchanged, without a copy.
    if (i == text.size()) return;
    bytes_.reserve(text.size());
    bytes_.append(text.substr(0, i));
    while (i < text.size()) {
        // decode_at consumes at least one byte, so the loop ends even where a candidate turns out
        // to be no escape. The plain stretch up to the next candidate is then copied in one go.
        i = decode_at(i);
        std::size_t next = next_escape(i);
        bytes_.append(text.substr(i, next - i));
        i = next;
    }
    decoded_ = true;
}

bool Decoded::literal(std::size_t i) const {
    // Escapes are recorded as bytes_ grows, so they are sorted by `at` and the nearest one at or
    // before i is the only one that can cover it.
    const Escape* e = escape_at_or_before(i);
    return !e || i >= e->at + e->bytes;
}

std::pair<std::size_t, std::size_t> Decoded::source(std::size_t a, std::size_t b) const {
    if (!decoded_) return {a, b};
    // The end is mapped from the last byte inside the range, not from the byte after it, so the
    // range closes behind that byte's whole escape. In a%40b, read as a@b, the range [1, 2)
    // becomes [1, 4).
    return {source_begin(a), b == 0 ? 0 : source_end(b - 1)};
}

std::size_t Decoded::next_escape(std::size_t i) const {
    // The last places found are kept and searched anew only when passed, so a text with many of
    // one mark is not rescanned for the other. This holds only while `i` never decreases between
    // calls.
    if (percent_ < i) percent_ = text_.find('%', i);
    if (backslash_ < i || backslash_ == std::string_view::npos) {
        backslash_ = std::string_view::npos;
        // The lines are looked at in order, as `i` only grows.
        for (; line_ < escaped_lines_.size(); ++line_) {
            auto [start, end] = escaped_lines_[line_];
            if (end <= i) continue;
            // Cutting the text at the line's end keeps a backslash on a later, unescaped line from
            // being picked up.
            std::size_t b = text_.substr(0, end).find('\\', std::max(i, start));
            if (b != std::string_view::npos) {
                backslash_ = b;
                break;
            }
        }
    }
    return std::min({percent_, backslash_, text_.size()});
}

bool Decoded::escaped_line(std::size_t i) const {
    auto it = std::upper_bound(escaped_lines_.begin(), escaped_lines_.end(), i,
                               [](std::size_t x, const std::pair<std::size_t, std::size_t>& l) {
                                   return x < l.first;
                               });
    return it != escaped_lines_.begin() && i < std::prev(it)->second;
}

const Decoded::Escape* Decoded::escape_at_or_before(std::size_t i) const {
    auto it = std::upper_bound(escapes_.begin(), escapes_.end(), i,
                               [](std::size_t x, const Escape& e) { return x < e.at; });
    return it == escapes_.begin() ? nullptr : &*(it - 1);
}

std::size_t Decoded::source_begin(std::size_t i) const {
    const Escape* e = escape_at_or_before(i);
    if (!e) return i;
    if (i < e->at + e->bytes) return e->from;
    // Past the escape, text and decoded bytes run in step again: in a%40b the b at decoded 2 lies
    // at 1 + 3 + (2 - 1 - 1) = 4.
    return e->from + e->length + (i - e->at - e->bytes);
}

std::size_t Decoded::source_end(std::size_t i) const {
    const Escape* e = escape_at_or_before(i);
    if (e && i < e->at + e->bytes) return e->from + e->length;
    return source_begin(i) + 1;
}

void Decoded::escaped(std::size_t from, std::size_t length, std::string_view decoded) {
    // The escape is recorded before its bytes are appended, while bytes_.size() is still the
    // position where they will start.
    escapes_.push_back({bytes_.size(), decoded.size(), from, length});
    bytes_.append(decoded);
}

std::size_t Decoded::decode_at(std::size_t i) {
    const char c = text_[i];
    if (c == '\\' && escaped_line(i)) {
        std::string plain;
        if (std::size_t length = decode_json_escape(text_, i, plain)) {
            escaped(i, length, plain);
            return i + length;
        }
    } else if (c == '%' && i + 2 < text_.size()) {
        int hi = hex_value(text_[i + 1]), lo = hex_value(text_[i + 2]);
        if (hi >= 0 && lo >= 0) {
            char byte = static_cast<char>(hi * 16 + lo);
            // Each percent escape yields one byte, so %C3%A9 makes two entries for one character.
            // The result is not decoded again: %2540 reads as %40.
            escaped(i, 3, std::string_view(&byte, 1));
            return i + 3;
        }
    }
    // A backslash outside an escaped line, or a mark with no valid escape behind it, stays in the
    // text as itself.
    bytes_.push_back(c);
    return i + 1;
}

// ---- Cuts ----

void Cuts::index() const {
    // Only the cuts added since the last call are sorted, then merged with the sorted spans, so
    // the whole list is not sorted again each time.
    std::vector<std::pair<std::size_t, std::size_t>> fresh, all;
    for (std::size_t k = indexed_; k < cuts_.size(); ++k) fresh.emplace_back(cuts_[k].a, cuts_[k].b);
    std::sort(fresh.begin(), fresh.end());
    all.reserve(spans_.size() + fresh.size());
    std::merge(spans_.begin(), spans_.end(), fresh.begin(), fresh.end(), std::back_inserter(all));
    spans_.clear();
    for (auto [a, b] : all) {
        // Touching spans join as well: [2, 5) and [5, 8) become [2, 8). The spans then stay apart
        // and their ends rise with their starts, which lets taken and free_from look at a single
        // span.
        if (!spans_.empty() && a <= spans_.back().second) spans_.back().second = std::max(spans_.back().second, b);
        else spans_.emplace_back(a, b);
    }
    indexed_ = cuts_.size();
}

bool Cuts::taken(std::size_t a, std::size_t b) const {
    // Up to 16 new cuts are compared one by one, so a rebuild is paid for by a batch of additions
    // and not by each question.
    if (cuts_.size() - indexed_ > 16) index();
    // An empty range is asked about as the single byte at `a`.
    b = std::max(b, a + 1);
    for (std::size_t k = indexed_; k < cuts_.size(); ++k)
        if (cuts_[k].a < b && cuts_[k].b > a) return true;
    // The last span starting before b is the one that reaches furthest.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), std::pair{b, std::size_t(0)});
    return it != spans_.begin() && std::prev(it)->second > a;
}

std::size_t Cuts::free_from(std::size_t at) const {
    if (cuts_.size() - indexed_ > 16) index();
    std::size_t from = 0;
    for (std::size_t k = indexed_; k < cuts_.size(); ++k)
        if (cuts_[k].a < at) from = std::max(from, std::min(cuts_[k].b, at));
    // No span ends at 0, so this pair sorts before a span starting at `at` itself, and the one
    // before it is the last that starts earlier. With cuts [2, 5) and [8, 12), 7 gives 5, while 10
    // gives 10, as a cut reaches over it.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), std::pair{at, std::size_t(0)});
    if (it != spans_.begin()) from = std::max(from, std::min(std::prev(it)->second, at));
    return from;
}

std::string Cuts::apply(std::string_view text, const Decoded& decoded) {
    if (cuts_.empty()) return std::string(text);
    auto by_start = [](const Cut& x, const Cut& y) { return x.a < y.a; };
    // The sort is stable so that, of cuts starting at the same place, the one added first supplies
    // the placeholder. It also reorders cuts_, whose order of addition indexed_ relies on, so
    // apply belongs after the last taken or free_from.
    if (!std::is_sorted(cuts_.begin(), cuts_.end(), by_start))
        std::stable_sort(cuts_.begin(), cuts_.end(), by_start);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t k = 0; k < cuts_.size();) {
        auto [a, b] = decoded.source(cuts_[k].a, cuts_[k].b);
        std::string_view with = cuts_[k].with;
        std::size_t decoded_end = cuts_[k].b;
        // Overlap is judged in decoded positions, and cuts that only touch stay separate, each
        // with its own placeholder.
        for (++k; k < cuts_.size() && cuts_[k].a < decoded_end; ++k) {
            decoded_end = std::max(decoded_end, cuts_[k].b);
            b = std::max(b, decoded.source(cuts_[k].a, cuts_[k].b).second);
        }
        if (a < copied) a = copied;
        out.append(text.substr(copied, a - copied));
        out += with;
        copied = std::max(copied, b);
    }
    out.append(text.substr(copied));
    return out;
}

// ---- Roots ----

bool folder_ends_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] == '/') return true;
    std::size_t i = pos;
    return ends_path_run(next_code_point(text, i));
}

RootMatcher::RootMatcher(const RedactionContext& ctx) {
    for (const auto& [path, ordinal] : ctx.roots) {
        // A path listed twice keeps the first ordinal and adds no second length. Cuts hold views
        // of these placeholder strings, so the map must not change while they are in use.
        auto [it, fresh] = forms_.try_emplace(path, "<root:" + std::to_string(ordinal) + ">");
        if (fresh) lengths_.push_back(path.size());
    }
    std::sort(lengths_.begin(), lengths_.end(), std::greater<>());
    // unique drops only neighbouring repeats, so it relies on the sort. Each length then costs one
    // lookup per slash, however many roots share it.
    lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
}

void RootMatcher::find(std::string_view s, Cuts& cuts,
                       const std::function<std::size_t(std::size_t)>& below) const {
    if (forms_.empty()) return;
    for (std::size_t at = s.find('/'); at != std::string_view::npos;) {
        std::size_t next = at + 1;
        // Longest first lets a nested root win: with /a and /a/b as roots, /a/b/c is tried as /a/b
        // before /a.
        for (std::size_t len : lengths_) {
            if (at + len > s.size()) continue;
            // A letter or digit after it: no folder ends there (most paths go on in one).
            if (at + len < s.size() && ascii_alnum(s[at + len])) continue;
            auto it = forms_.find(s.substr(at, len));
            if (it != forms_.end() && folder_ends_at(s, at + len)) {
                cuts.add(at, at + len, it->second);
                // The search resumes behind the path below the root, and never before the root's
                // own end, whatever `below` answers.
                next = std::max(at + len, below(at + len));
                break;
            }
        }
        at = s.find('/', next);
    }
}

// The keys of `runs` are views into `lower`, so a SecretRuns must stay where it was built;
// Prepared reserves its vector up front for that. A secret of 14 characters gives runs at 0, 1 and
// 2, one shorter than twelve gives none, and a repeated run keeps its first place.
SecretRuns::SecretRuns(std::string_view secret) : lower(secret.size(), ' ') {
    std::transform(secret.begin(), secret.end(), lower.begin(), lower_ascii);
    for (std::size_t o = 0; o + kSecretRun <= lower.size(); ++o)
        runs.try_emplace(std::string_view(lower).substr(o, kSecretRun), o);
    // char may be signed, and a byte beyond ASCII would then be a negative index without the cast.
    for (char c : lower) own[static_cast<unsigned char>(c)] = true;
}

// ---- Names and values ----

LastWords last_words(std::string_view key) {
    LastWords w;
    std::size_t start = std::string_view::npos;
    auto close = [&](std::size_t end) {
        // With no word open there is nothing to close, so several marks in a row do not push out
        // the words already kept.
        if (start == std::string_view::npos) return;
        w.before = w.last;
        w.last = key.substr(start, end - start);
        start = std::string_view::npos;
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (!ascii_alnum(c)) {
            close(i);
            continue;
        }
        if (start != std::string_view::npos && ascii_upper(c)) {
            char prev = key[i - 1];
            bool next_lower = i + 1 < key.size() && ascii_lower(key[i + 1]);
            // A capital after a lower-case letter or digit starts a word, and so does the last
            // capital of a run before a lower-case letter: APIKey splits at the K into API and
            // Key, while GPS stays whole.
            if (ascii_lower(prev) || ascii_digit(prev) || (ascii_upper(prev) && next_lower)) close(i);
        }
        if (start == std::string_view::npos) start = i;
    }
    close(key.size());
    return w;
}

std::optional<KeyBefore> key_before(std::string_view s, std::size_t sep, std::string_view last_letters) {
    std::size_t k = sep;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
    KeyBefore key;
    if (k > 0 && (s[k - 1] == '"' || s[k - 1] == '\'')) {
        // Only a double quote counts as quoted; an apostrophe is stepped over and leaves the flag
        // false.
        key.quoted = s[k - 1] == '"';
        key.quote_at = --k;
    }
    if (k == 0) return std::nullopt;
    // Looking at the last letter first turns most separators away before the name is walked.
    const char last = lower_ascii(s[k - 1]);
    if (std::none_of(last_letters.begin(), last_letters.end(),
                     [last](char c) { return c == last; }))
        return std::nullopt;
    key.end = k;
    while (k > 0 && key.end - k < 64 &&
           (ascii_alnum(s[k - 1]) || s[k - 1] == '_' || s[k - 1] == '-' || s[k - 1] == '.'))
        --k;
    // A walk stopped by the limit of 64 may be inside a longer name, so it is refused unless the
    // text itself starts there.
    if (k == key.end || (k > 0 && key.end - k >= 64)) return std::nullopt;
    key.start = k;
    return key;
}

double Number::value(std::string_view s) const {
    // strtod needs a terminated string, and the copy also keeps it from reading on past the
    // number's end.
    return std::strtod(std::string(s.substr(start, end - start)).c_str(), nullptr);
}

std::optional<Number> number_at(std::string_view s, std::size_t i) {
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '.' || s[i - 1] == '_')) return std::nullopt;
    std::size_t j = i;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
    std::size_t digits = j;
    while (j < s.size() && ascii_digit(s[j])) ++j;
    // At least one and at most three digits may stand before the point; .5 and 2024 are both
    // refused.
    if (j == digits || j - digits > 3) return std::nullopt;
    Number n;
    // A point counts only with a digit behind it, so the full stop after a number at the end of a
    // sentence is left out. For -31.2345678 the decimals come to 7.
    if (j + 1 < s.size() && s[j] == '.' && ascii_digit(s[j + 1])) {
        std::size_t point = j++;
        while (j < s.size() && ascii_digit(s[j])) ++j;
        n.decimals = j - point - 1;
    }
    // Refuses the start of something longer, such as 12px or the 1.2 of 1.2.3.
    if (j < s.size() && (ascii_alpha(s[j]) || s[j] == '_' ||
                         (s[j] == '.' && j + 1 < s.size() && ascii_digit(s[j + 1]))))
        return std::nullopt;
    n.end = j;
    n.start = i;
    return n;
}

bool opens_value(std::string_view s, const Decoded& decoded, const KeyBefore& key, std::size_t v) {
    // `v` must lie inside the text, which each_named_value checks before it calls.
    if (s[v] != '"' || !decoded.literal(v)) return true;
    if (key.quoted && decoded.literal(key.quote_at)) return true;
    return v + 1 < s.size() && std::string_view(",:}]").find(s[v + 1]) == std::string_view::npos;
}

bool value_char(char c) {
    switch (c) {
        case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '\\': case '&':
        case ',': case ';': case '{': case '[': case '}': case ']': case ')': case '<':
            return false;
        default:
            return true;
    }
}

// An s and ten lower-case hex digits, exactly. looks_random asks this first, since such an id
// mixes letters and digits and would otherwise pass as random.
bool own_session_id(std::string_view v) {
    return v.size() == 11 && v[0] == 's' &&
           std::all_of(v.begin() + 1, v.end(), [](char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

bool looks_random(std::string_view v) {
    if (own_session_id(v)) return false;
    std::size_t letters = 0, digits = 0, upper = 0;
    for (char c : v) {
        if (ascii_alpha(c)) ++letters, upper += ascii_upper(c);
        else if (ascii_digit(c)) ++digits;
        else if (c != '-' && c != '_' && c != '+' && c != '/' && c != '=' && c != '.' && c != '~') return false;
    }
    // A dotted name ("map.style", "v1.2.3") is a word or a version, not a key.
    if (v.find('.') != std::string_view::npos && v.size() < 24) return false;
    // Six characters are enough when letters and digits mix, so a1b2c3 counts as random; a run of
    // digits alone does not at any length.
    if (v.size() >= 6 && letters > 0 && digits > 0) return true;
    // Without that mix it takes both letter cases, so a long word all in lower case or all in
    // capitals is left alone.
    return v.size() >= 16 && upper > 0 && upper < letters;
}

}  // namespace tavrin::report::redaction
