// Personal data that is not a path, a position or a credential: e-mail
// addresses (also escaped or spelled out), serial numbers of cameras and
// lenses, names of Wi-Fi networks, and the servers, shares, users and devices
// that the desktop's mount names carry.

#include <algorithm>
#include <tuple>

#include "lib/unicode.hpp"
#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

bool email_local_char(char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '\'';
}

// Where a domain at `i` ends: letters, digits, "-" and "." and the letters of
// other scripts, not their spaces and punctuation ("，", "；", "。").
std::size_t domain_end(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        char c = s[i];
        if (ascii_alnum(c) || c == '.' || c == '-') {
            ++i;
            continue;
        }
        if (!high_byte(c)) break;
        std::size_t j = i;
        char32_t cp = next_code_point(s, j);
        if (is_unicode_white_space(cp) || (cp >= 0x2000 && cp <= 0x206F) ||
            (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFF20) ||
            (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65) || cp == 0xFFFD)
            break;
        i = j;
    }
    return i;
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

// Values of names of one kind: "<name>: value", "<name>=value", quoted or
// not, the name written as one word or as words parted by spaces. Quoted up
// to its quote, or bare up to a space or separator; for `rest_of_line`, a
// bare value after ":" goes to the line's end, as tools print names with spaces.
void cut_named(const Scan& scan, Cuts& cuts, NameKind wanted, std::string_view last_letters,
               bool rest_of_line) {
    std::string_view s = scan.s;
    auto key_of = [&](std::string_view text, std::size_t sep) { return spaced_key_before(text, sep, last_letters); };
    each_named_value(scan, key_of, [&](const KeyBefore& key, std::size_t sep, std::size_t v, char quote) {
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
        if (e > v) cuts.add(v, e, key.quoted && !quote ? "null" : name_placeholder(wanted));
    });
}

}  // namespace

void find_emails(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        std::size_t floor = cuts.last_end();
        if (at < floor) continue;
        std::size_t l = at;
        while (l > floor && email_local_char(s[l - 1])) --l;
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
        // Labels joined by "." or by a spelled-out dot; two at least, the last of letters.
        std::size_t j = skip_spaces(s, mark_end), end = j;
        int labels = 0;
        std::string_view last;
        while (true) {
            std::size_t e = j;
            while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '-')) ++e;
            if (e == j) break;
            ++labels;
            last = s.substr(j, e - j);
            end = e;
            std::size_t k = skip_spaces(s, e);
            if (e < s.size() && s[e] == '.' && e + 1 < s.size() && ascii_alnum(s[e + 1])) {
                j = e + 1;
            } else if (std::size_t dot = spelled_mark_end(s, k, "dot"); dot > k) {
                j = skip_spaces(s, dot);
            } else {
                break;
            }
        }
        if (labels < 2 || last.size() < 2 || !std::all_of(last.begin(), last.end(), ascii_alpha)) continue;
        cuts.add(l, end, "<email>");
        i = end;
    }
}

// Serial numbers of cameras, lenses and other devices, which follow one
// person's photos everywhere: "SerialNumber=…", "LensSerialNumber: …",
// "Serial Number : …" (as exiftool prints it), "\"BodySerialNumber\":\"…\"".
// Also a serial number's name and its value parted only by spaces, as exiv2
// prints them ("Exif.Photo.BodySerialNumber  Ascii  11  2041501234"): a value
// with a digit after a name that says "number".
void find_serial_numbers(const Scan& scan, Cuts& cuts) {
    cut_named(scan, cuts, NameKind::Serial, "lromo", false);
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_alpha(s[i]) || !word_start(s, i) || (i > 0 && s[i - 1] == '.')) continue;
        std::size_t e = i;
        while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '_' || s[e] == '.')) ++e;
        std::string_view name = s.substr(i, e - i);
        LastWords w = last_words(name);
        bool numbered = equal_ci(w.last, "serialnumber") ||
                        (in_list(w.last, {"number", "no"}) && equal_ci(w.before, "serial"));
        std::size_t v = skip_spaces(s, e);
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
