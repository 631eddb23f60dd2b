// Personal data that is not a path, a position or a credential: e-mail
// addresses (also escaped or spelled out), serial numbers of cameras and
// lenses, names of Wi-Fi networks, and the servers, shares, users and devices
// that the desktop's mount names carry.

#include <algorithm>
#include <span>
#include <tuple>

#include "lib/unicode.hpp"
#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

bool email_local_char(char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '\'';
}

// A character of another script that may stand in an address (a letter, a
// digit, a full-width letter), not a space or punctuation ("，", "；", "。", "＠").
bool foreign_letter(char32_t cp) {
    return !(is_unicode_white_space(cp) || cp < 0xC0 || cp == 0xD7 || cp == 0xF7 ||
             (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
             (cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) ||
             (cp >= 0xFF5B && cp <= 0xFF65) || cp == 0xFFFD);
}

// The start of the character of another script that ends at `i`, when it
// may stand in an address; else `i`.
std::size_t foreign_letter_before(std::string_view s, std::size_t i) {
    if (i == 0 || !high_byte(s[i - 1])) return i;
    std::size_t a = i - 1;
    while (a > 0 && i - a < 4 && (static_cast<unsigned char>(s[a]) & 0xC0) == 0x80) --a;
    std::size_t j = a;
    char32_t cp = next_code_point(s, j);
    return j == i && foreign_letter(cp) ? a : i;
}

// Whether a Chinese character (U+4E00 to U+9FFF) starts at `i`.
bool chinese_character_at(std::string_view s, std::size_t i) {
    std::size_t j = i;
    char32_t c = next_code_point(s, j);
    return c >= 0x4E00 && c <= 0x9FFF;
}

// Where a domain at `i` ends: letters, digits, "-" and "." and the letters of
// other scripts, not their spaces and punctuation.
std::size_t domain_end(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        char c = s[i];
        if (ascii_alnum(c) || c == '.' || c == '-') {
            ++i;
            continue;
        }
        if (!high_byte(c)) break;
        std::size_t j = i;
        if (!foreign_letter(next_code_point(s, j))) break;
        i = j;
    }
    return i;
}

// Where the local part of an address whose "@" stands at `at` starts, not
// before `floor`: ASCII's letters and marks, and the letters of other
// scripts ("müller@", "李雷@", "пользователь@").
std::size_t local_part_start(std::string_view s, std::size_t at, std::size_t floor) {
    std::size_t l = at;
    // Chinese, Japanese or Korean, and other letters, meet where an address
    // written in the one starts after words in the other ("写信给kim@").
    std::optional<bool> cjk;
    while (l > floor) {
        bool here;
        std::size_t next;
        if (email_local_char(s[l - 1])) {
            here = false;
            next = l - 1;
        } else if (std::size_t f = foreign_letter_before(s, l); f < l && f >= floor) {
            std::size_t j = f;
            char32_t c = next_code_point(s, j);
            here = (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
                   (c >= 0xF900 && c <= 0xFAFF);
            next = f;
        } else {
            break;
        }
        if (cjk && *cjk != here) break;
        cjk = here;
        l = next;
    }
    return l;
}

// A domain of two labels or more whose last is letters (or an international
// name: non-ASCII, or "xn--").
bool email_domain(std::string_view domain) {
    std::size_t dot = domain.rfind('.');
    if (domain.empty() || dot == std::string_view::npos || dot == 0) return false;
    if (!(ascii_alnum(domain.front()) || high_byte(domain.front()))) return false;
    std::string_view tld = domain.substr(dot + 1);
    if (tld.size() < 2) return false;
    if (at_ci(tld, 0, "xn--")) return true;
    // A file's name with a scale ("logo@2x.png") is no address.
    if (in_list(tld, {"png", "jpg", "jpeg", "gif", "svg", "webp", "heic", "heif", "avif", "tif", "tiff", "bmp", "ico",
                      "js", "mjs", "cjs", "css", "json", "html", "htm", "txt", "log", "xml", "pdf", "mp4", "mov",
                      "mkv", "avi", "webm", "dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "wasm", "map",
                      "woff", "woff2", "ttf", "otf"}))
        return false;
    return std::all_of(tld.begin(), tld.end(), [](char c) { return ascii_alpha(c) || high_byte(c); });
}

// "[at]", "(at)", "{at}" (any case, spaces around it allowed) at `i`: its end, or `i`.
std::size_t spelled_mark_end(std::string_view s, std::size_t i, std::string_view word) {
    if (i >= s.size()) return i;
    char close = s[i] == '[' ? ']' : s[i] == '(' ? ')' : s[i] == '{' ? '}' : 0;
    if (!close) return i;
    std::size_t j = skip_spaces(s, i + 1);
    if (!at_ci(s, j, word)) return i;
    j = skip_spaces(s, j + word.size());
    return j < s.size() && s[j] == close ? j + 1 : i;
}

// An at sign or a dot of an address written otherwise at `i`: full-width
// ("＠", "．"), as HTML entities ("&#64;", "&#x40;", "&commat;", "&#46;",
// "&period;") or quoted-printable ("=40", "=2E"); its length, or 0.
std::size_t encoded_mark(std::string_view s, std::size_t i, bool at) {
    if (i >= s.size()) return 0;
    if (s[i] == '\xEF') return s.substr(i, 3) == (at ? "＠" : "．") ? 3 : 0;
    // Quoted-printable, as mail and its headers encode them: "=40", "=2E".
    if (s[i] == '=') return at_ci(s, i, at ? "=40" : "=2e") ? 3 : 0;
    if (s[i] != '&') return 0;
    static constexpr std::string_view at_forms[] = {"&#64;", "&#064;", "&#x40;", "&commat;"};
    static constexpr std::string_view dot_forms[] = {"&#46;", "&#046;", "&#x2e;", "&period;"};
    for (std::string_view form : at ? std::span(at_forms) : std::span(dot_forms))
        if (at_ci(s, i, form)) return form.size();
    return 0;
}
// The same, ending at `i`: its length, or 0.
std::size_t encoded_dot_before(std::string_view s, std::size_t i) {
    for (std::size_t n : {3, 5, 6, 8})
        if (i >= n && encoded_mark(s, i - n, false) == n) return n;
    return 0;
}

// A top-level domain of a country (two letters) or one of the common others.
bool common_top_level(std::string_view tld) {
    if (tld.size() == 2 && ascii_alpha(tld[0]) && ascii_alpha(tld[1])) return true;
    return in_list(tld, {"com", "net", "org", "edu", "gov", "mil", "int", "info", "biz", "name", "pro", "mobi",
                         "app", "dev", "io", "ai", "cloud", "online", "site", "xyz", "top", "shop", "email", "mail",
                         "me", "tech", "store", "blog", "space", "live", "work", "club", "one", "asia"});
}

// How the dots of a domain may be written besides ".": in brackets ("[dot]",
// "(dot)"), as a word (" dot "), or full-width or as an HTML entity.
enum class Dots { Bracketed, Words, Encoded };

// Labels from `j` joined by dots: where they end, how many, the last, and
// whether a dot was written otherwise than ".".
struct SpelledDomain {
    std::size_t end = 0;
    int labels = 0;
    std::string_view last;
    bool spelled = false;
    // Two labels at least, the last of letters.
    bool whole() const {
        return labels >= 2 && last.size() >= 2 &&
               std::all_of(last.begin(), last.end(), [](char c) { return ascii_alpha(c) || high_byte(c); });
    }
};
SpelledDomain spelled_domain(std::string_view s, std::size_t j, Dots dots) {
    SpelledDomain d;
    d.end = j;
    while (true) {
        std::size_t e = j;
        while (e < s.size()) {
            if (ascii_alnum(s[e]) || s[e] == '-') {
                ++e;
                continue;
            }
            std::size_t k = e;
            if (dots != Dots::Encoded || !high_byte(s[e]) || !foreign_letter(next_code_point(s, k)) ||
                encoded_mark(s, e, false))
                break;
            e = k;
        }
        if (e == j) break;
        ++d.labels;
        d.last = s.substr(j, e - j);
        d.end = e;
        std::size_t next = 0;  // where the next label starts
        if (e < s.size() && s[e] == '.') {
            next = e + 1;
        } else if (dots == Dots::Bracketed) {
            std::size_t k = skip_spaces(s, e);
            if (std::size_t dot = spelled_mark_end(s, k, "dot"); dot > k) next = skip_spaces(s, dot);
        } else if (dots == Dots::Words) {
            if (at_ci(s, e, " dot ")) next = e + 5;
        } else if (std::size_t n = encoded_mark(s, e, false)) {
            next = e + n;
        }
        if (!next || next >= s.size() || !(ascii_alnum(s[next]) || (dots == Dots::Encoded && high_byte(s[next]))))
            break;
        d.spelled = d.spelled || s[e] != '.';
        j = next;
    }
    return d;
}

// The name before the separator at `sep`, taken over up to two more words
// before it that spaces part ("Lens Serial Number", as tools print names).
std::optional<KeyBefore> spaced_key_before(std::string_view s, std::size_t sep, std::string_view last_letters) {
    auto key = key_before(s, sep, last_letters);
    if (!key || key->quoted) return key;
    for (int words = 0; words < 2; ++words) {
        std::size_t k = key->start;
        if (k < 2 || s[k - 1] != ' ' || !ascii_alpha(s[k - 2])) break;
        std::size_t w = k - 1;
        while (w > 0 && ascii_alpha(s[w - 1])) --w;
        if (w > 0 && !(s[w - 1] == ' ' || s[w - 1] == '\t' || line_end(s[w - 1]) || s[w - 1] == '"' ||
                       s[w - 1] == ',' || s[w - 1] == '('))
            break;
        key->start = w;
    }
    return key;
}

// A value that says there is none: "(none)", "unknown", "n/a", "-".
bool no_value(std::string_view v) {
    if (v.size() >= 2 && v.front() == '(') v = v.substr(1, v.back() == ')' ? v.size() - 2 : v.size() - 1);
    return v == "-" || v == "0" ||
           in_list(v, {"none", "unknown", "n/a", "na", "null", "nil", "empty", "absent", "unset", "not set",
                       "not available", "unavailable", "redacted", "hidden"});
}

}  // namespace

void cut_named_value(std::string_view name, std::string_view s, std::size_t a, std::size_t b, Cuts& cuts) {
    if (b <= a || s[a] == '<') return;
    NameKind kind = name_kind(name);
    std::string_view value = s.substr(a, b - a);
    switch (kind) {
        case NameKind::Serial: case NameKind::WifiName: case NameKind::Secret:
            cuts.add(a, b, name_placeholder(kind));
            break;
        case NameKind::MaybeSecret:
            if (looks_random(value)) cuts.add(a, b, "<secret>");
            break;
        case NameKind::Phone: case NameKind::IdCard:
            if (std::any_of(value.begin(), value.end(), ascii_digit)) cuts.add(a, b, name_placeholder(kind));
            break;
        default:
            break;
    }
}

void cut_named(const Scan& scan, Cuts& cuts, NameKind wanted, std::string_view last_letters,
               bool rest_of_line) {
    std::string_view s = scan.s;
    auto key_of = [&](std::string_view text, std::size_t sep) {
        return spaced_key_before(text, sep, last_letters);
    };
    std::size_t taken = 0;  // the end of the last value hidden: names inside it are passed over
    each_named_value(scan, key_of, [&](const KeyBefore& key, std::size_t sep, std::size_t v, char quote) {
        if (v < taken) return;
        // The words of a spaced name, run together as one name reads.
        std::string name;
        for (char c : s.substr(key.start, key.end - key.start)) name += c == ' ' ? '_' : c;
        if (name_kind(name) != wanted) return;
        std::size_t e = v;
        if (quote) {
            while (e < s.size() && !line_end(s[e]) && s[e] != quote) ++e;
        } else if (rest_of_line && s[sep] == ':') {
            while (e < s.size() && !line_end(s[e]) && s[e] != '"') ++e;
        } else {
            while (e < s.size() && value_char(s[e])) ++e;
        }
        while (e > v && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
        if (e > v && !no_value(s.substr(v, e - v))) {
            cuts.add(v, e, key.quoted && !quote ? "null" : name_placeholder(wanted));
            taken = e;
        }
    });
}

void find_emails(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        if (cuts.taken(at, at + 1)) continue;
        std::size_t l = local_part_start(s, at, cuts.free_from(at));
        while (l < at && s[l] == '.') ++l;
        std::size_t r = domain_end(s, at + 1);
        // Text that runs on after a Latin ending ("example.com发送成功") is not
        // the domain's.
        if (std::size_t dot = s.substr(at + 1, r - at - 1).rfind('.'); dot != std::string_view::npos) {
            std::size_t tld = at + 1 + dot + 1;
            if (tld < r && !high_byte(s[tld]))
                for (std::size_t k = tld; k < r; ++k)
                    if (high_byte(s[k])) {
                        r = k;
                        break;
                    }
        }
        while (r > at + 1 && (s[r - 1] == '.' || s[r - 1] == '-')) --r;
        if (l == at || !email_domain(s.substr(at + 1, r - at - 1))) continue;
        cuts.add(l, r, "<email>");
    }
}

// Addresses spelled out against harvesters: "kim.lee [at] example [dot] com",
// "erin (at) example (dot) com", "kim{at}example.com".
void find_spelled_emails(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '[' && s[i] != '(' && s[i] != '{') continue;
        std::size_t mark_end = spelled_mark_end(s, i, "at");
        if (mark_end == i) continue;
        std::size_t l = i;
        while (l > 0 && (s[l - 1] == ' ' || s[l - 1] == '\t')) --l;
        std::size_t local_end = l;
        while (l > 0 && email_local_char(s[l - 1])) --l;
        if (l == local_end) continue;
        SpelledDomain domain = spelled_domain(s, skip_spaces(s, mark_end), Dots::Bracketed);
        if (!domain.whole()) continue;
        cuts.add(l, domain.end, "<email>");
        i = domain.end;
    }
}

// Addresses written out in words, without brackets: "kim dot lee at example
// dot com", "kim AT example DOT com". A dot written as a word tells it from a
// sentence ("look at example.com" stays).
void find_worded_emails(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t sp = s.find(' '); sp != std::string_view::npos; sp = s.find(' ', sp + 1)) {
        if (!at_ci(s, sp + 1, "at ")) continue;
        std::size_t l = sp;
        bool spelled = false;
        // The local part's words, joined by " dot ".
        while (true) {
            std::size_t word_end = l;
            while (l > 0 && email_local_char(s[l - 1])) --l;
            if (l == word_end || l < 6 || !at_ci(s, l - 5, " dot ") || !email_local_char(s[l - 6])) break;
            l -= 5;
            spelled = true;
        }
        if (l == sp || !word_start(s, l) || s[l] == '.') continue;
        SpelledDomain domain = spelled_domain(s, sp + 4, Dots::Words);
        if (!domain.whole() || !(spelled || domain.spelled)) continue;
        cuts.add(l, domain.end, "<email>");
        sp = domain.end - 1;
    }
}

// Addresses whose at sign is full-width or an HTML entity, the dots perhaps
// too: "kim.lee＠example.com", "kim&#64;example&#46;com", "kim&commat;example.com".
void find_encoded_emails(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto each = [&](std::size_t at, std::size_t at_length) {
        if (cuts.taken(at, at + at_length)) return;
        std::size_t floor = cuts.free_from(at), l = at;
        while (l > floor) {
            if (std::size_t n = encoded_dot_before(s, l); n && l - n > floor) l -= n;
            else if (email_local_char(s[l - 1])) --l;
            else if (std::size_t f = foreign_letter_before(s, l); f < l && f >= floor) l = f;
            else break;
        }
        while (l < at && s[l] == '.') ++l;
        if (l == at) return;
        SpelledDomain domain = spelled_domain(s, at + at_length, Dots::Encoded);
        // Quoted-printable's "=40" stands in parameters too ("size=40mm.lens"):
        // there the domain must end as one does.
        if (domain.whole() && (s[at] != '=' || common_top_level(domain.last)))
            cuts.add(l, domain.end, "<email>");
    };
    std::vector<std::pair<std::size_t, std::size_t>> ats;
    for (std::size_t i = s.find("＠"); i != std::string_view::npos; i = s.find("＠", i + 3))
        ats.emplace_back(i, 3);
    for (std::size_t i = s.find('&'); i != std::string_view::npos; i = s.find('&', i + 1))
        if (std::size_t n = encoded_mark(s, i, true)) ats.emplace_back(i, n);
    for (std::size_t i = s.find('='); i != std::string_view::npos; i = s.find('=', i + 1))
        if (std::size_t n = encoded_mark(s, i, true)) ats.emplace_back(i, n);
    std::sort(ats.begin(), ats.end());
    for (auto [at, length] : ats) each(at, length);
}

// Serial numbers of cameras, lenses and other devices, which follow one
// person's photos everywhere: "SerialNumber=…", "LensSerialNumber: …",
// "Serial Number : …" (as exiftool prints it), "\"BodySerialNumber\":\"…\"".
// Also a serial number's name and its value parted only by spaces, as exiv2
// prints them ("Exif.Photo.BodySerialNumber  Ascii  11  2041501234"): a value
// with a digit after a name that says "number".
void find_serial_numbers(const Scan& scan, Cuts& cuts) {
    cut_named(scan, cuts, NameKind::Serial, "lromdiv", false);
    // udev's "ID_SERIAL_SHORT=…", whose last word is no serial's.
    std::string_view text = scan.s;
    each_ci(text, "serial_short=", [&](std::size_t at) {
        std::size_t v = at + 13, e = v;
        while (e < text.size() && value_char(text[e])) ++e;
        if (e > v && text[v] != '<') cuts.add(v, e, "<serial>");
    });
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_alpha(s[i]) || !word_start(s, i) || (i > 0 && s[i - 1] == '.')) continue;
        std::size_t e = i;
        while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '_' || s[e] == '.')) ++e;
        std::string_view name = s.substr(i, e - i);
        // The names looked for end in one of these letters ("SerialNumber",
        // "serial_no", "UDID", "IMEI", "iSerial"): most words are passed by it.
        std::size_t tail = e;
        while (s[tail - 1] == '_' || s[tail - 1] == '.') --tail;
        const char last = lower_ascii(s[tail - 1]);
        if (last != 'r' && last != 'o' && last != 'd' && last != 'i' && last != 'l') {
            i = e;
            continue;
        }
        LastWords w = last_words(name);
        bool numbered = equal_ci(w.last, "serialnumber") ||
                        (in_list(w.last, {"number", "no"}) && equal_ci(w.before, "serial")) ||
                        (w.last.size() == 4 && in_list(w.last, {"udid", "imei", "meid"}));
        // lsusb -v: "iSerial  3 0123456789ABCDEF", the string's index before it
        // (0 for none).
        bool indexed = equal_ci(name, "iserial");
        std::size_t v = skip_spaces(s, e);
        if (indexed && v > e) {
            std::size_t index_end = v;
            while (index_end < s.size() && ascii_digit(s[index_end])) ++index_end;
            std::size_t value = skip_spaces(s, index_end);
            std::size_t end = value;
            while (end < s.size() && !line_end(s[end])) ++end;
            while (end > value && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
            if (index_end > v && value > index_end && end > value && s[value] != '<')
                cuts.add(value, end, "<serial>");
            i = std::max(e, end);
            continue;
        }
        if (!numbered || v == e) {
            i = e;
            continue;
        }
        // exiv2's type and count between them.
        std::size_t type_end = v;
        while (type_end < s.size() && ascii_alpha(s[type_end])) ++type_end;
        if (in_list(s.substr(v, type_end - v), {"ascii", "undefined", "short", "long", "byte"})) {
            std::size_t count = skip_spaces(s, type_end);
            std::size_t count_end = count;
            while (count_end < s.size() && ascii_digit(s[count_end])) ++count_end;
            if (count_end > count) v = skip_spaces(s, count_end);
        }
        std::size_t end = v;
        while (end < s.size() && value_char(s[end])) ++end;
        std::string_view value = s.substr(v, end - v);
        if (!value.empty() && value.front() != '<' && std::any_of(value.begin(), value.end(), ascii_digit))
            cuts.add(v, end, "<serial>");
        i = std::max(e, end);
    }
}

// Android devices as adb names them: "adb -s R58M1234ABC shell", and the
// lines of "adb devices" ("R58M1234ABC\tdevice usb:1-1 …").
void find_adb_serials(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto serial_at = [&](std::size_t a) {
        std::size_t e = a;
        while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '-' || s[e] == '_' || s[e] == '.' || s[e] == ':')) ++e;
        std::string_view v = s.substr(a, e - a);
        if (v.size() >= 6 && std::any_of(v.begin(), v.end(), ascii_digit)) cuts.add(a, e, "<serial>");
        return e;
    };
    // Only where adb is named, or a tab parts a device from its state.
    const bool adb = s.find("adb") != std::string_view::npos || s.find("List of devices") != std::string_view::npos;
    if (adb) each_ci(s, "adb", [&](std::size_t at) {
        if (!word_start(s, at) || (at + 3 < s.size() && ascii_alnum(s[at + 3]))) return;
        std::size_t line_end_at = at;
        while (line_end_at < s.size() && !line_end(s[line_end_at])) ++line_end_at;
        for (std::size_t o = s.find(" -s ", at); o != std::string_view::npos && o < line_end_at;
             o = s.find(" -s ", o + 1))
            serial_at(skip_spaces(s, o + 4));
    });
    if (!adb && s.find('\t') == std::string_view::npos) return;
    for (std::string_view state : {"device", "unauthorized", "offline", "recovery", "sideload", "fastboot"})
        each_ci(s, state, [&](std::size_t at) {
            std::size_t e = at + state.size();
            if (at == 0 || (s[at - 1] != '\t' && !(adb && s[at - 1] == ' ')) ||
                (e < s.size() && !(s[e] == ' ' || line_end(s[e]))))
                return;
            // The first word of the line, then only white space before the state.
            std::size_t k = at;
            while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
            std::size_t a = k;
            while (a > 0 && !line_end(s[a - 1]) && s[a - 1] != ' ' && s[a - 1] != '\t') --a;
            if (a == k || (a > 0 && !line_end(s[a - 1])) || s[a] == '<') return;
            serial_at(a);
        });
}

// Values whose name says what they are, as Android's properties and udev's
// keys write them: "[ro.serialno]: [R58M1234ABC]", "ATTRS{serial}==\"…\"",
// "ENV{ID_SERIAL_SHORT}=\"…\"". Serial numbers, Wi-Fi names, telephone
// numbers and secrets go.
void find_property_values(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto hide = [&](std::string_view name, std::size_t a, std::size_t b) { cut_named_value(name, s, a, b, cuts); };
    // The opening bracket or brace of a name ending at `close`, within a name's reach.
    auto opening = [&](std::size_t close, char bracket) {
        std::size_t from = close > 96 ? close - 96 : 0;
        std::size_t open = s.substr(from, close - from).rfind(bracket);
        if (open == std::string_view::npos) return open;
        open += from;
        return s.substr(open, close - open).find_first_of(" \t\r\n") == std::string_view::npos ? open
                                                                                             : std::string_view::npos;
    };
    for (std::size_t m = s.find("]: ["); m != std::string_view::npos; m = s.find("]: [", m + 1)) {
        std::size_t open = opening(m, '[');
        if (open == std::string_view::npos) continue;
        std::size_t a = m + 4, b = a;
        while (b < s.size() && s[b] != ']' && !line_end(s[b])) ++b;
        if (b < s.size() && s[b] == ']') hide(s.substr(open + 1, m - open - 1), a, b);
    }
    for (std::size_t close = s.find("}="); close != std::string_view::npos; close = s.find("}=", close + 1)) {
        std::size_t open = opening(close, '{');
        if (open == std::string_view::npos) continue;
        std::size_t q = close + 1;
        while (q < s.size() && (s[q] == '=' || s[q] == '!')) ++q;
        if (q >= s.size() || s[q] != '"') continue;
        std::size_t end = q + 1;
        while (end < s.size() && s[end] != '"' && !line_end(s[end])) ++end;
        if (end >= s.size() || s[end] != '"') continue;
        hide(s.substr(open + 1, close - open - 1), q + 1, end);
    }
}

// Identifiers of devices: the UDID of a newer iPhone or iPad
// ("00008030-001A35E2340B802E": eight and sixteen hex digits, which no UUID
// has), and the serial number a disk's name under /dev/disk/by-id ends with
// ("ata-Samsung_SSD_860_EVO_1TB_S3Z9NB0K123456A-part1": the model stays).
void find_device_ids(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto hex_run = [&](std::size_t i, std::size_t n) {
        if (i + n > s.size()) return false;
        bool upper = false, lower = false;
        for (std::size_t k = i; k < i + n; ++k) {
            if (hex_value(s[k]) < 0) return false;
            upper = upper || ascii_upper(s[k]);
            lower = lower || ascii_lower(s[k]);
        }
        return !(upper && lower);
    };
    for (std::size_t dash = s.find('-'); dash != std::string_view::npos; dash = s.find('-', dash + 1)) {
        if (dash < 8 || !word_start(s, dash - 8) || !hex_run(dash - 8, 8) || !hex_run(dash + 1, 16)) continue;
        std::size_t end = dash + 17;
        if (end < s.size() && (ascii_alnum(s[end]) || s[end] == '-')) continue;
        cuts.add(dash - 8, end, "<serial>");
        dash = end - 1;
    }
    for (std::size_t by = s.find("by-id/"); by != std::string_view::npos; by = s.find("by-id/", by + 6)) {
        std::size_t a = by + 6, e = a;
        while (e < s.size() && (ascii_alnum(s[e]) || std::string_view("_-.:+@").find(s[e]) != s.npos)) ++e;
        std::string_view name = s.substr(a, e - a);
        // The partition ("-part2") and a USB disk's unit ("-0:0") follow the serial.
        if (std::size_t part = name.rfind("-part"); part != name.npos &&
            name.find_first_not_of("0123456789", part + 5) == name.npos && part + 5 < name.size())
            name = name.substr(0, part);
        if (name.size() > 4 && name[name.size() - 4] == '-' && name[name.size() - 2] == ':')
            name = name.substr(0, name.size() - 4);
        std::size_t dash = name.find('-');
        if (dash == name.npos) continue;
        std::string_view bus = name.substr(0, dash), rest = name.substr(dash + 1);
        if (!in_list(bus, {"ata", "nvme", "scsi", "usb", "mmc", "ieee1394", "memstick", "virtio", "wwn", "sd"}))
            continue;
        // The serial within the rest: after the last "_", or all of a world-wide name.
        std::size_t from = 0, to = rest.size();
        if (!equal_ci(bus, "wwn") && !at_ci(rest, 0, "eui.")) {
            std::size_t under = rest.rfind('_');
            // nvme names end in the namespace's number ("_1").
            if (under != rest.npos && under > 0 && rest.size() - under <= 3 &&
                rest.find_first_not_of("0123456789", under + 1) == rest.npos) {
                to = under;
                under = rest.rfind('_', under - 1);
            }
            if (under != rest.npos) from = under + 1;
        }
        std::string_view serial = rest.substr(from, to - from);
        if (serial.size() >= 4 && std::any_of(serial.begin(), serial.end(), ascii_digit))
            cuts.add(a + dash + 1 + from, a + dash + 1 + to, "<serial>");
    }
}

// Devices named after their owner, as phones and computers name themselves:
// "Kim's iPhone", "Kim Lee’s MacBook Pro", "Kims-iPhone", "李雷的 MacBook". The
// owner's name becomes "<name>"; the kind of device stays.
void find_device_owners(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto device_at = [&](std::size_t i) {
        if (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        else if (s.substr(i, 3) == "\u3000") i += 3;
        for (std::string_view word : {"手机", "电脑", "笔记本", "平板"})
            if (s.substr(i, word.size()) == word) return true;
        for (std::string_view word :
             {"iphone", "ipad", "ipod", "imac", "macbook", "mac", "apple watch", "airpods", "galaxy", "pixel",
              "phone", "laptop", "pc", "computer", "tablet", "android", "kindle", "surface", "thinkpad",
              "matebook", "huawei", "xiaomi", "redmi", "honor", "oneplus", "oppo", "vivo", "desktop",
              "notebook"})
            if (at_ci(s, i, word) && (i + word.size() >= s.size() || !ascii_alpha(s[i + word.size()])))
                return true;
        return false;
    };
    // Words that own devices without naming a person.
    auto nobody = [](std::string_view word) {
        return in_list(word, {"apple", "google", "samsung", "microsoft", "amazon", "huawei", "xiaomi",
                              "sony", "today", "yesterday", "tomorrow", "user", "owner", "everyone",
                              "someone", "nobody", "world", "it", "that", "there", "here", "what", "who",
                              "let", "one", "canon", "nikon", "fujifilm", "fuji", "panasonic", "leica", "olympus",
                              "om", "pentax", "ricoh", "sigma", "tamron", "dji", "gopro", "kodak", "hasselblad",
                              "insta360", "motorola", "nokia", "lenovo", "dell", "asus", "acer", "hp", "lg",
                              "htc", "oneplus", "oppo", "vivo", "honor", "meizu", "realme", "zte", "tcl",
                              "blackberry", "nothing", "fairphone", "essential", "verizon", "vodafone",
                              "family", "kids", "office", "work", "home", "school", "guest", "travel",
                              "camera", "phone", "device", "android", "windows", "linux", "iphone", "ipad",
                              "mac", "pixel", "galaxy", "photos", "videos", "pictures", "settings", "tools",
                              "apps", "games", "files", "docs", "notes", "news", "maps", "mails"});
    };
    // A Latin name ending at `e`: one word ("Kim", "Zoë"), or two capitalised ones.
    auto latin_name = [&](std::size_t e) {
        std::size_t a = e;
        while (a > 0 && e - a < 40) {
            if (ascii_alpha(s[a - 1]) || s[a - 1] == '-') {
                --a;
            } else if (std::size_t f = foreign_letter_before(s, a); f < a && !chinese_character_at(s, f)) {
                a = f;
            } else {
                break;
            }
        }
        if (e - a < 2 || !(ascii_alpha(s[a]) || high_byte(s[a])) ||
            (a > 0 && (ascii_digit(s[a - 1]) || s[a - 1] == '_')) || nobody(s.substr(a, e - a)))
            return e;
        if (ascii_upper(s[a]) && a >= 3 && s[a - 1] == ' ' && ascii_alpha(s[a - 2])) {
            std::size_t b = a - 1;
            while (b > 0 && ascii_alpha(s[b - 1])) --b;
            if (ascii_upper(s[b]) && a - 1 - b >= 2 && word_start(s, b) && !nobody(s.substr(b, a - 1 - b)))
                a = b;
        }
        return a;
    };
    // "Kim's", "Kim’s": the name ends before the apostrophe.
    auto possessive = [&](std::size_t name_end, std::size_t after) {
        if (after < s.size() && ascii_alpha(s[after])) return;
        if (!device_at(after)) return;
        std::size_t a = latin_name(name_end);
        if (a < name_end) cuts.add(a, name_end, "<name>");
    };
    for (std::size_t q = s.find("'s"); q != std::string_view::npos; q = s.find("'s", q + 2))
        possessive(q, q + 2);
    for (std::size_t q = s.find("’s"); q != std::string_view::npos; q = s.find("’s", q + 4))
        possessive(q, q + 4);
    // "Kims-iPhone", as a device names itself where spaces may not stand; a host
    // name of the local network ("kims-macbook.local") is the hosts' rule's.
    for (std::size_t q = s.find("s-"); q != std::string_view::npos; q = s.find("s-", q + 2)) {
        if (!device_at(q + 2) || (q + 2 < s.size() && s[q + 2] == ' ')) continue;
        std::size_t e = q + 2;
        while (e < s.size() && e - q < 40 && (ascii_alnum(s[e]) || s[e] == '-')) ++e;
        if (e + 1 < s.size() && s[e] == '.' && ascii_alnum(s[e + 1])) continue;
        std::size_t a = latin_name(q);
        // "Windows-PC", "Photos-iPad": a word of its own, not a name's "s".
        std::size_t word = q;
        while (word > a && ascii_alpha(s[word - 1])) --word;
        if (a < q && ascii_upper(s[a]) && !nobody(s.substr(word, q + 1 - word))) cuts.add(a, q, "<name>");
    }
    // "李雷的 MacBook", "Kim的iPhone": a name of up to three Chinese characters.
    static constexpr std::string_view of = "的";
    for (std::size_t d = s.find(of); d != std::string_view::npos; d = s.find(of, d + 3)) {
        if (!device_at(d + of.size())) continue;
        std::size_t e = d;
        if (e > 0 && s[e - 1] == ' ') --e;
        std::size_t a = e;
        for (int chars = 0; chars < 3 && a >= 3; ++chars) {
            std::size_t j = a - 3;
            char32_t c = next_code_point(s, j);
            if (j != a || c < 0x4E00 || c > 0x9FFF || c == U'的') break;
            a -= 3;
        }
        if (a == e) a = latin_name(e);
        std::string_view name = s.substr(a, e - a);
        // "我的 iPhone": a pronoun names nobody the report should hide, and
        // "苹果的 iPhone", "华为的手机" a maker.
        bool nobody_chinese = false;
        for (std::string_view p : {"我", "你", "您", "他", "她", "它", "们", "谁", "家", "公司"})
            nobody_chinese = nobody_chinese || name.ends_with(p);
        for (std::string_view maker : {"苹果", "华为", "小米", "三星", "索尼", "佳能", "尼康", "富士", "谷歌", "微软",
                                       "联想", "荣耀", "大疆", "一加", "魅族", "松下", "徕卡", "奥林巴斯", "宾得",
                                       "理光", "适马", "腾龙", "红米", "真我", "中兴", "酷派", "努比亚", "摩托罗拉",
                                       "诺基亚", "戴尔", "华硕", "宏碁", "惠普", "百度", "阿里", "腾讯", "京东"})
            nobody_chinese = nobody_chinese || name == maker;
        if (a < e && !nobody_chinese) cuts.add(a, e, "<name>");
    }
}

// Names of Wi-Fi networks, which name a household: "SSID: Kim Home",
// "ssid=\"Kim Home\"", and "SSID \"Kim Home\"" without a mark.
void find_wifi_names(const Scan& scan, Cuts& cuts) {
    cut_named(scan, cuts, NameKind::WifiName, "d", true);
    std::string_view s = scan.s;
    for (std::size_t i = 0; i + 5 < s.size(); ++i) {
        if (lower_ascii(s[i]) != 's' && lower_ascii(s[i]) != 'e') continue;
        std::size_t e = i;
        while (e < s.size() && ascii_alpha(s[e])) ++e;
        if (!word_start(s, i) || !in_list(s.substr(i, e - i), {"ssid", "essid"}) || e >= s.size() ||
            s[e] != ' ') {
            i = std::max(i, e);
            continue;
        }
        std::size_t v = skip_spaces(s, e);
        if (v >= s.size() || (s[v] != '"' && s[v] != '\'')) continue;
        // Up to its closing quote, or the line's end when the text was cut short.
        std::size_t close = v + 1;
        while (close < s.size() && s[close] != s[v] && !line_end(s[close])) ++close;
        cuts.add(v + 1, close, "<ssid>");
        i = close;
    }
}

// Mount names of network shares and devices as the desktop writes them:
// "smb-share:server=kimnas,share=family", "sftp:host=nas.local,user=kimlee",
// "mtp:host=Kims_Pixel_7". The server, host and domain become "<host>", the
// user "<user>", the share, volume and prefix "<path>".
void find_mount_names(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    const Decoded& decoded = scan.decoded;
    for (std::size_t colon = s.find(':'); colon != std::string_view::npos; colon = s.find(':', colon + 1)) {
        std::size_t a = colon;
        while (a > 0 && colon - a < 24 && (ascii_alnum(s[a - 1]) || s[a - 1] == '-')) --a;
        if (a == colon || !ascii_alpha(s[a]) || (a > 0 && (ascii_alnum(s[a - 1]) || s[a - 1] == '_'))) continue;
        // Its parts: "key=value" joined by literal commas, up to a "/" or a path's end.
        std::vector<std::tuple<std::string_view, std::size_t, std::size_t>> parts;
        bool known = false;
        std::size_t i = colon + 1;
        while (i < s.size()) {
            std::size_t k = i;
            while (k < s.size() && (ascii_alnum(s[k]) || s[k] == '-' || s[k] == '_')) ++k;
            if (k == i || k >= s.size() || s[k] != '=') break;
            std::string_view key = s.substr(i, k - i);
            std::size_t v = k + 1, e = v;
            while (e < s.size() && !(decoded.literal(e) && (s[e] == ',' || s[e] == '/'))) {
                std::size_t j = e;
                char32_t c = next_code_point(s, j);
                if (decoded.literal(e) && c != U':' && ends_path_run(c)) break;
                e = j;
            }
            parts.emplace_back(key, v, e);
            known = known || in_list(key, {"host", "server", "share", "user", "volume", "domain"});
            if (e >= s.size() || s[e] != ',') break;
            i = e + 1;
        }
        if (!known) continue;
        for (auto [key, v, e] : parts) {
            if (v >= e || s[v] == '<') continue;
            if (in_list(key, {"host", "server", "domain"})) cuts.add(v, e, "<host>");
            else if (equal_ci(key, "user")) cuts.add(v, e, "<user>");
            else if (in_list(key, {"share", "volume", "prefix"})) cuts.add(v, e, "<path>");
        }
    }
}

}  // namespace tavrin::report::redaction
