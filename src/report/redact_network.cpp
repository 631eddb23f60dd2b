// Machines and the people at them: IPv4 and IPv6 addresses, MAC addresses,
// host names of the local network, users at a machine, and the login name.

#include <algorithm>
#include <array>

#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

// An IPv4 address "a.b.c.d" at `i`: its end and its bytes.
std::optional<std::pair<std::size_t, std::array<int, 4>>> ipv4_at(std::string_view s, std::size_t i) {
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '.')) return std::nullopt;
    std::array<int, 4> bytes{};
    std::size_t j = i;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (j >= s.size() || s[j] != '.') return std::nullopt;
            ++j;
        }
        std::size_t d = j;
        int v = 0;
        while (j < s.size() && ascii_digit(s[j]) && j - d < 3) v = v * 10 + (s[j++] - '0');
        if (j == d || v > 255) return std::nullopt;
        bytes[k] = v;
    }
    // More parts or a longer part: a version, not an address.
    if (j < s.size() && (ascii_alnum(s[j]) || (s[j] == '.' && j + 1 < s.size() && ascii_digit(s[j + 1]))))
        return std::nullopt;
    return std::pair{j, bytes};
}

enum class AddressClass { Kept, Local, Public };

AddressClass ipv4_class(const std::array<int, 4>& b) {
    if (b[0] == 127 || b[0] == 0 || b[0] >= 224) return AddressClass::Kept;
    // A network of 65,536 addresses or more names no machine ("2.2.0.0" is
    // as often a version).
    if (b[2] == 0 && b[3] == 0) return AddressClass::Kept;
    // Four single digits ("1.2.3.4", "5.0.0.0") read as a version.
    if (b[0] < 10 && b[1] < 10 && b[2] < 10 && b[3] < 10) return AddressClass::Kept;
    // Well-known public resolvers tell nothing of the user.
    for (std::array<int, 4> resolver : {std::array{8, 8, 8, 8}, std::array{8, 8, 4, 4}, std::array{1, 1, 1, 1},
                                        std::array{1, 0, 0, 1}, std::array{9, 9, 9, 9},
                                        std::array{149, 112, 112, 112}, std::array{208, 67, 222, 222},
                                        std::array{208, 67, 220, 220}})
        if (b == resolver) return AddressClass::Kept;
    if (b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
        (b[0] == 169 && b[1] == 254))
        return AddressClass::Local;
    return AddressClass::Public;
}

// Whether the name before a dotted number ends in a word of versions: "version
// 10.2.1.3", "GPSVersionID 2.2.0.0", "GPS Version ID : 2.2.0.0", "\"ffmpegVersion\":".
bool version_name(std::string_view word, std::string_view s, std::size_t word_start) {
    LastWords w = last_words(word);
    if (in_list(w.last, {"v", "ver", "version", "versions", "release", "build", "rev", "revision", "firmware", "fw",
                         "bios", "protocol", "api", "schema", "format", "sdk", "abi", "opset", "driver", "update",
                         "patch", "level", "edition"}))
        return true;
    if (!in_list(w.last, {"id", "number", "no"})) return false;
    if (equal_ci(w.before, "version")) return true;
    // "GPS Version ID": the word before, parted by a space.
    std::size_t e = word_start;
    if (w.before.empty() && e >= 2 && s[e - 1] == ' ') {
        std::size_t b = e - 1;
        while (b > 0 && ascii_alpha(s[b - 1])) --b;
        return equal_ci(s.substr(b, e - 1 - b), "version");
    }
    return false;
}

// Whether the dotted number [i, end) that reads as an IPv4 address says it is
// a version: after a product's name and a slash ("HeadlessChrome/120.0.0.0",
// "Electron/28.1.0.0"), after a name that says version ("GPSVersionID
// 2.2.0.0", "version 10.2.1.3", "\"ffmpegVersion\":\"10.2.1.3\""), or after a
// program or library this report names ("ffmpeg 10.2.1.3", "libvips-10.2.1.3").
// A port or a prefix length after it makes it an address whatever stands before.
bool dotted_version_at(std::string_view s, std::size_t i, std::size_t end) {
    if (end + 1 < s.size() && (s[end] == ':' || s[end] == '/') && ascii_digit(s[end + 1])) return false;
    std::size_t k = i;
    bool slash = false;
    if (k > 0 && (s[k - 1] == '/' || s[k - 1] == '-' || s[k - 1] == '_')) {
        slash = s[k - 1] == '/';
        --k;
    } else {
        // Spaces, a quote and a ":" or "=" may stand between a name and its value
        // (exiftool pads its names with spaces to a column).
        auto skip_back = [&](auto pred, std::size_t most) {
            for (std::size_t n = 0; k > 0 && n < most && pred(s[k - 1]); ++n) --k;
        };
        auto space = [](char c) { return c == ' ' || c == '\t'; };
        skip_back(space, 40);
        if (k > 0 && s[k - 1] == '"') --k;
        skip_back(space, 2);
        if (k > 0 && (s[k - 1] == ':' || s[k - 1] == '=')) --k;
        skip_back(space, 40);
        if (k > 0 && s[k - 1] == '"') --k;
        if (k == i) return false;
        // exiv2's type and count between a name and its value ("Byte 4").
        std::size_t count = k;
        while (count > 0 && ascii_digit(s[count - 1])) --count;
        if (count < k && count > 1 && s[count - 1] == ' ') {
            std::size_t type = count - 1;
            while (type > 0 && s[type - 1] == ' ') --type;
            std::size_t t = type;
            while (t > 0 && ascii_alpha(s[t - 1])) --t;
            if (in_list(s.substr(t, type - t), {"byte", "ascii", "short", "long", "rational", "undefined"}) &&
                t > 0 && s[t - 1] == ' ') {
                k = t;
                skip_back(space, 40);
            }
        }
    }
    std::size_t w = k;
    while (w > 0 && k - w < 64 &&
           (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '-' || s[w - 1] == '+' || s[w - 1] == '.'))
        --w;
    if (w == k || !ascii_alpha(s[w]) || s[k - 1] == '.') return false;
    std::string_view word = s.substr(w, k - w);
    // A product's name before a slash: the user agent's way of writing versions.
    if (slash && (w == 0 || s[w - 1] != '/')) return true;
    if (version_name(word, s, w)) return true;
    if (at_ci(word, 0, "lib") ||
        in_list(word, {"ffmpeg", "ffprobe", "vips", "exiv2", "exiftool", "sqlite", "sqlite3", "gtk",
                       "gtk3", "gtk4", "webkit", "webkitgtk", "webkit2gtk", "gstreamer", "glib",
                       "onnxruntime", "ort", "curl", "wget", "openssl", "tbb", "onetbb", "spdlog", "fmt",
                       "kernel", "linux", "chromium", "chrome", "firefox", "safari", "mozilla", "node",
                       "nodejs", "npm", "python", "python3", "tavrin", "mozjpeg", "giflib", "oniguruma",
                       "mesa", "nvidia", "driver", "debian", "ubuntu", "fedora", "gcc", "glibc", "clang",
                       "dav1d", "x264", "x265", "heif", "pipewire", "wayland", "xorg", "gnome", "kde"}))
        return true;
    // Any other word leaves the number an address: a version of a program not
    // named above shows as "<lan>" or "<ip>", which costs a report little, where
    // "camera 10.0.0.7" left as it is would tell where a machine stands.
    return false;
}

// An IPv6 address at `i` in any of its notations: eight groups, groups with
// "::" for the zeros, or groups ending in an IPv4 address ("::ffff:203.0.113.7").
struct Ipv6 {
    std::size_t end = 0;
    std::array<unsigned, 8> groups{};  // as written, zeros of "::" left out
    std::size_t written = 0;           // groups written
    bool compressed = false;
    std::optional<std::array<int, 4>> v4;
};
// `after_name`: a name and a colon stand before it ("IPv6:2001:db8::1").
std::optional<Ipv6> ipv6_at(std::string_view s, std::size_t i, bool after_name = false) {
    if (i > 0 && !(after_name && s[i - 1] == ':') &&
        (ascii_alnum(s[i - 1]) || s[i - 1] == ':' || s[i - 1] == '.' || s[i - 1] == '_'))
        return std::nullopt;
    Ipv6 a;
    std::size_t j = i;
    if (s.substr(j, 2) == "::") {
        a.compressed = true;
        j += 2;
    }
    while (j < s.size() && a.written < 8) {
        // The last two groups written as an IPv4 address.
        if (auto v4 = ipv4_at(s, j); v4 && (a.compressed ? a.written <= 6 : a.written == 6)) {
            a.v4 = v4->second;
            j = v4->first;
            break;
        }
        std::size_t g = j;
        unsigned value = 0;
        while (j < s.size() && j - g < 4 && hex_value(s[j]) >= 0)
            value = value * 16 + unsigned(hex_value(s[j++]));
        if (j == g) break;
        if (j < s.size() && hex_value(s[j]) >= 0) return std::nullopt;  // a group of five digits
        a.groups[a.written++] = value;
        if (s.substr(j, 2) == "::") {
            if (a.compressed) return std::nullopt;
            a.compressed = true;
            j += 2;
        } else if (j < s.size() && s[j] == ':' && j + 1 < s.size() && hex_value(s[j + 1]) >= 0) {
            ++j;
        } else {
            break;
        }
    }
    std::size_t total = a.written + (a.v4 ? 2 : 0);
    if (a.compressed ? total >= 8 : total != 8) return std::nullopt;
    if (j < s.size() && (ascii_alnum(s[j]) || s[j] == '_' || s[j] == ':' ||
                         (s[j] == '.' && j + 1 < s.size() && ascii_alnum(s[j + 1]))))
        return std::nullopt;
    // A link-local address's zone: "fe80::1%wlan0".
    if (j < s.size() && s[j] == '%')
        for (++j; j < s.size() && (ascii_alnum(s[j]) || s[j] == '_' || s[j] == '-');) ++j;
    a.end = j;
    return a;
}

// What an IPv6 address tells: link-local (fe80::/10) and unique-local
// (fc00::/7) name a machine of the local network, every global one (2000::/3,
// or IPv4 inside) where a machine stands. Loopback and multicast stay; so
// does a short form of another range, which reads like code ("Face::add").
std::optional<std::string_view> ipv6_placeholder(const Ipv6& a, std::string_view written) {
    if (a.v4) {
        AddressClass c = ipv4_class(*a.v4);
        if (c == AddressClass::Kept) return std::nullopt;
        return c == AddressClass::Local ? "<lan>" : "<ip>";
    }
    if (a.written == 0) return std::nullopt;  // "::"
    unsigned first = a.compressed && written.starts_with("::") ? 0 : a.groups[0];
    if (first >= 0xfe80 && first <= 0xfebf) return "<lan>";
    if (first >= 0xfc00 && first <= 0xfdff) return "<lan>";
    if (first >= 0xff00) return std::nullopt;
    // Every global address goes, a public resolver's too: which one a machine
    // asks tells its network and country as much as its own address does.
    if (first >= 0x2000 && first <= 0x3fff) return "<ip>";
    if (!a.compressed) return "<ip>";
    return std::nullopt;
}

// A host name of the local network ("kims-laptop.local", "nas.lan",
// "printer.home.arpa") ending at the "." of its suffix at `dot`: its start, or
// npos. The name before the suffix is the machine's own.
std::size_t local_host_start(std::string_view s, std::size_t dot, std::size_t suffix_end) {
    if (suffix_end < s.size() &&
        (ascii_alnum(s[suffix_end]) || s[suffix_end] == '-' || s[suffix_end] == '_' ||
         (s[suffix_end] == '.' && suffix_end + 1 < s.size() && ascii_alnum(s[suffix_end + 1]))))
        return std::string_view::npos;
    std::size_t h = dot;
    while (h > 0 && (ascii_alnum(s[h - 1]) || s[h - 1] == '-' || s[h - 1] == '.')) --h;
    while (h < dot && !ascii_alnum(s[h])) ++h;
    if (h >= dot || (h > 0 && (s[h - 1] == '_' || s[h - 1] == '@'))) return std::string_view::npos;
    return h;
}

// The end of a MAC address written without separators ("aabbccddeeff") or
// in three groups with dots ("aabb.ccdd.eeff") at `i`, or `i`: twelve hex
// digits not all decimal, standing alone.
std::size_t bare_mac_end(std::string_view s, std::size_t i) {
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '-' || s[i - 1] == '_' || s[i - 1] == '.' ||
                  s[i - 1] == ':'))
        return i;
    std::size_t j = i, digits = 0, letters = 0;
    for (int group = 0; group < 3 && j < s.size(); ++group) {
        std::size_t g = j;
        while (j < s.size() && hex_value(s[j]) >= 0) {
            (ascii_digit(s[j]) ? digits : letters) += 1;
            ++j;
        }
        if (group == 0 && j - g == 12) break;  // one run of twelve
        if (j - g != 4) return i;
        if (group < 2) {
            if (j >= s.size() || s[j] != '.') return i;
            ++j;
        }
    }
    if (digits + letters != 12 || letters == 0) return i;
    if (j < s.size() && (ascii_alnum(s[j]) || s[j] == '-' || s[j] == '_' ||
                         ((s[j] == '.' || s[j] == ':') && j + 1 < s.size() && ascii_alnum(s[j + 1]))))
        return i;
    return j;
}

// Six pairs of hex digits joined by ":", "-" or "." at `i`: its end, or `i`.
// Joined by dots, a letter among them tells them from a dotted number.
std::size_t paired_mac_end(std::string_view s, std::size_t i) {
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == ':' || s[i - 1] == '-' || s[i - 1] == '.')) return i;
    char sep = i + 2 < s.size() ? s[i + 2] : 0;
    if (sep != ':' && sep != '-' && sep != '.') return i;
    std::size_t j = i;
    bool letter = false;
    for (int pairs = 0; pairs < 6; ++pairs) {
        if (j + 1 >= s.size() || hex_value(s[j]) < 0 || hex_value(s[j + 1]) < 0) return i;
        letter = letter || ascii_alpha(s[j]) || ascii_alpha(s[j + 1]);
        j += 2;
        if (pairs < 5) {
            if (j >= s.size() || s[j] != sep) return i;
            ++j;
        }
    }
    if (sep == '.' && !letter) return i;
    bool longer =
        j < s.size() && (ascii_alnum(s[j]) || (s[j] == sep && j + 1 < s.size() && ascii_alnum(s[j + 1])));
    return longer ? i : j;
}

}  // namespace

// IPv4 addresses: of the local network (10/8, 172.16/12, 192.168/16,
// link-local 169.254/16) "<lan>", others "<ip>". Loopback, multicast and
// reserved addresses, well-known public resolvers and versions stay.
void find_ipv4_addresses(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i])) continue;
        auto ip = ipv4_at(s, i);
        if (!ip) {
            while (i + 1 < s.size() && (ascii_alnum(s[i + 1]) || s[i + 1] == '.')) ++i;
            continue;
        }
        AddressClass c = ipv4_class(ip->second);
        if (c != AddressClass::Kept && !dotted_version_at(s, i, ip->first))
            cuts.add(i, ip->first, c == AddressClass::Local ? "<lan>" : "<ip>");
        i = ip->first - 1;
    }
}

void find_ipv6_addresses(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = s.find(':'); i != std::string_view::npos && i < s.size(); i = s.find(':', i + 1)) {
        // Back from a colon to where an address would start: its groups and colons.
        std::size_t start = i;
        while (start > 0 && i - start < 40 && (hex_value(s[start - 1]) >= 0 || s[start - 1] == ':')) --start;
        if (start > 0 && s[start - 1] == ':') continue;
        auto a = ipv6_at(s, start);
        // A name and a colon run into the address ("IPv6:2001:db8::1",
        // "addr:2001:db8::5"): it starts after that colon.
        if (std::size_t colon = s.find(':', start); !a && start > 0 && ascii_alpha(s[start - 1]) &&
                                                      ascii_alnum(s[colon - 1])) {
            start = colon + 1;
            a = ipv6_at(s, start, true);
        }
        if (!a) continue;
        if (auto with = ipv6_placeholder(*a, s.substr(start, a->end - start))) cuts.add(start, a->end, *with);
        i = std::max(i, a->end - 1);
    }
}

// MAC addresses in any notation: "aa:bb:cc:dd:ee:ff", "AA-BB-...",
// "aa.bb.cc.dd.ee.ff", "aabbccddeeff", "aabb.ccdd.eeff".
void find_mac_addresses(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (hex_value(s[i]) < 0) continue;
        std::size_t e = paired_mac_end(s, i);
        if (e == i) e = bare_mac_end(s, i);
        if (e > i) {
            cuts.add(i, e, "<mac>");
            i = e - 1;
        }
    }
}

void find_local_hosts(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t dot = s.find('.'); dot != std::string_view::npos; dot = s.find('.', dot + 1)) {
        for (std::string_view suffix : {".local", ".lan", ".home.arpa"}) {
            if (!at_ci(s, dot, suffix)) continue;
            std::size_t h = local_host_start(s, dot, dot + suffix.size());
            if (h != std::string_view::npos) cuts.add(h, dot + suffix.size(), "<host>");
            break;
        }
    }
}

// The user of "kim@localhost" or "kim@192.168.1.2".
void find_local_users(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        std::size_t l = at;
        while (l > 0 && (ascii_alnum(s[l - 1]) || std::string_view("._%+-'").find(s[l - 1]) != s.npos)) --l;
        if (l == at) continue;
        std::size_t h = at + 1;
        bool local = false;
        if (at_ci(s, h, "localhost")) {
            std::size_t e = h + 9;
            if (at_ci(s, e, ".localdomain")) e += 12;
            local = e >= s.size() || !(ascii_alnum(s[e]) || s[e] == '-' || s[e] == '_' ||
                                       (s[e] == '.' && e + 1 < s.size() && ascii_alnum(s[e + 1])));
        } else {
            local = ipv4_at(s, h).has_value();
        }
        if (local) cuts.add(l, at, "<user>");
    }
}

// The login name in any letter case, wherever no letter touches it: in
// "ZQPROBEUSER", "zqprobeuser_backup" and "kim-laptop", not in "kimchi".
void find_login_name(const Scan& scan, Cuts& cuts) {
    if (!scan.with.ctx.user) return;
    std::string_view s = scan.s;
    const std::string& user = *scan.with.ctx.user;
    std::string lower(user.size(), ' ');
    std::transform(user.begin(), user.end(), lower.begin(), lower_ascii);
    const char first = lower[0];
    for (std::size_t i = 0; i + lower.size() <= s.size(); ++i) {
        if (lower_ascii(s[i]) != first || !equal_ci(s.substr(i, lower.size()), lower)) continue;
        std::size_t end = i + lower.size();
        if ((i > 0 && ascii_alpha(s[i - 1])) || (end < s.size() && ascii_alpha(s[end]))) continue;
        cuts.add(i, end, "<user>");
        i = end - 1;
    }
}

}  // namespace tavrin::report::redaction
