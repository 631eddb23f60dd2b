// Credentials: the launch token, what URLs carry, tokens known by their
// shape, and every value whose name, option or header says it is a secret.

#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "lib/unicode.hpp"
#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

// ---- The launch token and other secrets of this process ----

// Between two characters of a secret as it was written out: spaces, line breaks
// and the marks that group characters.
bool secret_gap_char(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '_' || c == ':' ||
           c == '.' || c == ',' || c == ';' || c == '+' || c == '/';
}

bool word_on_line_before(std::string_view s, std::size_t i, std::initializer_list<std::string_view> words);

// ---- URLs ----

// A character a URL goes on over, in the text as its reader sees it: an
// escaped one always does (a "%20" is a space of the URL).
bool url_char(std::string_view s, const Decoded& decoded, std::size_t i) {
    if (!decoded.literal(i)) return true;
    switch (s[i]) {
        case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '<': case '>': case '\\':
        case '`': case '{': case '}': case '|': case '^':
            return false;
        default:
            return static_cast<unsigned char>(s[i]) >= 0x20;
    }
}

// A placeholder an earlier rule left ("<token>", "<root:2>") at `i`: its end, or `i`.
std::size_t placeholder_end(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '<') return i;
    std::size_t j = i + 1;
    while (j < s.size() && (ascii_lower(s[j]) || ascii_digit(s[j]) || s[j] == ':')) ++j;
    return j > i + 1 && j < s.size() && s[j] == '>' ? j + 1 : i;
}

// A URL's scheme ending at the "://" at `sep`: its start, or npos.
std::size_t scheme_start(std::string_view s, std::size_t sep) {
    std::size_t a = sep;
    while (a > 0 && sep - a < 32 &&
           (ascii_alnum(s[a - 1]) || s[a - 1] == '+' || s[a - 1] == '-' || s[a - 1] == '.'))
        --a;
    if (a == sep || !ascii_alpha(s[a]) || (a > 0 && (ascii_alnum(s[a - 1]) || s[a - 1] == '_')))
        return std::string_view::npos;
    return a;
}

// Where the URL whose authority starts at `i` ends: over its characters and
// the placeholders in it, less a sentence's closing marks.
std::size_t url_end(std::string_view s, const Decoded& decoded, std::size_t i) {
    std::size_t e = i;
    while (e < s.size()) {
        if (std::size_t p = placeholder_end(s, e); p > e) {
            e = p;
        } else if (url_char(s, decoded, e)) {
            ++e;
        } else {
            break;
        }
    }
    while (e > i && decoded.literal(e - 1) &&
           std::string_view(".,;:!?)]}").find(s[e - 1]) != std::string_view::npos)
        --e;
    return e;
}

// A query's value that is a count, a size, a version or a time of its own
// ("limit=200", "v=1710489600", "f=0"), under a name that says no code:
// "code=492039" and "pin=1234" are one-time codes and PINs.
bool plain_count(std::string_view name, std::string_view value) {
    if (value.size() > 13 || !std::all_of(value.begin(), value.end(), ascii_digit)) return false;
    if (name_kind(name) != NameKind::None) return false;
    std::string_view last = last_words(name).last;
    return !in_list(last, {"code", "pin", "otp", "state", "nonce", "verifier", "challenge", "sid", "sn", "id_card",
                           "card", "account", "acct", "user", "uid", "phone", "tel", "mobile", "msisdn", "imei",
                           "q", "query", "search", "text", "zip", "postcode", "postal"});
}

// The values of a query or fragment s[a, b): each "name=value"'s value, and an
// item without a name when it reads as random. "&", "=" and "#" count only
// where they stand as themselves.
void cut_url_items(std::string_view s, const Decoded& decoded, std::size_t a, std::size_t b, Cuts& cuts) {
    for (std::size_t item = a; item < b;) {
        std::size_t end = item;
        while (end < b && !(decoded.literal(end) && (s[end] == '&' || s[end] == ';'))) ++end;
        std::size_t eq = item;
        while (eq < end && !(decoded.literal(eq) && s[eq] == '=')) ++eq;
        std::size_t v = eq < end ? eq + 1 : item;
        std::string_view value = s.substr(v, end - v);
        // A value an earlier rule replaced ("<coord>", or a latitude's null) stays so.
        if (!value.empty() && value.front() != '<' && value != "null" && (eq < end || looks_random(value)) &&
            !(eq < end && plain_count(s.substr(item, eq - item), value)))
            cuts.add(v, end, "<secret>");
        item = end + 1;
    }
}

// ---- Tokens known by their shape ----

bool base64_char(char c) { return ascii_alnum(c) || c == '+' || c == '/' || c == '-' || c == '_'; }

std::optional<std::string> base64_decoded(std::string_view in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (ascii_upper(c)) v = c - 'A';
        else if (ascii_lower(c)) v = c - 'a' + 26;
        else if (ascii_digit(c)) v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') break;
        else return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Where a key's body from `body` ends: at its END line, over the lines of a
// key only (base64, its headers such as "Proc-Type: 4,ENCRYPTED", blank
// lines, the lines parted by real line breaks or by "\n" written out), or
// where those lines stop when the END line was cut off. Never past a line of
// anything else, so a key cut short in a log takes none of the lines below.
std::size_t key_body_end(std::string_view s, std::size_t body, std::string_view end_marker) {
    std::size_t i = body, last = body;
    while (i < s.size()) {
        // The breaks before the next line.
        std::size_t j = i;
        while (j < s.size()) {
            if (line_end(s[j]) || s[j] == ' ' || s[j] == '\t') ++j;
            else if (s[j] == '\\' && j + 1 < s.size() && (s[j + 1] == 'n' || s[j + 1] == 'r')) j += 2;
            else break;
        }
        if (s.substr(j, end_marker.size()) == end_marker) return j;
        if (j >= s.size()) return last;
        // The line: base64 (with its padding and a PGP checksum), or a header.
        std::size_t e = j;
        while (e < s.size() && (base64_char(s[e]) || s[e] == '=' || s[e] == ' ' || s[e] == '\t')) {
            if (s[e] == end_marker[0] && s.substr(e, end_marker.size()) == end_marker) {
                while (e > j && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
                return e;
            }
            ++e;
        }
        bool header = false;
        if (e < s.size() && s[e] == ':') {
            std::size_t n = j;
            while (n < e && (ascii_alnum(s[n]) || s[n] == '-')) ++n;
            header = n == e && e > j;
            while (header && e < s.size() && !line_end(s[e]) && s[e] != '\\') ++e;
        }
        bool line_ends = e >= s.size() || line_end(s[e]) ||
                         (s[e] == '\\' && e + 1 < s.size() && (s[e + 1] == 'n' || s[e + 1] == 'r'));
        if (e == j || !line_ends) return last;
        last = e;
        i = e;
    }
    return last;
}

// Tokens that tell what they are by their start: GitHub, GitLab, Slack, AWS,
// Google, OpenAI, Stripe, Hugging Face, npm, PyPI, SendGrid, Shopify,
// DigitalOcean, age. `least`: the characters that must follow the prefix (of
// `chars`: 'a' letters and digits, 'b' also "-", "_" and ".", 'U' upper-case
// letters and digits); the prefixes are long or odd enough that no word of a
// report starts with them and goes on that long.
struct TokenPrefix {
    std::string_view prefix;
    std::size_t least;
    char chars;
};
constexpr TokenPrefix kTokenPrefixes[] = {
    {"ghp_", 16, 'a'},        {"gho_", 16, 'a'},      {"ghs_", 16, 'a'},      {"ghu_", 16, 'a'},
    {"ghr_", 16, 'a'},        {"github_pat_", 16, 'b'}, {"glpat-", 16, 'b'},  {"xoxa-", 10, 'b'},
    {"xoxb-", 10, 'b'},       {"xoxe-", 10, 'b'},     {"xoxp-", 10, 'b'},     {"xoxr-", 10, 'b'},
    {"xoxs-", 10, 'b'},       {"xoxe.xoxp-", 10, 'b'}, {"xapp-", 10, 'b'},    {"AKIA", 16, 'U'},
    {"ASIA", 16, 'U'},        {"AIza", 30, 'b'},      {"ya29.", 20, 'b'},     {"sk-", 20, 'b'},
    {"sk_live_", 16, 'a'},    {"sk_test_", 16, 'a'},  {"rk_live_", 16, 'a'},  {"rk_test_", 16, 'a'},
    {"whsec_", 16, 'a'},      {"hf_", 30, 'a'},       {"npm_", 30, 'a'},      {"pypi-", 50, 'b'},
    {"SG.", 40, 'b'},         {"shpat_", 20, 'a'},    {"shpss_", 20, 'a'},    {"shpca_", 20, 'a'},
    {"dop_v1_", 40, 'a'},     {"doo_v1_", 40, 'a'},   {"AGE-SECRET-KEY-1", 40, 'U'},
};

// The end of a token of a well-known form at `i`, or `i`.
std::size_t prefixed_token_end(std::string_view s, std::size_t i) {
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_' || s[i - 1] == '-' || s[i - 1] == '.')) return i;
    // The first two bytes of some prefix, or none stands here (most words).
    static const std::bitset<65536> starts = [] {
        std::bitset<65536> b;
        for (const auto& t : kTokenPrefixes)
            b.set(static_cast<unsigned char>(t.prefix[0]) << 8 |
                  static_cast<unsigned char>(t.prefix[1]));
        return b;
    }();
    if (i + 1 >= s.size() ||
        !starts[static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[i + 1])])
        return i;
    for (const auto& t : kTokenPrefixes) {
        if (s[i] != t.prefix[0] || s.substr(i, t.prefix.size()) != t.prefix) continue;
        std::size_t e = i + t.prefix.size();
        std::size_t letters = 0, digits = 0;
        for (; e < s.size(); ++e) {
            char c = s[e];
            bool ok = t.chars == 'U' ? (ascii_upper(c) || ascii_digit(c))
                      : t.chars == 'a' ? ascii_alnum(c)
                                       : (ascii_alnum(c) || c == '-' || c == '_' || c == '.');
            if (!ok) break;
            letters += ascii_alpha(c);
            digits += ascii_digit(c);
        }
        while (e > i + t.prefix.size() && s[e - 1] == '.') --e;  // a sentence's full stop
        std::size_t body = e - i - t.prefix.size();
        // Random characters: letters and digits both, and nothing word-like after.
        if (body >= t.least && letters > 0 && digits > 0 && (e >= s.size() || !ascii_alnum(s[e]))) return e;
    }
    return i;
}

// The members of an auth header after its scheme, "username=\"kim\",
// realm=\"x\", response=\"6629f...\"" (Digest and the like): where each value
// stands, and whether the names are those of Digest. A quoted value ends at
// the quote that matches its opening one (an escaped one, or a plain one).
struct AuthParams {
    std::vector<std::pair<std::size_t, std::size_t>> values;
    bool digest = false;
};
AuthParams auth_params(std::string_view s, const Decoded& decoded, std::size_t i) {
    AuthParams params;
    while (i < s.size()) {
        std::size_t name = i;
        while (i < s.size() && (ascii_alnum(s[i]) || s[i] == '-' || s[i] == '_')) ++i;
        if (i == name || i >= s.size() || s[i] != '=') break;
        std::string_view n = s.substr(name, i - name);
        std::size_t v = ++i, e = v;
        if (v < s.size() && s[v] == '=') break;  // the padding of a base64 value
        if (v < s.size() && s[v] == '"') {
            bool literal = decoded.literal(v);
            for (e = ++v; e < s.size() && !line_end(s[e]); ++e)
                if (s[e] == '"' && decoded.literal(e) == literal) break;
            if (e >= s.size() || s[e] != '"') break;
            i = e + 1;
        } else {
            while (e < s.size() && value_char(s[e])) ++e;
            if (e == v) break;
            i = e;
        }
        params.values.emplace_back(v, e);
        for (std::string_view d : {"username", "realm", "nonce", "response", "cnonce", "opaque"})
            params.digest = params.digest || equal_ci(n, d);
        i = skip_spaces(s, i);
        if (i < s.size() && s[i] == ',') i = skip_spaces(s, i + 1);
    }
    return params;
}

// ---- Values named as secrets ----

// Words that name an ordinary count as well as a credential: "pass: 3 of 5",
// "token: 512 of 2048", "pass=2". A number of up to five digits, or one
// followed by "of N" or "/N", after them is a count; a longer bare number may
// be a PIN or a one-time code and goes.
bool count_after(std::string_view name, std::string_view s, std::size_t v, std::size_t e) {
    if (!equal_ci(name, "pass") && !equal_ci(name, "token")) return false;
    if (e == v || !std::all_of(s.begin() + v, s.begin() + e, ascii_digit)) return false;
    if (e - v <= 5) return true;
    std::size_t j = skip_spaces(s, e);
    if (j < s.size() && s[j] == '/') return j + 1 < s.size() && ascii_digit(s[j + 1]);
    if (!at_ci(s, j, "of ")) return false;
    std::size_t k = skip_spaces(s, j + 3);
    return k < s.size() && ascii_digit(s[k]);
}

// The letters (lower case) a credential's or header's name may end with.
constexpr std::string_view kCredentialLastLetters = "destnhlykgpe";

// The cookies of a Cookie or Set-Cookie header, or of curl's "-b", from `v`:
// every "name=value"'s value up to the line's end, the closing `quote` or the
// text's end. Set-Cookie's attributes (Path, Expires...) keep theirs. Where
// the cookies end.
std::size_t cut_cookies(std::string_view s, std::size_t v, char quote, Cuts& cuts) {
    std::size_t i = v;
    while (i < s.size() && !line_end(s[i]) && s[i] != quote) {
        i = skip_spaces(s, i);
        std::size_t name = i;
        while (i < s.size() && !line_end(s[i]) && s[i] != quote && s[i] != '=' && s[i] != ';') ++i;
        std::string_view n = s.substr(name, i - name);
        if (i >= s.size() || s[i] != '=') {
            if (i < s.size() && s[i] == ';') ++i;
            continue;
        }
        std::size_t a = ++i;
        while (i < s.size() && !line_end(s[i]) && s[i] != quote && s[i] != ';') ++i;
        std::size_t b = i;
        while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
        bool attribute = in_list(n, {"path", "domain", "expires", "max-age", "samesite", "priority"});
        if (!attribute && b > a && s[a] != '<') cuts.add(a, b, "<secret>");
        if (i < s.size() && s[i] == ';') ++i;
    }
    return i;
}

// An Authorization value from `v`: the scheme stays ("Basic <secret>"), every
// member of Digest's goes, or the rest up to the line's end or `quote`.
// Where what it hid ends.
std::size_t cut_authorization(std::string_view s, const Decoded& decoded, std::size_t v, char quote,
                              Cuts& cuts) {
    std::size_t scheme = v;
    while (scheme < s.size() && ascii_alpha(s[scheme])) ++scheme;
    if (scheme > v && scheme < s.size() && s[scheme] == ' ') v = skip_spaces(s, scheme);
    AuthParams params = auth_params(s, decoded, v);
    for (auto [a, b] : params.values) cuts.add(a, b, "<secret>");
    if (!params.values.empty()) return params.values.back().second;
    // Members of the scheme's own without a value yet ("Digest username=").
    std::size_t name = v;
    while (name < s.size() && (ascii_alnum(s[name]) || s[name] == '-' || s[name] == '_')) ++name;
    if (name > v && name < s.size() && s[name] == '=' && (name + 1 >= s.size() || !value_char(s[name + 1])))
        return v;
    std::size_t e = v;
    while (e < s.size() && !line_end(s[e]) && s[e] != '"' && (!quote || s[e] != quote)) ++e;
    while (e > v && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    if (e > v && s[v] != '<') cuts.add(v, e, "<secret>");
    return e;
}

// A name's kind where `key_before` finds one ending in `last_letters`.
auto named(std::string_view last_letters) {
    return [last_letters](std::string_view s, std::size_t sep) { return key_before(s, sep, last_letters); };
}

// A credential's name: one ending in their letters, or a numbered WEP key ("wep-key0").
std::optional<KeyBefore> credential_name(std::string_view s, std::size_t sep) {
    if (auto key = key_before(s, sep, kCredentialLastLetters)) return key;
    std::size_t k = sep;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t' || s[k - 1] == '"' || s[k - 1] == '\'')) --k;
    if (k < 4 || s[k - 1] < '0' || s[k - 1] > '3' || !at_ci(s, k - 4, "key")) return std::nullopt;
    return key_before(s, sep, "0123");
}

// ---- Options ----

// The value of a command-line option at `v` (after the spaces that follow
// it): quoted, or up to a space or separator; where it ends, or `v` when no
// value stands there (the next option, or one replaced already).
std::size_t option_value_end(std::string_view s, std::size_t v) {
    if (v >= s.size() || s[v] == '-' || s[v] == '<' || line_end(s[v])) return v;
    if (s[v] == '"' || s[v] == '\'') {
        std::size_t e = s.find(s[v], v + 1);
        if (e == std::string_view::npos || s.substr(v, e - v).find('\n') != std::string_view::npos) return v;
        return e + 1;
    }
    std::size_t e = v;
    while (e < s.size() && value_char(s[e])) ++e;
    return e;
}

// The argument of an option s[v, e) (quoted or not) as that kind of option
// takes it: a secret whole, the password after a user's name, the cookies'
// values. A "-p" value that is clearly not a password (a port or port mapping,
// a path, a number list) stays.
void cut_option_value(FlagKind kind, std::string_view s, const Decoded& decoded, std::size_t v, std::size_t e,
                      Cuts& cuts) {
    char quote = e - v >= 2 && (s[v] == '"' || s[v] == '\'') ? s[v] : 0;
    std::size_t a = quote ? v + 1 : v, b = quote ? e - 1 : e;
    if (a >= b) return;
    std::string_view value = s.substr(a, b - a);
    switch (kind) {
        case FlagKind::None:
            return;
        case FlagKind::ShortPassword:
            if (value.front() == '~' || value.front() == '.' || value.find('/') != std::string_view::npos ||
                value.find_first_not_of("0123456789.:-,") == std::string_view::npos)
                return;
            [[fallthrough]];
        case FlagKind::Secret:
            cuts.add(a, b, "<secret>");
            return;
        case FlagKind::UserPassword:
            if (std::size_t colon = value.find(':'); colon != std::string_view::npos && a + colon + 1 < b)
                cuts.add(a + colon + 1, b, "<secret>");
            return;
        case FlagKind::Cookies:
            // "-b cookies.txt" names a file to read them from.
            if (value.find('=') != std::string_view::npos) cut_cookies(s.substr(0, b), a, quote, cuts);
            return;
    }
    (void)decoded;
}

// ---- .netrc ----

// The next word of s from `i` on the same stretch of lines: its start and end.
std::pair<std::size_t, std::size_t> next_word(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || line_end(s[i]))) ++i;
    std::size_t e = i;
    if (e < s.size() && (s[e] == '"' || s[e] == '\'')) {
        std::size_t close = s.find(s[e], e + 1);
        if (close != std::string_view::npos && s.substr(e, close - e).find('\n') == std::string_view::npos)
            return {i, close + 1};
    }
    while (e < s.size() && !(s[e] == ' ' || s[e] == '\t' || line_end(s[e]) || s[e] == '"')) ++e;
    return {i, e};
}

}  // namespace

// ---- What a name says ----

namespace {
NameKind read_name_kind(std::string_view name);
}  // namespace

NameKind name_kind(std::string_view name) {
    // A log names the same few members on line after line: each name's kind
    // is worked out once, and a name is then one lookup. Short names only,
    // and a bounded number of them.
    constexpr std::size_t kLongest = 64, kMost = 4096;
    if (name.size() > kLongest) return read_name_kind(name);
    thread_local std::unordered_map<std::string, NameKind> known;
    thread_local std::string probe;
    probe.assign(name);
    if (auto it = known.find(probe); it != known.end()) return it->second;
    NameKind kind = read_name_kind(name);
    if (known.size() >= kMost) known.clear();
    known.emplace(probe, kind);
    return kind;
}

namespace {

NameKind read_name_kind(std::string_view name) {
    while (!name.empty() && (name.front() == '-' || name.front() == '$' || name.front() == '@'))
        name.remove_prefix(1);
    // Chinese names: of a password, a passphrase and a key ("密码", "Wi-Fi 密码",
    // "登录口令", "密钥"), of a telephone number, of an identity number.
    if (!name.empty() && high_byte(name.back())) {
        auto ends_in = [&](std::initializer_list<std::string_view> words) {
            for (std::string_view word : words)
                if (name.size() >= word.size() && name.substr(name.size() - word.size()) == word) return true;
            return false;
        };
        if (ends_in({"密码", "口令", "密钥"})) return NameKind::Secret;
        if (ends_in({"手机", "手机号", "电话", "座机", "手机号码", "电话号码"})) return NameKind::Phone;
        if (ends_in({"身份证", "身份证号", "身份证号码"})) return NameKind::IdCard;
    }
    LastWords w = last_words(name);
    if (w.last.empty()) return NameKind::None;
    // The last two words in lower case, looked up at once.
    char last_buffer[48], before_buffer[48];
    if (w.last.size() > sizeof last_buffer) return NameKind::None;
    std::transform(w.last.begin(), w.last.end(), last_buffer, lower_ascii);
    std::string_view last(last_buffer, w.last.size()), before;
    if (w.before.size() <= sizeof before_buffer) {
        std::transform(w.before.begin(), w.before.end(), before_buffer, lower_ascii);
        before = std::string_view(before_buffer, w.before.size());
    }
    auto one_of = [](std::string_view x, std::initializer_list<std::string_view> list) {
        return std::find(list.begin(), list.end(), x) != list.end();
    };
    // What names an iPhone: "UniqueDeviceID".
    if (ends_with_ci(name, "uniquedeviceid")) return NameKind::Serial;
    // Names of two words. A network configuration's WEP keys ("wep-key0",
    // "WEPKeys"), a Windows profile's key ("Key Content"); a Wi-Fi network's
    // name ("SSID_STR", "SSID name"), and Android's "ConfigKey", which is the
    // network's name and its security.
    if (before == "wep" && last.starts_with("key") &&
        std::all_of(last.begin() + 3 + (last.size() > 3 && last[3] == 's'), last.end(), ascii_digit))
        return NameKind::Secret;
    if (before == "key" && one_of(last, {"material", "content"})) return NameKind::Secret;
    if ((one_of(before, {"ssid", "essid"}) && one_of(last, {"str", "name", "string"})) ||
        (last == "name" && one_of(before, {"wifi", "wlan"})) || (last == "key" && before == "config"))
        return NameKind::WifiName;
    if (last == "key")
        return one_of(before, {"api", "access", "secret", "private", "auth", "signing", "encryption", "client",
                               "session", "master", "ssh", "license", "account", "storage", "shared", "app",
                               "consumer", "subscription"})
                   ? NameKind::Secret
                   : NameKind::MaybeSecret;
    if (before == "serial" && one_of(last, {"number", "no", "num", "short"})) return NameKind::Serial;
    if (one_of(before, {"phone", "mobile"}) && one_of(last, {"number", "no"})) return NameKind::Phone;
    if (one_of(before, {"id", "identity"}) && one_of(last, {"card", "number", "no"})) return NameKind::IdCard;
    if (before == "plus" && last == "code") return NameKind::PlaceCode;
    if (before == "version" && one_of(last, {"id", "number", "no"})) return NameKind::Version;
    // One word.
    static const std::unordered_map<std::string_view, NameKind> words = [] {
        std::unordered_map<std::string_view, NameKind> m;
        auto put = [&](NameKind kind, std::initializer_list<std::string_view> list) {
            for (std::string_view x : list) m.emplace(x, kind);
        };
        put(NameKind::Header, {"authorization"});
        put(NameKind::Cookie, {"cookie"});
        put(NameKind::Secret, {"password", "passwd", "passphrase", "passcode", "pass", "pwd", "psk", "secret",
                               "token", "auth", "credential", "credentials", "otp", "apikey", "privatekey",
                               "secretkey", "accesskey", "keymaterial"});
        put(NameKind::MaybeSecret, {"sig", "signature", "session"});
        put(NameKind::Position, {"lat", "lon", "lng", "latitude", "longitude"});
        put(NameKind::Place, {"position", "location", "coordinates", "coordinate", "coords", "coord", "gps",
                              "latlng", "latlon", "lnglat", "lonlat", "ll", "center", "centre", "geo", "geopoint",
                              "geolocation", "place"});
        // What names a camera, a lens, a phone or a computer.
        put(NameKind::Serial, {"serial", "serialnumber", "serialno", "serialnum", "udid", "imei", "imei1", "imei2",
                               "imeisv", "meid", "ecid"});
        put(NameKind::WifiName, {"ssid", "essid", "configkey"});
        put(NameKind::Phone, {"phone", "mobile", "tel", "telephone", "cellphone", "fax", "phonenumber", "msisdn"});
        put(NameKind::IdCard, {"idcard", "idnumber", "idno"});
        put(NameKind::PlaceCode, {"geohash", "pluscode", "olc", "mgrs"});
        put(NameKind::Version, {"version", "versions", "ver", "release", "build", "rev", "revision"});
        return m;
    }();
    if (auto it = words.find(last); it != words.end()) return it->second;
    // Words run together in lower case: "dbpassword", "authtoken", "clientsecret".
    for (std::string_view tail : {"password", "passwd", "passphrase", "secret", "token", "credentials", "apikey"})
        if (last.size() > tail.size() && last.ends_with(tail)) return NameKind::Secret;
    return NameKind::None;
}

}  // namespace

bool jwk_key_type(std::string_view s, std::size_t after_name) {
    std::size_t v = skip_spaces(s, after_name);
    if (v >= s.size() || s[v] != ':') return false;
    v = skip_spaces(s, v + 1);
    for (std::string_view type : {"\"RSA\"", "\"EC\"", "\"OKP\"", "\"oct\""})
        if (s.substr(v, type.size()) == type) return true;
    return false;
}

bool jwk_private_member(std::string_view name) {
    for (std::string_view m : {"d", "p", "q", "dp", "dq", "qi", "k"})
        if (name == m) return true;
    return false;
}

std::string_view name_placeholder(NameKind kind) {
    switch (kind) {
        case NameKind::Serial: return "<serial>";
        case NameKind::WifiName: return "<ssid>";
        case NameKind::PlaceCode: return "<coord>";
        case NameKind::Phone: return "<phone>";
        case NameKind::IdCard: return "<idcard>";
        default: return "<secret>";
    }
}

void find_named_value(NameKind kind, const Scan& scan, Cuts& cuts) {
    if (kind == NameKind::Header) cut_authorization(scan.s, scan.decoded, 0, 0, cuts);
    else if (kind == NameKind::Cookie) cut_cookies(scan.s, 0, 0, cuts);
    else if (kind == NameKind::Position) find_position_value(scan, cuts);
    else if (kind == NameKind::Place) find_place_value(scan, cuts);
}

FlagKind flag_kind(std::string_view argument) {
    if (argument.size() < 2 || argument[0] != '-') return FlagKind::None;
    bool long_option = argument[1] == '-';
    std::string_view name = argument.substr(long_option ? 2 : 1);
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; }))
        return FlagKind::None;
    if (!long_option) {
        if (name == "u" || name == "U") return FlagKind::UserPassword;
        if (name == "b") return FlagKind::Cookies;
        if (name == "p") return FlagKind::ShortPassword;
        return FlagKind::None;
    }
    if (equal_ci(name, "user") || equal_ci(name, "proxy-user")) return FlagKind::UserPassword;
    if (equal_ci(name, "cookie")) return FlagKind::Cookies;
    return name_kind(name) == NameKind::Secret ? FlagKind::Secret : FlagKind::None;
}

void find_flag_value(FlagKind kind, const Scan& scan, Cuts& cuts) {
    // The argument is the whole text, as the argument list holds it.
    cut_option_value(kind, scan.s, scan.decoded, 0, scan.s.size(), cuts);
}

// ---- Finders ----

// Every run of at least 12 consecutive characters of a secret, in any letter
// case, also where spaces or grouping marks (up to three at a time) stand
// between its characters: 48 bits of a hex token, which no other text of a
// report spells by chance.
void find_launch_secrets(const Scan& scan, Cuts& cuts) {
    const auto& secrets = scan.with.secrets;
    std::string_view s = scan.s;
    if (secrets.empty()) return;
    std::string skeleton;  // the letters and digits, lower case; '\0' where a run breaks
    std::vector<uint32_t> at;
    skeleton.reserve(s.size());
    at.reserve(s.size());
    std::size_t gap = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (ascii_alnum(c)) {
            skeleton.push_back(lower_ascii(c));
            at.push_back(static_cast<uint32_t>(i));
            gap = 0;
        } else if (secret_gap_char(c) && ++gap <= 3) {
            continue;
        } else if (skeleton.empty() || skeleton.back() != '\0') {
            skeleton.push_back('\0');
            at.push_back(static_cast<uint32_t>(i));
        }
    }
    for (const SecretRuns& secret : secrets) {
        // Only where twelve characters in a row are all of the secret's own
        // (for a hex token: hex digits) is it looked up.
        std::size_t run = 0;
        for (std::size_t q = 0; q < skeleton.size(); ++q) {
            run = secret.own[static_cast<unsigned char>(skeleton[q])] ? run + 1 : 0;
            if (run < kSecretRun) continue;
            std::size_t p = q + 1 - kSecretRun;
            auto it = secret.runs.find(std::string_view(skeleton).substr(p, kSecretRun));
            if (it == secret.runs.end()) continue;
            std::size_t len = kSecretRun;
            while (p + len < skeleton.size() && it->second + len < secret.lower.size() &&
                   skeleton[p + len] == secret.lower[it->second + len])
                ++len;
            cuts.add(at[p], at[p + len - 1] + 1, "<token>");
            q = p + len - 1;
            run = 0;
        }
    }
}

// The launch token of an earlier run, in a URL or a cookie: "token=<token>".
void find_token_parameters(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i + 6 <= s.size(); ++i) {
        if (lower_ascii(s[i]) != 't' || !at_ci(s, i, "token=")) continue;
        std::size_t start = i + 6, end = start;
        while (end < s.size() &&
               (base64_char(s[end]) || s[end] == '.' || s[end] == '~' || s[end] == '='))
            ++end;
        while (end > start && s[end - 1] == '.') --end;  // a sentence's full stop
        cuts.add(start, end, "<token>");
        i = end > 0 ? end - 1 : i;
    }
}

// "scheme://user:password@host": the user part, password or not.
void find_url_userinfo(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = s.find("://"); i != std::string_view::npos; i = s.find("://", i + 3)) {
        std::size_t a = i + 3, e = a, at = std::string_view::npos;
        while (e < s.size() && std::string_view("/?#\"' \t\r\n<>\\").find(s[e]) == std::string_view::npos) {
            if (s[e] == '@') at = e;
            ++e;
        }
        if (at != std::string_view::npos && at > a) cuts.add(a, at, "<secret>");
    }
}

// A URL's query and fragment carry what a link grants: signatures, codes,
// sessions, credentials of a signed address. Every value goes; the names
// stay. Also the query of a URL written without its scheme and host, as a
// request line names it ("GET /auth/callback?code=...").
void find_url_queries(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    const Decoded& decoded = scan.decoded;
    std::size_t done = 0;  // where the last URL ended
    auto items_from = [&](std::size_t start, std::size_t end) {
        std::size_t query = std::string_view::npos, fragment = std::string_view::npos;
        for (std::size_t k = start; k < end; ++k) {
            if (!decoded.literal(k)) continue;
            if (s[k] == '?' && query == std::string_view::npos && fragment == std::string_view::npos) query = k;
            if (s[k] == '#' && fragment == std::string_view::npos) fragment = k;
        }
        if (query != std::string_view::npos)
            cut_url_items(s, decoded, query + 1, fragment == std::string_view::npos ? end : fragment, cuts);
        if (fragment != std::string_view::npos) cut_url_items(s, decoded, fragment + 1, end, cuts);
        done = end;
    };
    for (std::size_t i = s.find("://"); i != std::string_view::npos; i = s.find("://", std::max(i + 3, done))) {
        if (scheme_start(s, i) == std::string_view::npos) continue;
        items_from(i + 3, url_end(s, decoded, i + 3));
    }
    done = 0;
    for (std::size_t q = s.find('?'); q != std::string_view::npos; q = s.find('?', q + 1)) {
        // A path before it ("/auth/callback", or the "<path>" it became), and
        // a name and "=" after it.
        std::size_t a = q;
        while (a > 0 && s[a - 1] != '?' &&
               (url_char(s, decoded, a - 1) || s[a - 1] == '<' || s[a - 1] == '>'))
            --a;
        std::string_view before = s.substr(a, q - a);
        if (before.size() < 2 || (before.front() != '/' && !before.starts_with("<path>")) ||
            before.find("://") != std::string_view::npos)
            continue;
        std::size_t n = q + 1;
        while (n < s.size() && (ascii_alnum(s[n]) || s[n] == '_' || s[n] == '-' || s[n] == '.')) ++n;
        if (n == q + 1 || n >= s.size() || s[n] != '=') continue;
        items_from(q, url_end(s, decoded, q));
        q = std::max(q, done);
    }
}

void find_prefixed_tokens(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_alpha(s[i]) || !word_start(s, i)) continue;
        if (std::size_t e = prefixed_token_end(s, i); e > i) {
            cuts.add(i, e, "<secret>");
            i = e - 1;
        }
    }
}

// A chat bot's token: the bot's number, a colon and some 35 characters
// ("123456789:AAH..."). A time or a timecode has no run that long.
void find_bot_tokens(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t colon = s.find(':'); colon != std::string_view::npos; colon = s.find(':', colon + 1)) {
        std::size_t d = colon;
        while (d > 0 && colon - d < 12 && ascii_digit(s[d - 1])) --d;
        if (colon - d < 6 || (d > 0 && (ascii_alnum(s[d - 1]) || s[d - 1] == ':'))) continue;
        std::size_t e = colon + 1, upper = 0, lower = 0;
        while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '-' || s[e] == '_')) {
            upper += ascii_upper(s[e]);
            lower += ascii_lower(s[e]);
            ++e;
        }
        if (e - colon - 1 >= 30 && upper > 0 && lower > 0) {
            cuts.add(d, e, "<secret>");
            colon = e - 1;
        }
    }
}

// "Bearer <secret>", "Basic <secret>" (user:password in base64), and every
// member of a Digest header ("Digest username=\"<secret>\", ...").
void find_auth_schemes(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = lower_ascii(s[i]);
        if ((c != 'b' && c != 'd') || !word_start(s, i)) continue;
        if (c == 'd' && at_ci(s, i, "digest ")) {
            AuthParams params = auth_params(s, scan.decoded, skip_spaces(s, i + 7));
            if (params.digest) {
                for (auto [a, b] : params.values) cuts.add(a, b, "<secret>");
                i = params.values.back().second;
            }
            continue;
        }
        bool bearer = at_ci(s, i, "bearer "), basic = at_ci(s, i, "basic ");
        if (!bearer && !basic) continue;
        std::size_t v = skip_spaces(s, i + (bearer ? 6 : 5));
        std::size_t e = v;
        while (e < s.size() && (base64_char(s[e]) || s[e] == '.' || s[e] == '~')) ++e;
        while (e < s.size() && s[e] == '=') ++e;
        bool looks = e - v >= 8;
        if (basic && looks) {
            auto text = base64_decoded(s.substr(v, e - v));
            looks = text && text->find(':') != std::string::npos;
        }
        if (looks) {
            cuts.add(v, e, "<secret>");
            i = e - 1;
        }
    }
}

// A JSON web token: three base64url parts, the first a JSON object.
void find_web_tokens(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = s.find("eyJ"); i != std::string_view::npos; i = s.find("eyJ", i + 1)) {
        if (!word_start(s, i)) continue;
        std::size_t e = i;
        int parts = 0;
        std::size_t part_start = e;
        bool long_enough = true;
        while (parts < 3) {
            while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '-' || s[e] == '_')) ++e;
            if (parts < 2 && e - part_start < 10) long_enough = false;
            ++parts;
            if (parts < 3 && e < s.size() && s[e] == '.') {
                part_start = ++e;
            } else {
                break;
            }
        }
        if (parts == 3 && long_enough) {
            cuts.add(i, e, "<secret>");
            i = e - 1;
        }
    }
}

// A private or secret key in an armour of dashes: PEM's ("-----BEGIN
// PRIVATE KEY-----"), SSH2's ("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"),
// PGP's ("-----BEGIN PGP SECRET KEY BLOCK-----") and the like with three to
// five dashes, spaces or none inside them: its body, up to the END line (or
// as far as base64, headers and line breaks go when that line was cut off).
void find_private_keys(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto dashes_before = [&](std::size_t at) {
        std::size_t k = at;
        while (k > 0 && at - k < 6 && s[k - 1] == '-') --k;
        return at - k;
    };
    for (std::string_view mark : {"-BEGIN ", "- BEGIN "}) {
        for (std::size_t at = s.find(mark); at != std::string_view::npos; at = s.find(mark, at + 1)) {
            const std::size_t i = at + mark.size() - 6;  // the word BEGIN
            std::size_t start = s[i - 1] == ' ' ? i - 1 : i;
            std::size_t dashes = dashes_before(start);
            if (dashes < 3 || dashes > 5) continue;
            std::size_t label = i + 6;
            std::size_t label_end = s.find('-', label);
            if (label_end == std::string_view::npos || label_end - label > 80) continue;
            std::size_t close = label_end;
            while (close < s.size() && close - label_end < 5 && s[close] == '-') ++close;
            std::string_view name = s.substr(label, label_end - label);
            if (close - label_end < 3 ||
                (name.find("PRIVATE KEY") == std::string_view::npos && name.find("SECRET KEY") == std::string_view::npos))
                continue;
            // The END line is written as the BEGIN line was: "-----END", "---- END".
            std::string end_marker(dashes, '-');
            if (start < i) end_marker += ' ';
            end_marker += "END";
            std::size_t end = key_body_end(s, close, end_marker);
            cuts.add(close, end, "<secret>");
            at = std::max(end, close);
        }
    }
    // A key printed as text ("openssl rsa -text", "openssl ec -text"): the
    // private numbers' lines of hex pairs after their names.
    for (std::string_view name : {"privateExponent:", "prime1:", "prime2:", "exponent1:", "exponent2:",
                                  "coefficient:", "priv:"})
        for (std::size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
            if (!word_start(s, at)) continue;
            std::size_t i = at + name.size(), end = i, first = std::string_view::npos;
            // Lines of "00:c3:a1:…", each indented, up to the next name.
            while (i < s.size()) {
                std::size_t j = i;
                while (j < s.size() && (line_end(s[j]) || s[j] == ' ' || s[j] == '\t')) ++j;
                std::size_t e = j;
                while (e < s.size() && (hex_value(s[e]) >= 0 || s[e] == ':')) ++e;
                if (e == j || (e < s.size() && !line_end(s[e])) || j == i) break;
                if (first == std::string_view::npos) first = j;
                end = e;
                i = e;
            }
            if (first != std::string_view::npos) cuts.add(first, end, "<secret>");
        }
}

// A PuTTY key file's private part: as many lines after "Private-Lines: N" as
// it says (as far as the text goes when cut off), and its "Private-MAC" or
// "Private-Hash". The public lines and the headers stay.
void find_key_files(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    constexpr std::string_view lines_header = "Private-Lines:";
    for (std::size_t h = s.find(lines_header); h != std::string_view::npos; h = s.find(lines_header, h + 1)) {
        std::size_t n = skip_spaces(s, h + lines_header.size()), count = 0;
        for (; n < s.size() && ascii_digit(s[n]) && count < 1000; ++n) count = count * 10 + (s[n] - '0');
        // A key has some dozens of lines at most; the header's line ends at its number.
        std::size_t body = n < s.size() && s[n] == '\r' ? n + 1 : n;
        if (count == 0 || count > 200 || body >= s.size() || s[body] != '\n') continue;
        std::size_t end = ++body;
        for (std::size_t k = 0; k < count && end < s.size(); ++k) {
            std::size_t nl = s.find('\n', end);
            end = nl == std::string_view::npos ? s.size() : nl + (k + 1 < count);
        }
        while (end > body && line_end(s[end - 1])) --end;
        cuts.add(body, end, "<secret>");
    }
    for (std::string_view header : {"Private-MAC:", "Private-Hash:"})
        for (std::size_t h = s.find(header); h != std::string_view::npos; h = s.find(header, h + 1)) {
            std::size_t v = skip_spaces(s, h + header.size()), e = v;
            while (e < s.size() && e - v < 128 && !line_end(s[e]) && s[e] != ' ') ++e;
            cuts.add(v, e, "<secret>");
        }
}

// Wi-Fi QR codes: "WIFI:S:Kim Home;T:WPA;P:hunter22;H:false;;". The password
// and an enterprise network's identities go, the network's name becomes
// "<ssid>". A value ends at a ";" that no backslash escapes.
void find_wifi_codes(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    each_ci(s, "wifi:", [&](std::size_t at) {
        if (!word_start(s, at)) return;
        for (std::size_t i = at + 5; i < s.size() && s[i] != ';';) {
            std::size_t colon = i;
            while (colon < s.size() && colon - i < 4 && ascii_alnum(s[colon])) ++colon;
            if (colon == i || colon >= s.size() || s[colon] != ':') return;
            std::string_view field = s.substr(i, colon - i);
            // A network's name or password is short: a longer value is no code's.
            std::size_t v = colon + 1, e = v;
            while (e < s.size() && s[e] != ';' && !line_end(s[e])) {
                if (e - v >= 160) return;
                e += s[e] == '\\' && e + 1 < s.size() ? 2 : 1;
            }
            e = std::min(e, s.size());
            if (v < e && s[v] != '<') {
                if (in_list(field, {"p", "i", "a"})) cuts.add(v, e, "<secret>");
                else if (equal_ci(field, "s")) cuts.add(v, e, "<ssid>");
            }
            if (e >= s.size() || s[e] != ';') return;
            i = e + 1;
        }
    });
}

// A password after its Chinese name: "密码：hunter22", "WiFi密码 Kim2024!",
// "口令=abc123", "密码是 hunter22", "验证码 492039". A word of Chinese after
// the name ("密码错误", "密码：已修改") is prose and stays.
void find_chinese_credentials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto value_after = [&](std::size_t v) {
        for (std::string_view is : {"是", "为"})
            if (s.substr(v, is.size()) == is) v += is.size();
        for (bool more = true; more && v < s.size();) {
            more = false;
            for (std::string_view gap : {" ", "\t", "\u3000", ":", "：", "="})
                if (s.substr(v, gap.size()) == gap) {
                    v += gap.size();
                    more = true;
                }
        }
        if (v >= s.size() || (high_byte(s[v]) && s.substr(v, 3) != "“" && s.substr(v, 3) != "「")) return;
        // Quoted: up to the closing quote.
        for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"\"", "\""}, {"'", "'"},
                                   {"“", "”"}, {"「", "」"}})
            if (s.substr(v, open.size()) == open) {
                // Up to its quote, its line's end, or as long as a password goes.
                std::size_t a = v + open.size(), e = a;
                while (e < s.size() && e - a < 256 && !line_end(s[e]) && s.substr(e, close.size()) != close)
                    ++e;
                if (e > a && s[a] != '<') cuts.add(a, e, "<secret>");
                return;
            }
        if (s[v] == '<' || (!ascii_alnum(s[v]) && std::string_view("!#$%&*+-./?@^_~").find(s[v]) == s.npos))
            return;
        std::size_t e = v;
        while (e < s.size() && !high_byte(s[e]) && value_char(s[e])) ++e;
        cuts.add(v, e, "<secret>");
    };
    for (std::string_view word : {"密码", "口令", "密钥", "验证码"})
        for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + word.size()))
            value_after(at + word.size());
}

// Long base64 runs of key material, encoded credentials or embedded data: at
// least 40 characters mixing upper and lower case (an eighth each at least)
// and digits. Hex digests and ids are all one case and stay.
void find_base64_runs(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size();) {
        if (!base64_char(s[i])) {
            ++i;
            continue;
        }
        std::size_t e = i;
        while (e < s.size() && base64_char(s[e])) ++e;
        std::size_t len = e - i;
        while (e < s.size() && s[e] == '=') ++e;
        if (len < 40) {
            i = e;
            continue;
        }
        std::size_t upper = 0, lower = 0, digits = 0;
        for (char c : s.substr(i, len)) {
            upper += ascii_upper(c);
            lower += ascii_lower(c);
            digits += ascii_digit(c);
        }
        if (upper * 8 >= len && lower * 8 >= len && digits >= 2) cuts.add(i, e, "<secret>");
        i = e;
    }
}

// Credentials given on a command line: "--password hunter9", "--api-key K"
// (every long option whose last word names a credential; "--token=X" is a
// name and a value like any other), the password of "-u user:password",
// cookies of "-b" and "--cookie", and "-p hunter9", as mysql and sshpass take
// a password. "-p" means other things to other programs, so it counts only
// after a command on its line, and not before what is clearly not a password:
// a port or port mapping ("ssh -p 2222", "docker run -p 8080:80"), a path
// ("mkdir -p /srv/x") or another option. A file name after cp's "-p" goes too:
// hiding a name costs less than showing a password.
void find_option_credentials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    // Whether the line holds a word before `seen`, kept as `i` moves on.
    std::size_t seen = 0;
    bool command = false;
    for (std::size_t i = s.find('-'); i != std::string_view::npos; i = s.find('-', i + 1)) {
        if (i > 0 && !(s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '"' || s[i - 1] == '\'' ||
                       s[i - 1] == '(' || s[i - 1] == '['))
            continue;
        std::size_t n = i + 1;
        if (n < s.size() && s[n] == '-') ++n;
        while (n < s.size() && (ascii_alnum(s[n]) || s[n] == '-' || s[n] == '_')) ++n;
        FlagKind kind = flag_kind(s.substr(i, n - i));
        if (kind == FlagKind::None) continue;
        bool long_option = s[i + 1] == '-';
        std::size_t v;
        if (n < s.size() && (s[n] == ' ' || s[n] == '\t')) {
            v = skip_spaces(s, n);
        } else if (n < s.size() && s[n] == '=' && long_option && kind != FlagKind::Secret) {
            v = n + 1;  // "--user=kim:hunter9"; "--token=X" is a name and a value
        } else if (long_option && s.substr(n, 2) == "\",") {
            // A logged argument list: ["--password","hunter9"].
            v = skip_spaces(s, n + 2);
            if (v >= s.size() || s[v] != '"') continue;
        } else {
            continue;
        }
        if (kind == FlagKind::ShortPassword) {
            // A command before it on its line.
            for (; seen < i; ++seen) {
                if (line_end(s[seen])) command = false;
                else if (std::string_view(" \t\"'([").find(s[seen]) == std::string_view::npos)
                    command = true;
            }
            if (!command) continue;
        }
        std::size_t e = option_value_end(s, v);
        cut_option_value(kind, s, scan.decoded, v, e, cuts);
        i = std::max(i + 1, e) - 1;
    }
    // MySQL's clients take the password joined to its option: -phunter9, -p"hunter 9".
    if (s.find("mysql") == std::string_view::npos && s.find("mariadb") == std::string_view::npos) return;
    for (std::size_t i = s.find("-p"); i != std::string_view::npos; i = s.find("-p", i + 2)) {
        std::size_t v = i + 2;
        if (v >= s.size() || s[v] == ' ' || s[v] == '\t' || s[v] == '-' || line_end(s[v]) ||
            (i > 0 && !(s[i - 1] == ' ' || s[i - 1] == '\t')) ||
            !word_on_line_before(s, i, {"mysql", "mariadb", "mysqldump", "mysqladmin", "mysqlimport", "mysqlshow"}))
            continue;
        std::size_t e = option_value_end(s, v);
        if (e > v) cut_option_value(FlagKind::Secret, s, scan.decoded, v, e, cuts);
    }
}

// Values of members and parameters whose name says they are secret:
// "password=x", "client_secret: x", "\"apiKey\":\"x\"", "X-Amz-Signature=x".
// Names that also mean other things (key, sig, session) hide only a value
// that reads as random; a count after pass or token stays.
void find_named_credentials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    // Names inside a value hidden already ("password=password=...") are
    // passed over, so a text of them costs one pass.
    std::size_t taken = 0;
    each_named_value(scan, credential_name, [&](const KeyBefore& key, std::size_t, std::size_t v, char quote) {
        if (v < taken) return;
        std::string_view name = s.substr(key.start, key.end - key.start);
        NameKind kind = name_kind(name);
        if (kind != NameKind::Secret && kind != NameKind::MaybeSecret) return;
        std::size_t e = v;
        if (quote) {
            while (e < s.size() && !line_end(s[e]) && s[e] != quote) ++e;
        } else {
            while (e < s.size() && value_char(s[e])) ++e;
        }
        while (e > v && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
        if (e == v) return;
        if (kind == NameKind::MaybeSecret && !looks_random(s.substr(v, e - v))) return;
        if (!key.quoted && !quote && count_after(last_words(name).last, s, v, e)) return;
        // "password: (none)", "auth=true": no secret is there.
        if (!quote && in_list(s.substr(v, e - v), {"none", "(none)", "null", "true", "false", "unset", "n/a"}))
            return;
        // A bare JSON value (a number, true, false) becomes another JSON value.
        cuts.add(v, e, key.quoted && !quote ? "null" : "<secret>");
        taken = e;
    });
}

// A password written after its word without a mark, as configuration files
// and tools print it: "password hunter6", "psk \"correct horse\"". A plain
// word after it ("password incorrect") is prose and stays; a quoted value or
// one with a digit or a sign goes.
void find_spaced_credentials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = lower_ascii(s[i]);
        if ((c != 'p' && c != 'w') || !word_start(s, i) || (i > 0 && (s[i - 1] == '-' || s[i - 1] == '_')))
            continue;
        std::size_t e = i;
        while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '_' || s[e] == '-')) ++e;
        std::string_view word = s.substr(i, e - i);
        if (!in_list(word, {"password", "passwd", "passphrase", "psk", "wpa_passphrase", "wpa_psk", "wpa-psk",
                            "wireless-key"}) ||
            e >= s.size() || (s[e] != ' ' && s[e] != '\t')) {
            i = e;
            continue;
        }
        auto [v, end] = next_word(s, skip_spaces(s, e));
        if (v >= end || v != skip_spaces(s, e) || s[v] == '<') continue;
        std::string_view value = s.substr(v, end - v);
        // Another name of a configuration ("key-mgmt wpa-psk wifi-sec.psk x"):
        // its own value follows it.
        if (std::size_t mark = value.find_last_of(".-_"); mark != std::string_view::npos &&
            in_list(value.substr(mark + 1), {"psk", "password", "passwd", "passphrase", "key"}))
            continue;
        bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'');
        if (quoted) {
            cuts.add(v + 1, end - 1, "<secret>");
        } else if (!std::all_of(value.begin(), value.end(), ascii_alpha) &&
                   std::none_of(value.begin(), value.end(), [](char x) { return x == ':' || x == '='; })) {
            cuts.add(v, end, "<secret>");
        }
        i = end - 1;
    }
}

// Headers whose whole value is a credential: Authorization and
// Proxy-Authorization after their scheme, every cookie of Cookie and
// Set-Cookie ("Cookie: theme=<secret>; session=<secret>").
void find_header_credentials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    // Headers named inside a value taken already ("Cookie: a=Cookie: a=...")
    // are passed over, so a text of them costs one pass.
    std::size_t taken = 0;
    each_named_value(scan, named("ne"), [&](const KeyBefore& key, std::size_t, std::size_t v, char quote) {
        if (v < taken) return;
        NameKind kind = name_kind(s.substr(key.start, key.end - key.start));
        if (kind == NameKind::Header) taken = cut_authorization(scan.s, scan.decoded, v, quote, cuts);
        else if (kind == NameKind::Cookie) taken = cut_cookies(scan.s, v, quote ? quote : '"', cuts);
    });
}

// A .netrc entry: "machine nas login kim password hunter6" (or "default
// login ..."), on one line or several: the login, the password and the
// account go. The entry's words alternate keyword and value; a word that is
// no keyword of it ends it.
void find_netrc_credentials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = lower_ascii(s[i]);
        bool machine = c == 'm' && at_ci(s, i, "machine ");
        if (!(machine || (c == 'd' && at_ci(s, i, "default "))) || !word_start(s, i)) continue;
        std::size_t at = i + 8;  // "machine " and "default " alike
        if (machine) at = next_word(s, at).second;  // the machine's name
        for (;;) {
            auto [a, b] = next_word(s, at);
            if (a >= b || !in_list(s.substr(a, b - a), {"login", "password", "account"})) break;
            auto [va, vb] = next_word(s, b);
            if (va >= vb) break;
            if (s[va] != '<') {
                bool quoted = (s[va] == '"' || s[va] == '\'') && vb - va >= 2;
                cuts.add(quoted ? va + 1 : va, quoted ? vb - 1 : vb, "<secret>");
            }
            at = vb;
        }
        i = std::max(i, at);
    }
}

// A JSON web key in a text that is not walked as JSON (a line cut short):
// after "kty", the values of its private members ("\"d\":\"…\"").
void find_jwk_members(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t kty = s.find("\"kty\""); kty != std::string_view::npos; kty = s.find("\"kty\"", kty + 5)) {
        if (!jwk_key_type(s, kty + 5)) continue;
        // The key's object: from its "{" to its "}", within a key's length.
        std::size_t from = kty > 8192 ? kty - 8192 : 0;
        std::size_t open = s.substr(from, kty - from).rfind('{');
        if (open == std::string_view::npos) continue;
        open += from;
        std::string_view ahead = s.substr(kty, 16384);
        std::size_t close = kty + std::min(ahead.find('}'), ahead.size());
        for (std::size_t q = s.find('"', open); q != std::string_view::npos && q < close; q = s.find('"', q + 1)) {
            std::size_t name_end = s.find('"', q + 1);
            if (name_end == std::string_view::npos || name_end >= close) break;
            std::size_t colon = skip_spaces(s, name_end + 1);
            if (colon >= close || s[colon] != ':') {
                q = name_end;
                continue;
            }
            std::size_t v = skip_spaces(s, colon + 1);
            if (v >= close || s[v] != '"') {
                q = name_end;
                continue;
            }
            std::size_t v_end = v + 1;
            while (v_end < close && s[v_end] != '"' && !line_end(s[v_end])) ++v_end;
            if (jwk_private_member(s.substr(q + 1, name_end - q - 1)) && v_end > v + 1 && s[v + 1] != '<')
                cuts.add(v + 1, v_end, "<secret>");
            q = v_end;
        }
    }
}

// ---- XML ----

namespace {

// A tag at `i` ("<string name=\"SSID\">", "</key>", "<item value=\"x\" />"):
// its name, the values of its "name" and "value" attributes, and where it ends.
struct XmlTag {
    std::string_view name;
    bool closing = false, self_closing = false;
    std::string_view attr_name;
    std::size_t value_a = 0, value_b = 0;  // the "value" attribute's text, when there is one
    std::size_t end = 0;
};
bool xml_name_char(char c) { return ascii_alnum(c) || c == '_' || c == '-' || c == ':' || c == '.'; }
std::optional<XmlTag> xml_tag_at(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '<') return std::nullopt;
    XmlTag t;
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '/') {
        t.closing = true;
        ++j;
    }
    std::size_t n = j;
    while (j < s.size() && j - n < 64 && xml_name_char(s[j])) ++j;
    if (j == n || !ascii_alpha(s[n])) return std::nullopt;
    t.name = s.substr(n, j - n);
    while (j < s.size() && j - i < 512) {
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || line_end(s[j]))) ++j;
        if (j >= s.size()) return std::nullopt;
        if (s[j] == '>') {
            t.end = j + 1;
            return t;
        }
        if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>') {
            t.self_closing = true;
            t.end = j + 2;
            return t;
        }
        std::size_t a = j;
        while (j < s.size() && xml_name_char(s[j])) ++j;
        if (j == a || j + 1 >= s.size() || s[j] != '=' || (s[j + 1] != '"' && s[j + 1] != '\'')) return std::nullopt;
        std::string_view attr = s.substr(a, j - a);
        char quote = s[j + 1];
        std::size_t v = j + 2, e = v;
        while (e < s.size() && s[e] != quote && !line_end(s[e]) && e - v < 256) ++e;
        if (e >= s.size() || s[e] != quote) return std::nullopt;
        if (attr == "name") t.attr_name = s.substr(v, e - v);
        else if (attr == "value") t.value_a = v, t.value_b = e;
        j = e + 1;
    }
    return std::nullopt;
}
// The text of an element from `from` up to its closing tag "</name>": its
// end, or npos when another tag stands first.
std::size_t xml_text_end(std::string_view s, std::size_t from, std::string_view name) {
    std::size_t lt = s.find('<', from);
    if (lt == std::string_view::npos || s.substr(lt, 2) != "</" || s.substr(lt + 2, name.size()) != name ||
        lt + 2 + name.size() >= s.size() || s[lt + 2 + name.size()] != '>')
        return std::string_view::npos;
    return lt;
}
std::size_t skip_blank(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || line_end(s[i]))) ++i;
    return i;
}

}  // namespace

// Values in XML whose element or name says what they are, as Android keeps
// its Wi-Fi networks (WifiConfigStore.xml), property lists and Windows'
// network profiles write them: <string name="PreSharedKey">&quot;…&quot;
// </string>, <string-array name="WEPKeys"><item value="…" />, <key>Password
// </key><string>…</string>, <keyMaterial>…</keyMaterial>, <SSID><name>…
// </name></SSID>, and a profile's own <name>.
void find_xml_values(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto text_of = [&](const XmlTag& t) -> std::pair<std::size_t, std::size_t> {
        std::size_t e = t.self_closing ? std::string_view::npos : xml_text_end(s, t.end, t.name);
        return {t.end, e};
    };
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
        auto t = xml_tag_at(s, i);
        if (!t || t->closing) continue;
        if (!t->attr_name.empty()) {
            // A flag's or a count's value names no network and holds no secret.
            bool scalar = in_list(t->name, {"boolean", "int", "long", "float", "double", "integer"});
            if (t->value_b > t->value_a && !scalar)
                cut_named_value(t->attr_name, s, t->value_a, t->value_b, cuts);
            if (t->self_closing) continue;
            if (auto [a, e] = text_of(*t); e != std::string_view::npos) {
                cut_named_value(t->attr_name, s, a, e, cuts);
                continue;
            }
            // A list's items: <item value="…" />, <item>…</item>.
            std::size_t j = skip_blank(s, t->end);
            for (auto item = xml_tag_at(s, j); item && !item->closing; item = xml_tag_at(s, j)) {
                if (item->value_b > item->value_a) cut_named_value(t->attr_name, s, item->value_a, item->value_b, cuts);
                if (auto [a, e] = text_of(*item); e != std::string_view::npos) {
                    cut_named_value(t->attr_name, s, a, e, cuts);
                    j = skip_blank(s, e + item->name.size() + 3);
                } else {
                    j = skip_blank(s, item->end);
                }
            }
            continue;
        }
        if (t->self_closing) continue;
        auto [a, e] = text_of(*t);
        // Most tags here are placeholders of earlier rules ("<root:1>", "<path>").
        if (e == std::string_view::npos && !in_list(t->name, {"ssid", "wlanprofile"})) continue;
        if (t->name == "key" && e != std::string_view::npos) {
            // A property list's name, and the value after it.
            std::size_t j = skip_blank(s, e + 6);
            auto value = xml_tag_at(s, j);
            if (value && !value->closing && in_list(value->name, {"string", "data", "integer", "real"}))
                if (auto [va, ve] = text_of(*value); ve != std::string_view::npos)
                    cut_named_value(s.substr(a, e - a), s, va, ve, cuts);
            continue;
        }
        if (equal_ci(t->name, "wlanprofile")) {
            // A Windows profile is named after its network.
            auto name = xml_tag_at(s, skip_blank(s, t->end));
            if (name && name->name == "name")
                if (auto [na, ne] = text_of(*name); ne != std::string_view::npos && ne > na) cuts.add(na, ne, "<ssid>");
            continue;
        }
        NameKind kind = name_kind(t->name);
        if (e != std::string_view::npos) {
            cut_named_value(t->name, s, a, e, cuts);
        } else if (kind == NameKind::WifiName) {
            // <SSID><hex>…</hex><name>…</name></SSID>: every text inside.
            for (std::size_t j = skip_blank(s, t->end);;) {
                auto inner = xml_tag_at(s, j);
                if (!inner || inner->closing) break;
                auto [ia, ie] = text_of(*inner);
                if (ie == std::string_view::npos) break;
                if (ie > ia) cuts.add(ia, ie, "<ssid>");
                j = skip_blank(s, ie + inner->name.size() + 3);
            }
        }
    }
}

// ---- Wi-Fi on command lines and in configuration files ----

namespace {

// The argument at `i` on its line, past spaces: inside its quotes when
// quoted. Empty where the line ends or an option or placeholder stands.
std::pair<std::size_t, std::size_t> line_argument(std::string_view s, std::size_t i) {
    i = skip_spaces(s, i);
    if (i >= s.size() || line_end(s[i]) || s[i] == '-' || s[i] == '<' || s[i] == '|' || s[i] == '>' || s[i] == ';')
        return {i, i};
    if (s[i] == '"' || s[i] == '\'') {
        std::size_t e = i + 1;
        while (e < s.size() && s[e] != s[i] && !line_end(s[e])) ++e;
        return e < s.size() && s[e] == s[i] ? std::pair{i + 1, e} : std::pair{i, i};
    }
    std::size_t e = i;
    while (e < s.size() && s[e] != ' ' && s[e] != '\t' && !line_end(s[e]) && s[e] != ';' && s[e] != '"') ++e;
    return {i, e};
}
// Where the argument at `i` ends, its closing quote included.
std::size_t argument_end(std::string_view s, std::pair<std::size_t, std::size_t> arg) {
    return arg.second < s.size() && (s[arg.second] == '"' || s[arg.second] == '\'') ? arg.second + 1 : arg.second;
}
// The start of the line of `i`, within a configuration line's reach.
std::size_t line_start(std::string_view s, std::size_t i) {
    std::size_t from = i;
    while (i > 0 && from - i < 1024 && !line_end(s[i - 1])) --i;
    return i;
}
// Whether one of `words` stands as a word on the line before `i`, within a
// command line's reach.
bool word_on_line_before(std::string_view s, std::size_t i, std::initializer_list<std::string_view> words) {
    std::size_t a = i;
    while (a > 0 && i - a < 256 && !line_end(s[a - 1])) --a;
    std::string_view line = s.substr(a, i - a);
    for (std::string_view w : words) {
        bool found = false;
        each_ci(line, w, [&](std::size_t at) {
            std::size_t e = at + w.size();
            found = found || (word_start(line, at) && (e >= line.size() || !ascii_alnum(line[e])));
        });
        if (found) return true;
    }
    return false;
}

}  // namespace

// Wi-Fi networks and their passwords as tools take and write them:
// "wpa_passphrase KimHome hunter22", "nmcli device wifi connect \"Kim Home\"",
// "nmcli connection add … ssid KimHome", "iwctl station wlan0 connect
// KimHome", "networksetup -setairportnetwork en0 KimHome hunter22",
// ifupdown's "wpa-ssid KimHome", netplan's access points (their names are the
// keys under "access-points:"), and ConnMan's services, named after the
// network's name in hex ("[service_wifi_…_4b696d486f6d65_managed_psk]", "Name=").
void find_wifi_commands(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto ssid_at = [&](std::size_t i) {
        auto arg = line_argument(s, i);
        if (arg.second > arg.first) cuts.add(arg.first, arg.second, "<ssid>");
        return arg;
    };
    auto secret_at = [&](std::size_t i) {
        auto arg = line_argument(s, i);
        if (arg.second > arg.first) cuts.add(arg.first, arg.second, "<secret>");
    };
    auto command = [&](std::string_view word, auto&& then) {
        each_ci(s, word, [&](std::size_t at) {
            std::size_t e = at + word.size();
            if (!word_start(s, at) || (at > 0 && (s[at - 1] == '_' || s[at - 1] == '-' || s[at - 1] == '.')) ||
                e >= s.size() || (s[e] != ' ' && s[e] != '\t'))
                return;
            then(at, e);
        });
    };
    // Each group of rules looks only where a word it needs stands at all.
    auto has = [&](std::string_view part) { return find_text(s, part) != std::string_view::npos; };
    const bool nmcli = has("nmcli"), ssid = has("SSID") || has("ssid");
    // Windows' "netsh wlan show profile … key=clear": "SSID name : \"KimNet\"",
    // "Key Content : hunter22".
    for (const auto& named : {std::pair<std::string_view, std::string_view>{"key content", "<secret>"},
                              {"ssid name", "<ssid>"}}) {
        std::string_view name = named.first, with = named.second;
        if (has(name == "ssid name" ? "name" : "ontent")) each_ci(s, name, [&](std::size_t at) {
            std::size_t v = skip_spaces(s, at + name.size());
            if (!word_start(s, at) || v >= s.size() || s[v] != ':') return;
            v = skip_spaces(s, v + 1);
            std::size_t e = v;
            while (e < s.size() && !line_end(s[e])) ++e;
            while (e > v && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
            if (e - v >= 2 && s[v] == '"' && s[e - 1] == '"') ++v, --e;
            if (e > v && s[v] != '<') cuts.add(v, e, with);
        });
    }
    if (has("passphrase"))
        command("wpa_passphrase", [&](std::size_t, std::size_t e) { secret_at(argument_end(s, ssid_at(e))); });
    // Windows names an exported profile after its network: "Wi-Fi-KimNet.xml".
    if (has(".xml")) each_ci(s, "wi-fi-", [&](std::size_t at) {
        std::size_t a = at + 6, e = a;
        while (e < s.size() && s[e] != '.' && s[e] != '"' && s[e] != '\'' && s[e] != '/' && !line_end(s[e]) &&
               e - a < 64)
            ++e;
        if (e > a && at_ci(s, e, ".xml") && s[a] != '<') cuts.add(a, e, "<ssid>");
    });
    if (has("onnect")) command("connect", [&](std::size_t at, std::size_t e) {
        if (word_on_line_before(s, at, {"wifi", "station", "iwctl", "wlan", "iw", "wpa_cli"})) ssid_at(e);
    });
    // NetworkManager names a network's connection after it: "nmcli connection
    // up KimNet", "nmcli con show KimNet".
    for (std::string_view verb : {"show", "up", "down", "modify", "delete", "edit", "reload"})
        if (nmcli) command(verb, [&](std::size_t at, std::size_t e) {
            std::size_t k = at;
            while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
            bool after_connection = (k >= 10 && at_ci(s, k - 10, "connection")) || (k >= 3 && at_ci(s, k - 3, "con"));
            if (!after_connection || !word_on_line_before(s, at, {"nmcli"})) return;
            std::size_t v = skip_spaces(s, e);
            if (at_ci(s, v, "id ") || at_ci(s, v, "uuid ")) return;
            ssid_at(e);
        });
    // "Connected to KimNet (5 GHz, -52 dBm)": a network's name, by its band.
    if (has("GHz")) each_ci(s, "connected to ", [&](std::size_t at) {
        auto arg = line_argument(s, at + 13);
        std::size_t paren = skip_spaces(s, argument_end(s, arg));
        std::string_view rest = s.substr(paren, 24);
        if (arg.second > arg.first && rest.starts_with("(") && rest.find("GHz") != std::string_view::npos)
            cuts.add(arg.first, arg.second, "<ssid>");
    });
    if (ssid && (nmcli || has("iw"))) command("ssid", [&](std::size_t at, std::size_t e) {
        if (word_on_line_before(s, at, {"nmcli", "iw", "iwconfig"})) ssid_at(e);
    });
    for (std::string_view word : {"wpa-ssid", "wireless-essid", "essid"})
        if (ssid) command(word, [&](std::size_t, std::size_t e) {
            std::size_t v = skip_spaces(s, e), end = v;
            while (end < s.size() && !line_end(s[end])) ++end;
            while (end > v && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
            if (v < end && s[v] != '"' && s[v] != '<') cuts.add(v, end, "<ssid>");
        });
    if (has("airport")) command("-setairportnetwork", [&](std::size_t, std::size_t e) {
        auto device = line_argument(s, e);
        if (device.second == device.first) return;
        secret_at(argument_end(s, ssid_at(argument_end(s, device))));
    });
    // netplan: the keys one level under "access-points:".
    for (std::size_t ap = find_text(s, "access-points:"); ap != std::string_view::npos;
         ap = find_text(s, "access-points:", ap + 14)) {
        std::size_t indent = ap - line_start(s, ap), level = std::string_view::npos;
        std::size_t line = s.find('\n', ap);
        // A configuration lists a few networks, each in a few lines.
        for (int lines = 0; lines < 512 && line != std::string_view::npos && line + 1 < s.size(); ++lines) {
            std::size_t a = line + 1, k = skip_spaces(s, a);
            line = s.find('\n', a);
            if (k >= s.size() || line_end(s[k]) || s[k] == '#') continue;
            std::size_t depth = k - a;
            if (depth <= indent) break;
            if (level == std::string_view::npos) level = depth;
            if (depth != level) continue;
            // "KimHome:" or "\"Kim Home\":".
            std::size_t e = std::min(line, s.size());
            std::size_t colon = s.substr(k, e - k).rfind(':');
            if (colon == std::string_view::npos) continue;
            std::size_t b = k + colon;
            std::size_t from = k;
            if (s[from] == '"' || s[from] == '\'') ++from;
            if (b > from && (s[b - 1] == '"' || s[b - 1] == '\'')) --b;
            if (b > from) cuts.add(from, b, "<ssid>");
        }
    }
    // ConnMan: "[service_wifi_<mac>_<name in hex>_managed_psk]", and the
    // service's "Name=" after it.
    for (std::size_t at = find_text(s, "service_wifi_"); at != std::string_view::npos;
         at = find_text(s, "service_wifi_", at + 13)) {
        std::size_t mac = at + 13, mac_end = mac;
        while (mac_end < s.size() && hex_value(s[mac_end]) >= 0) ++mac_end;
        if (mac_end >= s.size() || s[mac_end] != '_') continue;
        std::size_t hex = mac_end + 1, hex_end = hex;
        while (hex_end < s.size() && hex_value(s[hex_end]) >= 0) ++hex_end;
        if (hex_end == hex || hex_end >= s.size() || s[hex_end] != '_') continue;
        cuts.add(hex, hex_end, "<ssid>");
        std::string_view section = s.substr(hex_end, 4096);
        std::size_t section_end = hex_end + std::min(section.find("\n["), section.size());
        for (std::size_t n = s.find("\nName=", hex_end); n < section_end; n = s.find("\nName=", n + 6)) {
            std::size_t v = n + 6, e = v;
            while (e < s.size() && !line_end(s[e])) ++e;
            if (e > v && s[v] != '<') cuts.add(v, e, "<ssid>");
        }
    }
}

}  // namespace tavrin::report::redaction
