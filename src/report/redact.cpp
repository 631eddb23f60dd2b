#include "report/redact.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "lib/json.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"

namespace tavrin::report {

namespace {

// A folder given to us by the user or the environment, as the report may name it:
// absolute, more than "/", without its trailing slashes.
std::optional<std::string> usable_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() <= 1 || path.front() != '/') return std::nullopt;
    return path;
}

// The folder as it reads inside a JSON string (quotes, backslashes and control
// characters escaped), which is how a path in a log line reaches the report.
std::string json_escaped(const std::string& s) {
    std::string quoted = SortedJson(s).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

bool folder_ends_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] == '/') return true;
    std::size_t i = pos;
    return ends_path_run(next_code_point(text, i));
}

// Replaces `folder` where a whole folder name ends with it, so that the home
// /home/kim never turns /home/kimberly into a path of its own.
std::string replace_folder(std::string_view text, std::string_view folder, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    std::size_t copied = 0;
    while (true) {
        std::size_t at = text.find(folder, from);
        if (at == std::string_view::npos) break;
        std::size_t end = at + folder.size();
        if (folder_ends_at(text, end)) {
            out.append(text.substr(copied, at - copied));
            out.append(with);
            copied = from = end;
        } else {
            from = at + 1;
        }
    }
    out.append(text.substr(copied));
    return out;
}

std::string replace_folder_forms(std::string text, const std::string& folder, std::string_view with) {
    text = replace_folder(text, folder, with);
    std::string escaped = json_escaped(folder);
    if (escaped != folder) text = replace_folder(text, escaped, with);
    return text;
}

// Every form of every root, looked up at each "/" of the text: one pass over a
// large log instead of one per root. At a place where several roots begin, the
// longest whole folder wins, as nested roots need.
class RootMatcher {
  public:
    explicit RootMatcher(const RedactionContext& ctx) {
        for (const auto& [path, ordinal] : ctx.roots) {
            std::string with = "<root:" + std::to_string(ordinal) + ">";
            add(path, with);
            if (std::string escaped = json_escaped(path); escaped != path) add(escaped, with);
        }
        std::sort(lengths_.begin(), lengths_.end(), std::greater<>());
        lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    }

    std::string replace(std::string text) const {
        if (forms_.empty()) return text;
        std::string out;
        std::size_t copied = 0, at = 0;
        while ((at = text.find('/', at)) != std::string::npos) {
            std::size_t taken = 0;
            const std::string* with = nullptr;
            for (std::size_t len : lengths_) {
                if (at + len > text.size()) continue;
                auto it = forms_.find(std::string_view(text).substr(at, len));
                if (it != forms_.end() && folder_ends_at(text, at + len)) {
                    taken = len;
                    with = &it->second;
                    break;
                }
            }
            if (!with) {
                ++at;
                continue;
            }
            if (out.empty()) out.reserve(text.size());
            out.append(text, copied, at - copied);
            out += *with;
            copied = at = at + taken;
        }
        if (copied == 0) return text;
        out.append(text, copied, std::string::npos);
        return out;
    }

  private:
    void add(const std::string& form, const std::string& with) {
        auto [it, fresh] = owned_.try_emplace(form, with);
        if (!fresh) return;
        forms_.emplace(it->first, it->second);
        lengths_.push_back(form.size());
    }

    std::map<std::string, std::string> owned_;
    std::unordered_map<std::string_view, std::string> forms_;
    std::vector<std::size_t> lengths_;
};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_alpha(char c) { return ascii_upper(c) || ascii_lower(c); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }
bool high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    return at <= s.size() && s.size() - at >= lower_key.size() &&
           equal_ci(s.substr(at, lower_key.size()), lower_key);
}

// ---- The text as its reader sees it ----
//
// Log lines reach the report inside JSON strings, and what they carry may be
// percent-encoded (URLs, paths) or escaped once more (a JSON text logged as a
// line). The rules below read the text with its JSON escapes (\n, \", \u0066)
// and percent escapes (%40, %2F) decoded, and a replacement always takes the
// whole escapes it touches, so the report stays valid JSON.
class Decoded {
  public:
    explicit Decoded(std::string_view text) : text_(text) {
        std::size_t i = next_escape(0);
        if (i == text.size()) return;
        bytes_.reserve(text.size());
        bytes_.append(text.substr(0, i));
        while (i < text.size()) {
            i = decode_at(i);
            std::size_t next = next_escape(i);
            bytes_.append(text.substr(i, next - i));
            i = next;
        }
        decoded_ = true;
    }

    std::string_view view() const { return decoded_ ? std::string_view(bytes_) : text_; }

    // Whether the decoded byte at i stands in the text as itself (a quote that
    // opens or closes a JSON string does; an escaped one does not).
    bool literal(std::size_t i) const {
        const Escape* e = escape_at_or_before(i);
        return !e || i >= e->at + e->bytes;
    }

    // The text's span of the decoded bytes [a, b), widened to whole escapes.
    std::pair<std::size_t, std::size_t> source(std::size_t a, std::size_t b) const {
        if (!decoded_) return {a, b};
        return {source_begin(a), b == 0 ? 0 : source_end(b - 1)};
    }

  private:
    // One escape: `bytes` decoded bytes at `at` that stand for `length` bytes
    // of the text at `from`.
    struct Escape {
        std::size_t at, bytes, from, length;
    };

    std::size_t next_escape(std::size_t i) const {
        while (i < text_.size() && text_[i] != '\\' && text_[i] != '%') ++i;
        return i;
    }

    const Escape* escape_at_or_before(std::size_t i) const {
        auto it = std::upper_bound(escapes_.begin(), escapes_.end(), i,
                                   [](std::size_t x, const Escape& e) { return x < e.at; });
        return it == escapes_.begin() ? nullptr : &*(it - 1);
    }
    std::size_t source_begin(std::size_t i) const {
        const Escape* e = escape_at_or_before(i);
        if (!e) return i;
        if (i < e->at + e->bytes) return e->from;
        return e->from + e->length + (i - e->at - e->bytes);
    }
    std::size_t source_end(std::size_t i) const {
        const Escape* e = escape_at_or_before(i);
        if (e && i < e->at + e->bytes) return e->from + e->length;
        return source_begin(i) + 1;
    }

    int hex4(std::size_t at) const {
        if (at + 4 > text_.size()) return -1;
        int v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int h = hex_value(text_[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    void escaped(std::size_t from, std::size_t length, std::string_view decoded) {
        escapes_.push_back({bytes_.size(), decoded.size(), from, length});
        bytes_.append(decoded);
    }

    // Decodes the escape at i (a backslash or a percent sign) when it is one.
    std::size_t decode_at(std::size_t i) {
        const char c = text_[i];
        if (c == '\\' && i + 1 < text_.size()) {
            char plain = 0;
            switch (text_[i + 1]) {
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
            if (plain) {
                escaped(i, 2, std::string_view(&plain, 1));
                return i + 2;
            }
            if (int cp = text_[i + 1] == 'u' ? hex4(i + 2) : -1; cp >= 0) {
                std::size_t len = 6;
                char32_t code = char32_t(cp);
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= text_.size() && text_[i + 6] == '\\' &&
                    text_[i + 7] == 'u') {
                    int low = hex4(i + 8);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((char32_t(cp) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                        len = 12;
                    }
                }
                if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
                std::string utf8;
                append_utf8(utf8, code);
                escaped(i, len, utf8);
                return i + len;
            }
        } else if (c == '%' && i + 2 < text_.size()) {
            int hi = hex_value(text_[i + 1]), lo = hex_value(text_[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char byte = static_cast<char>(hi * 16 + lo);
                escaped(i, 3, std::string_view(&byte, 1));
                return i + 3;
            }
        }
        bytes_.push_back(c);
        return i + 1;
    }

    std::string_view text_;
    bool decoded_ = false;
    std::string bytes_;
    std::vector<Escape> escapes_;
};

// Replacements found in a decoded text, applied to the text it came from.
class Cuts {
  public:
    // `with` is one of the placeholders, which live as long as the program.
    void add(std::size_t a, std::size_t b, std::string_view with) {
        if (b > a) cuts_.push_back({a, b, with});
    }
    bool empty() const { return cuts_.empty(); }
    // The end of the last cut, so a scan can tell what is taken already.
    std::size_t last_end() const { return cuts_.empty() ? 0 : cuts_.back().b; }

    // Overlapping cuts (of different rules) merge into the first one's.
    std::string apply(std::string_view text, const Decoded& decoded) {
        if (cuts_.empty()) return std::string(text);
        auto by_start = [](const Cut& x, const Cut& y) { return x.a < y.a; };
        if (!std::is_sorted(cuts_.begin(), cuts_.end(), by_start))
            std::stable_sort(cuts_.begin(), cuts_.end(), by_start);
        std::string out;
        out.reserve(text.size());
        std::size_t copied = 0;
        for (std::size_t k = 0; k < cuts_.size();) {
            auto [a, b] = decoded.source(cuts_[k].a, cuts_[k].b);
            std::string_view with = cuts_[k].with;
            std::size_t decoded_end = cuts_[k].b;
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

  private:
    struct Cut {
        std::size_t a, b;
        std::string_view with;
    };
    std::vector<Cut> cuts_;
};

template <class Find>
std::string redact_decoded(std::string_view text, Find&& find) {
    Decoded decoded(text);
    Cuts cuts;
    if constexpr (std::is_invocable_v<Find, std::string_view, const Decoded&, Cuts&>)
        find(decoded.view(), decoded, cuts);
    else
        find(decoded.view(), cuts);
    return cuts.apply(text, decoded);
}

// ---- The launch token and other secrets of this process ----

// Between two characters of a secret as it was written out: spaces, line breaks
// and the marks that group characters.
bool secret_gap_char(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '_' || c == ':' ||
           c == '.' || c == ',' || c == ';' || c == '+' || c == '/';
}

constexpr std::size_t kSecretRun = 12;

// Every run of at least 12 consecutive characters of a secret, in any letter
// case, also where spaces or grouping marks (up to three at a time) stand
// between its characters: 48 bits of a hex token, which no other text of a
// report spells by chance.
void find_secrets(std::string_view s, const std::vector<std::string>& secrets, Cuts& cuts) {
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
    for (const auto& secret : secrets) {
        std::string lower(secret.size(), ' ');
        std::transform(secret.begin(), secret.end(), lower.begin(), lower_ascii);
        std::unordered_map<std::string_view, std::size_t> runs;
        for (std::size_t o = 0; o + kSecretRun <= lower.size(); ++o)
            runs.try_emplace(std::string_view(lower).substr(o, kSecretRun), o);
        // Only where twelve characters in a row are all of the secret's own
        // (for a hex token: hex digits) is it looked up.
        bool own[256] = {};
        for (char c : lower) own[static_cast<unsigned char>(c)] = true;
        std::size_t run = 0;
        for (std::size_t q = 0; q < skeleton.size(); ++q) {
            run = own[static_cast<unsigned char>(skeleton[q])] ? run + 1 : 0;
            if (run < kSecretRun) continue;
            std::size_t p = q + 1 - kSecretRun;
            auto it = runs.find(std::string_view(skeleton).substr(p, kSecretRun));
            if (it == runs.end()) continue;
            std::size_t len = kSecretRun;
            while (p + len < skeleton.size() && it->second + len < lower.size() &&
                   skeleton[p + len] == lower[it->second + len])
                ++len;
            cuts.add(at[p], at[p + len - 1] + 1, "<token>");
            q = p + len - 1;
            run = 0;
        }
    }
}

// ---- Paths ----

bool path_stop(char32_t c, bool windows) { return !(windows && c == U'\\') && ends_path_run(c); }

// "&name=" or "?name=": the next parameter of a query the path stood in.
bool parameter_at(std::string_view s, std::size_t i) {
    if (s[i] != '&' && s[i] != '?') return false;
    std::size_t j = i + 1;
    while (j < s.size() && (ascii_alnum(s[j]) || s[j] == '_' || s[j] == '-' || s[j] == '.')) ++j;
    return j > i + 1 && j < s.size() && s[j] == '=';
}

std::size_t path_run_end(std::string_view s, std::size_t i, bool windows) {
    while (i < s.size()) {
        std::size_t j = i;
        if (path_stop(next_code_point(s, j), windows) || parameter_at(s, i)) break;
        i = j;
    }
    return i;
}

// Whether the last name of s[a, b) ends with a file extension: a dot, a letter
// and up to four more letters or digits ("x.jpg", "IMG_1.HEIC", not "2.5s").
bool ends_with_extension(std::string_view s, std::size_t a, std::size_t b) {
    std::string_view run = s.substr(a, b - a);
    std::size_t name = run.find_last_of("/\\");
    name = name == std::string_view::npos ? 0 : name + 1;
    std::size_t dot = run.rfind('.');
    if (dot == std::string_view::npos || dot <= name || dot + 1 >= run.size()) return false;
    std::string_view ext = run.substr(dot + 1);
    if (ext.size() > 5 || !ascii_alpha(ext[0])) return false;
    return std::all_of(ext.begin(), ext.end(), ascii_alnum);
}

// Where a path that starts at `start` ends. A path stops at white space; but
// folder and file names hold spaces too, so it goes on over the next few words
// of its line when one of them still holds a folder mark or ends with a file
// extension, and until it ends with a file name. A word that starts another
// path, a home or a placeholder ends the search.
std::size_t path_end(std::string_view s, std::size_t start, bool windows) {
    std::size_t end = path_run_end(s, start, windows);
    while (!ends_with_extension(s, start, end)) {
        std::size_t j = end, found = std::string_view::npos;
        for (int words = 0; words < 6 && j < s.size() && (s[j] == ' ' || s[j] == '\t'); ++words) {
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
            if (j >= s.size() || s[j] == '/' || s[j] == '~' || s[j] == '<') break;
            std::size_t w = path_run_end(s, j, windows);
            if (w == j) break;
            if (s.substr(j, w - j).find_first_of("/\\") != std::string_view::npos ||
                ends_with_extension(s, j, w)) {
                found = w;
                break;
            }
            j = w;
        }
        if (found == std::string_view::npos) break;
        end = found;
    }
    return end;
}

// The character before `at` may start a path after it: the text's start, a
// space, a quote, an opening bracket, a separator, "=".
bool path_may_start_at(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t c = next_code_point(text, i);
    if (c == U'>' || c == U'<' || c == U')' || c == U']' || c == U'}') return false;
    return c == U'=' || ends_path_run(c);
}

// The first folders of paths that tell how this system is laid out, not whose
// files it holds; and the bridge's routes, which log lines name.
bool system_folder(std::string_view first) {
    static constexpr std::string_view kept[] = {
        "usr",  "lib",  "lib32", "lib64", "libx32", "bin",    "sbin",     "etc",    "proc",
        "sys",  "dev",  "opt",   "run",   "ipc",    "thumb",  "edit",     "video",  "live",
        "face", "person", "events", "dialog", "instance", "map", "assets"};
    for (auto k : kept)
        if (first == k) return true;
    return false;
}

constexpr std::string_view kUserPrefixes[] = {"/Users/",  "/Volumes/", "/home/",
                                              "/run/media/", "/media/",   "/mnt/"};

bool word_start(std::string_view s, std::size_t at) { return at == 0 || !ascii_alnum(s[at - 1]); }
bool line_end(char c) { return c == '\n' || c == '\r'; }

// The length of "smb://" and the like at `i`: URLs of shares and file
// transfers, whose host and path name the user's machines and files.
std::size_t share_scheme_at(std::string_view s, std::size_t i) {
    std::size_t e = i;
    while (e < s.size() && e - i < 8 && ascii_alpha(s[e])) ++e;
    if (e == i || s.substr(e, 3) != "://") return 0;
    std::string_view scheme = s.substr(i, e - i);
    return in_list(scheme, {"smb", "cifs", "nfs", "afp", "sftp", "ftp", "ftps", "ssh", "sshfs", "dav", "davs",
                            "webdav", "webdavs"})
               ? scheme.size() + 3
               : 0;
}

void find_paths(std::string_view s, Cuts& cuts) {
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Shares: "smb://nas/photos/kid.jpg" becomes "smb://<path>".
        if (ascii_alpha(c) && word_start(s, i)) {
            if (std::size_t scheme = share_scheme_at(s, i)) {
                std::size_t j = i + scheme;
                std::size_t end = j < s.size() && s[j] != '<' ? path_end(s, j, false) : j;
                cuts.add(j, end, "<path>");
                i = std::max(end, j);
                continue;
            }
        }
        // file: URLs, host and path: "file://<path>".
        if ((c == 'f' || c == 'F') && word_start(s, i) && at_ci(s, i, "file:")) {
            std::size_t j = i + 5;
            for (int k = 0; k < 2 && j < s.size() && s[j] == '/'; ++k) ++j;
            if (j < s.size() && s[j] != '<' && s[j] != '~') {
                std::size_t end = path_end(s, j, false);
                if (end > j) {
                    cuts.add(j, end, "<path>");
                    i = end;
                    continue;
                }
            }
            i = j;
            continue;
        }
        // Windows: a drive ("C:\Users\x", "D:/Photos") or a share ("\\nas\photos").
        if (ascii_alpha(c) && word_start(s, i) && i + 2 < s.size() && s[i + 1] == ':' &&
            (s[i + 2] == '\\' || s[i + 2] == '/') && (i + 3 >= s.size() || s[i + 3] != '/')) {
            std::size_t end = path_end(s, i + 3, true);
            cuts.add(i, end, "<path>");
            i = end;
            continue;
        }
        if (c == '\\' && i + 2 < s.size() && s[i + 1] == '\\' && ascii_alnum(s[i + 2]) &&
            (i == 0 || s[i - 1] != '\\')) {
            std::size_t end = path_end(s, i + 2, true);
            cuts.add(i, end, "<path>");
            i = end;
            continue;
        }
        if (c != '/') {
            ++i;
            continue;
        }
        bool prefixed = false;
        for (std::string_view prefix : kUserPrefixes)
            if (s.substr(i, prefix.size()) == prefix) prefixed = true;
        if (prefixed) {
            std::size_t end = path_end(s, i, false);
            cuts.add(i, end, "<path>");
            i = end;
            continue;
        }
        std::size_t next = i + 1;
        // A share written "//nas/photos" (as mount takes it), not the "//" of a URL.
        if (next + 1 < s.size() && s[next] == '/' && ascii_alnum(s[next + 1]) && path_may_start_at(s, i) &&
            (i == 0 || s[i - 1] != ':')) {
            std::size_t run = path_run_end(s, next + 1, false);
            if (s.substr(next + 1, run - next - 1).find('/') != std::string_view::npos) {
                std::size_t end = path_end(s, i, false);
                cuts.add(i, end, "<path>");
                i = end;
                continue;
            }
        }
        if (next >= s.size() || s[next] == '/' || !path_may_start_at(s, i)) {
            i = next;
            continue;
        }
        std::size_t run = path_run_end(s, next, false);
        if (run == next) {
            i = next;
            continue;
        }
        std::size_t slash = s.substr(next, run - next).find('/');
        std::string_view first = s.substr(next, slash == std::string_view::npos ? run - next : slash);
        if (system_folder(first)) {
            i = run;
            continue;
        }
        std::size_t end = path_end(s, i, false);
        cuts.add(i, end, "<path>");
        i = end;
    }
}

// Folders of a user's home, as a path relative to it names them.
bool user_folder_name(std::string_view name) {
    static constexpr std::string_view names[] = {
        "Desktop", "Documents", "Downloads", "Pictures", "Photos", "Videos", "Movies", "Music",
        "Public",  "Templates", "Dropbox",   "OneDrive", "Nextcloud", "桌面", "文档", "下载",
        "图片",    "照片",      "视频",      "音乐",     "公共",      "模板"};
    // As the system names them: "photos/b" may as well be a path inside a
    // library folder, whose names a report keeps after its placeholder.
    for (auto n : names)
        if (name == n) return true;
    return false;
}

// Whether the word at `a` goes on a path that starts in one of the few words
// before it on its line ("/mnt/My Family Pictures/x.jpg"): such a path is
// the absolute rules' to take whole.
bool inside_earlier_path(std::string_view s, std::size_t a) {
    std::size_t j = a;
    for (int words = 0; words < 6; ++words) {
        std::size_t e = j;
        while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
        if (e == j || e == 0) return false;
        std::size_t w = e;
        while (w > 0 && s[w - 1] != ' ' && s[w - 1] != '\t' && !line_end(s[w - 1])) --w;
        std::string_view word = s.substr(w, e - w);
        if (std::size_t slash = word.find_first_of("/\\"); slash != std::string_view::npos)
            return path_end(s, w + slash, word[slash] == '\\') >= a;
        j = w;
    }
    return false;
}

// Paths that are not absolute but still name the user's files: under a home
// ("~/Pictures/x.jpg", "~kim/x"), relative to where a program stood ("./x",
// "../kim/x"), or under one of a home's own folders ("Pictures/2019/x.jpg").
// Looked for at every "/", from the start of the word it stands in. Run before
// the home folder becomes "~", whose paths keep their tails.
void find_relative_paths(std::string_view s, Cuts& cuts) {
    for (std::size_t slash = s.find('/'); slash != std::string_view::npos; slash = s.find('/', slash + 1)) {
        // Back to the start of the word, not past a character that ends a path.
        std::size_t a = slash;
        while (a > 0 && slash - a < 256) {
            std::size_t b = a - 1;
            while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
            std::size_t j = b;
            char32_t cp = next_code_point(s, j);
            if (cp == U'=' || ends_path_run(cp)) break;
            a = b;
        }
        std::size_t run = path_run_end(s, a, false);
        std::string_view word = s.substr(a, run - a);
        if (a == slash || s[a] == '/' || !path_may_start_at(s, a)) {
            // Absolute paths have their own rules.
            slash = run > slash ? run - 1 : slash;
            continue;
        }
        std::string_view first = s.substr(a, slash - a);
        bool home = first.front() == '~' && (first.size() == 1 || ascii_alpha(first[1]) || first[1] == '_');
        bool relative = home || first == "." || first == ".." || user_folder_name(first);
        if (!relative && first.find_first_of(":@") == std::string_view::npos) {
            for (std::size_t at = slash + 1; at < run && !relative;) {
                std::size_t next = s.find('/', at);
                if (next == std::string_view::npos || next > run) next = run;
                relative = user_folder_name(s.substr(at, next - at));
                at = next + 1;
            }
        }
        if (!relative || word.find("://") != std::string_view::npos || inside_earlier_path(s, a)) {
            slash = run > slash ? run - 1 : slash;
            continue;
        }
        std::size_t end = path_end(s, a, false);
        cuts.add(a, end, "<path>");
        slash = end > slash ? end - 1 : slash;
    }
}

// ---- Coordinates ----

std::size_t window_end(std::string_view text, std::size_t start) {
    std::size_t end = std::min(text.size(), start + 24);
    std::size_t i = start, last = start;
    while (i < end) {
        std::size_t before = i;
        next_code_point(text, i);
        if (i > end) return before;
        last = i;
    }
    return last;
}

bool coordinate_char(char c) { return ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where the value after a coordinate key starts and ends, when the key is
// followed within a short window by ":" or "=" and a number (quotes and spaces
// in between). The key ends at `start`.
std::optional<std::pair<std::size_t, std::size_t>> coordinate_value(std::string_view text,
                                                                    std::size_t start) {
    std::size_t end = window_end(text, start);
    std::size_t sep = start;
    while (sep < end && text[sep] != ':' && text[sep] != '=') ++sep;
    if (sep >= end) return std::nullopt;
    std::size_t i = sep + 1;
    while (i < end) {
        if (text[i] == '"') {
            ++i;
            continue;
        }
        std::size_t j = i;
        char32_t c = next_code_point(text, j);
        if (j > end || !is_unicode_white_space(c)) break;
        i = j;
    }
    if (i >= end) return std::nullopt;
    std::size_t run = i;
    while (run < end && coordinate_char(text[run])) ++run;
    if (run == i) return std::nullopt;
    // The exponent of a JSON number ("1e-05") belongs to it: left behind, it
    // would follow the null.
    if (run < text.size() && (text[run] == 'e' || text[run] == 'E')) {
        std::size_t e = run + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && ascii_digit(text[e])) {
            while (e < text.size() && ascii_digit(text[e])) ++e;
            run = e;
        }
    }
    return std::pair{i, run};
}

// The last two words of a member or parameter name ("GPSLatitude",
// "gps_lat", "X-Tavrin-Token", "csrfToken", "APIKey"): words end at marks
// between them and where the letter case turns from lower to upper.
struct LastWords {
    std::string_view last, before;
};
LastWords last_words(std::string_view key) {
    LastWords w;
    std::size_t start = std::string_view::npos;
    auto close = [&](std::size_t end) {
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
            if (ascii_lower(prev) || ascii_digit(prev) || (ascii_upper(prev) && next_lower)) close(i);
        }
        if (start == std::string_view::npos) start = i;
    }
    close(key.size());
    return w;
}

// The next ":" or "=" from i on (the end of s when there is none).
std::size_t next_separator(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != ':' && s[i] != '=') ++i;
    return i;
}

// The name written before the ":" or "=" at `sep` (quotes and spaces between
// them skipped): its start and end, and whether it was quoted.
struct KeyBefore {
    std::size_t start = 0, end = 0;
    bool quoted = false;
    std::size_t quote_at = 0;  // where its closing quote stands, when quoted
};
// `last_letters`: the letters (lower case) a name of interest may end with; a
// name ending otherwise is not looked at further.
std::optional<KeyBefore> key_before(std::string_view s, std::size_t sep, std::string_view last_letters) {
    std::size_t k = sep;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
    KeyBefore key;
    if (k > 0 && (s[k - 1] == '"' || s[k - 1] == '\'')) {
        key.quoted = s[k - 1] == '"';
        key.quote_at = --k;
    }
    if (k == 0 || last_letters.find(lower_ascii(s[k - 1])) == std::string_view::npos) return std::nullopt;
    key.end = k;
    while (k > 0 && key.end - k < 64 &&
           (ascii_alnum(s[k - 1]) || s[k - 1] == '_' || s[k - 1] == '-' || s[k - 1] == '.'))
        --k;
    if (k == key.end || (k > 0 && key.end - k >= 64)) return std::nullopt;
    key.start = k;
    return key;
}

bool is_coordinate_key(const LastWords& words) {
    for (std::string_view w : {"lat", "lon", "lng", "latitude", "longitude"})
        if (equal_ci(words.last, w)) return true;
    return false;
}

// A decimal number at `i` ("-31.2345678"), not part of a longer word or number:
// its end and its digits after the point, or nothing.
struct Number {
    std::size_t start = 0, end = 0;
    std::size_t decimals = 0;
    double value(std::string_view s) const {
        return std::strtod(std::string(s.substr(start, end - start)).c_str(), nullptr);
    }
};
std::optional<Number> number_at(std::string_view s, std::size_t i) {
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '.' || s[i - 1] == '_')) return std::nullopt;
    std::size_t j = i;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
    std::size_t digits = j;
    while (j < s.size() && ascii_digit(s[j])) ++j;
    if (j == digits || j - digits > 3) return std::nullopt;
    Number n;
    if (j + 1 < s.size() && s[j] == '.' && ascii_digit(s[j + 1])) {
        std::size_t point = j++;
        while (j < s.size() && ascii_digit(s[j])) ++j;
        n.decimals = j - point - 1;
    }
    if (j < s.size() && (ascii_alpha(s[j]) || s[j] == '_' ||
                         (s[j] == '.' && j + 1 < s.size() && ascii_digit(s[j + 1]))))
        return std::nullopt;
    n.end = j;
    n.start = i;
    return n;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// A mark after a number of a degrees-minutes-seconds position.
template <std::size_t N>
std::size_t mark_at(std::string_view s, std::size_t i, const std::string_view (&marks)[N]) {
    for (std::string_view m : marks)
        if (s.substr(i, m.size()) == m) return m.size();
    return 0;
}

// A hemisphere letter standing alone.
bool hemisphere_at(std::string_view s, std::size_t i) {
    return i < s.size() && std::string_view("NSEWnsew").find(s[i]) != std::string_view::npos &&
           (i + 1 >= s.size() || !ascii_alpha(s[i + 1]));
}

// Positions written as degrees, minutes and seconds ("31°14'4.44\" N",
// "31 deg 14' 4.44\" N", "4.44\" N"): a degree with minutes or a hemisphere, or
// a precise degree alone (three decimals), or seconds or minutes with a
// hemisphere. A plain angle ("rotated 90°") stays.
std::size_t dms_end(std::string_view s, const Number& first) {
    // Every mark starts with one of these bytes: most numbers are followed by none.
    constexpr std::string_view mark_starts = "\xC2\xE2\"'d";
    std::size_t after = skip_spaces(s, first.end);
    if (after >= s.size() || mark_starts.find(s[after]) == std::string_view::npos) return 0;
    static constexpr std::string_view degree[] = {"°", "º", "deg"};
    static constexpr std::string_view minute[] = {"'", "′"};
    static constexpr std::string_view second[] = {"\"", "″", "''"};
    std::size_t j = skip_spaces(s, first.end);
    if (std::size_t d = mark_at(s, j, degree)) {
        j += d;
        if (s.substr(j - d, d) == "deg" && j < s.size() && ascii_alpha(s[j])) return 0;
        std::size_t end = j;
        bool minutes = false;
        if (auto m = number_at(s, skip_spaces(s, j))) {
            std::size_t k = skip_spaces(s, m->end);
            if (std::size_t mm = mark_at(s, k, minute)) {
                minutes = true;
                end = k + mm;
                if (auto sec = number_at(s, skip_spaces(s, end))) {
                    std::size_t q = skip_spaces(s, sec->end);
                    if (std::size_t sm = mark_at(s, q, second)) end = q + sm;
                }
            }
        }
        std::size_t h = skip_spaces(s, end);
        bool hemisphere = hemisphere_at(s, h);
        if (hemisphere) end = h + 1;
        return minutes || hemisphere || first.decimals >= 3 ? end : 0;
    }
    std::size_t mark = mark_at(s, j, second);
    if (!mark) mark = mark_at(s, j, minute);
    if (!mark) return 0;
    // "12's": an apostrophe and a word, not minutes and a hemisphere.
    if (s[j] == '\'' && j + mark < s.size() && ascii_alpha(s[j + mark])) return 0;
    std::size_t h = skip_spaces(s, j + mark);
    return hemisphere_at(s, h) ? h + 1 : 0;
}

bool latitude_range(double v) { return v >= -90 && v <= 90; }
bool longitude_range(double v) { return v >= -180 && v <= 180; }

// A position written with hemisphere letters, one number of it: "N31.23456",
// "N 31.23456" or "31.23456N" (a decimal with a point).
struct HemisphereNumber {
    std::size_t start = 0, end = 0;
    bool latitude = false;
    double value = 0;
};
std::optional<HemisphereNumber> hemisphere_number(std::string_view s, std::size_t i) {
    // Upper case only: "1.5 s" and "2.5e" are seconds and exponents.
    auto axis = [](char c) -> std::optional<bool> {
        switch (c) {
            case 'N': case 'S': return true;
            case 'E': case 'W': return false;
            default: return std::nullopt;
        }
    };
    auto decimal = [&](std::size_t j, std::size_t& end) {
        std::size_t d = j;
        while (j < s.size() && ascii_digit(s[j])) ++j;
        if (j == d || j - d > 3 || j + 1 >= s.size() || s[j] != '.' || !ascii_digit(s[j + 1])) return false;
        for (++j; j < s.size() && ascii_digit(s[j]);) ++j;
        end = j;
        return true;
    };
    auto free_after = [&](std::size_t j) {
        return j >= s.size() || !(ascii_alnum(s[j]) || s[j] == '_' || (s[j] == '.' && j + 1 < s.size() &&
                                                                      ascii_digit(s[j + 1])));
    };
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_' || s[i - 1] == '.')) return std::nullopt;
    HemisphereNumber h;
    h.start = i;
    std::size_t end = 0;
    if (auto lat = axis(s[i])) {
        std::size_t j = i + 1 < s.size() && s[i + 1] == ' ' ? i + 2 : i + 1;
        if (!decimal(j, end) || !free_after(end)) return std::nullopt;
        h.latitude = *lat;
        h.value = std::strtod(std::string(s.substr(j, end - j)).c_str(), nullptr);
        h.end = end;
        return h;
    }
    if (!decimal(i, end)) return std::nullopt;
    std::size_t j = end < s.size() && s[end] == ' ' ? end + 1 : end;
    auto lat = j < s.size() ? axis(s[j]) : std::nullopt;
    if (!lat || !free_after(j + 1)) return std::nullopt;
    // "1.5e+3": an exponent, not east.
    if (j == end && (s[j] == 'e' || s[j] == 'E') && j + 1 < s.size() && (s[j + 1] == '+' || s[j + 1] == '-'))
        return std::nullopt;
    h.latitude = *lat;
    h.value = std::strtod(std::string(s.substr(i, end - i)).c_str(), nullptr);
    h.end = j + 1;
    return h;
}

// Whether the number [a, b) stands as a value of the report's JSON itself (in
// an array or after a member name), where only a JSON value may replace it.
bool json_value_at(std::string_view s, const Decoded& decoded, std::size_t a, std::size_t b) {
    while (a > 0 && (s[a - 1] == ' ' || s[a - 1] == '\t')) --a;
    b = skip_spaces(s, b);
    return a > 0 && std::string_view("[,:").find(s[a - 1]) != std::string_view::npos && decoded.literal(a - 1) &&
           b < s.size() && std::string_view(",]}").find(s[b]) != std::string_view::npos && decoded.literal(b);
}

void find_coordinates(std::string_view s, const Decoded& decoded, Cuts& cuts) {
    // Numbers after coordinate keys: the fixed keys (also quoted), within a
    // short window of the key, become null...
    std::vector<std::size_t> keyed;  // where those numbers start
    struct Key {
        std::string_view text;
        std::size_t l;  // where its "l" stands
    };
    static constexpr Key keys[] = {{"gps_lat", 4}, {"gps_lon", 4},   {"gps_lng", 4},
                                   {"\"lat\"", 1}, {"\"lon\"", 1},     {"\"lng\"", 1},
                                   {"latitude", 0}, {"longitude", 0}};
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 'l' && s[i] != 'L') continue;
        for (auto [key, offset] : keys) {
            if (i < offset) continue;
            std::size_t at = i - offset;
            if (!at_ci(s, at, key)) continue;
            auto value = coordinate_value(s, at + key.size());
            if (!value) continue;
            cuts.add(value->first, value->second, "null");
            keyed.push_back(value->first);
            break;
        }
    }
    // ...and so do those after every name whose last word is one ("lat=",
    // "GPSLatitude: ").
    for (std::size_t sep = next_separator(s, 0); sep < s.size(); sep = next_separator(s, sep + 1)) {
        auto key = key_before(s, sep, "tng");
        if (!key) continue;
        std::string_view name = s.substr(key->start, key->end - key->start);
        if (!is_coordinate_key(last_words(name))) continue;
        // The fixed keys had their turn.
        bool fixed = key->quoted && (equal_ci(name, "lat") || equal_ci(name, "lon") || equal_ci(name, "lng"));
        for (std::string_view k : {"gps_lat", "gps_lon", "gps_lng", "latitude", "longitude"})
            fixed = fixed || (name.size() >= k.size() && equal_ci(name.substr(name.size() - k.size()), k));
        if (fixed) continue;
        std::size_t v = skip_spaces(s, sep + 1);
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) ++v;
        if (v - key->end >= 24) continue;  // as far from its key as the fixed keys allow
        if (auto number = number_at(s, v)) {
            cuts.add(v, number->end, "null");
            keyed.push_back(v);
        }
    }
    // ...and so do those a coordinate word is followed by without a mark
    // ("lat 31.2345 lon 121.4567").
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((s[i] != 'l' && s[i] != 'L') || (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_'))) continue;
        std::size_t e = i;
        while (e < s.size() && ascii_alpha(s[e])) ++e;
        if (!in_list(s.substr(i, e - i), {"lat", "lon", "lng", "latitude", "longitude"}) || e >= s.size() ||
            (s[e] != ' ' && s[e] != '\t'))
            continue;
        std::size_t v = skip_spaces(s, e);
        if (auto number = number_at(s, v); number && v - e < 24) {
            cuts.add(v, number->end, "null");
            keyed.push_back(v);
        }
    }
    std::sort(keyed.begin(), keyed.end());
    auto is_keyed = [&](std::size_t at) { return std::binary_search(keyed.begin(), keyed.end(), at); };
    // Positions without a key, which become "<coord>" (null where the number
    // is a value of the report's JSON): degrees, minutes and seconds; a pair
    // with hemisphere letters; a pair of precise decimals that could be a
    // latitude and a longitude (in either order), unless both are fractions
    // below 1, as the corners of a face's box and scores are.
    auto cut_pair = [&](std::size_t a1, std::size_t b1, std::size_t a2, std::size_t b2) {
        std::string_view with =
            json_value_at(s, decoded, a1, b1) && json_value_at(s, decoded, a2, b2) ? "null" : "<coord>";
        if (!is_keyed(a1)) cuts.add(a1, b1, with);
        if (!is_keyed(a2)) cuts.add(a2, b2, with);
    };
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        bool may_start = ascii_digit(c);
        switch (c) {
            case 'N': case 'S': case 'E': case 'W': may_start = true; break;
            default: break;
        }
        if (auto h1 = may_start ? hemisphere_number(s, i) : std::nullopt) {
            std::size_t j = skip_spaces(s, h1->end);
            if (j < s.size() && s[j] == ',') j = skip_spaces(s, j + 1);
            auto h2 = j < s.size() && j > h1->end ? hemisphere_number(s, j) : std::nullopt;
            if (h2 && h1->latitude != h2->latitude) {
                double lat = h1->latitude ? h1->value : h2->value, lon = h1->latitude ? h2->value : h1->value;
                if (latitude_range(lat) && longitude_range(lon)) {
                    cuts.add(h1->start, h1->end, "<coord>");
                    cuts.add(h2->start, h2->end, "<coord>");
                    i = h2->end;
                    continue;
                }
            }
        }
        if (!ascii_digit(c) && c != '-' && c != '+') {
            ++i;
            continue;
        }
        auto first = number_at(s, i);
        if (!first) {
            ++i;
            while (i < s.size() && (ascii_alnum(s[i]) || s[i] == '.')) ++i;
            continue;
        }
        if (std::size_t end = dms_end(s, *first)) {
            cuts.add(i, end, "<coord>");
            i = end;
            continue;
        }
        if (first->decimals >= 4) {
            std::size_t j = skip_spaces(s, first->end);
            if (j < s.size() && s[j] == ',') j = skip_spaces(s, j + 1);
            if (j > first->end && j < s.size()) {
                auto second = number_at(s, j);
                double x = 0, y = 0;
                if (second && second->decimals >= 4 && (x = first->value(s), y = second->value(s), true) &&
                    ((latitude_range(x) && longitude_range(y)) || (longitude_range(x) && latitude_range(y))) &&
                    (std::abs(x) >= 1 || std::abs(y) >= 1)) {
                    cut_pair(i, first->end, j, second->end);
                    i = second->end;
                    continue;
                }
            }
        }
        i = first->end;
    }
}

// ---- Credentials ----

// What a credential's value is made of, when not quoted: up to a space, quote
// or separator.
bool credential_char(char c) {
    switch (c) {
        case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '\\': case '&':
        case ',': case ';': case '{': case '[': case '}': case ']': case ')': case '<':
            return false;
        default:
            return true;
    }
}

enum class CredentialKey { None, Value, Header };

// A name whose last word names a credential ("password", "client_secret",
// "X-Tavrin-Token", "apiKey", "pwd", "pass"); a header whose whole value is one
// (Authorization, Cookie).
CredentialKey credential_key(const LastWords& words) {
    std::string_view last = words.last;
    if (equal_ci(last, "authorization") || equal_ci(last, "cookie")) return CredentialKey::Header;
    static constexpr std::string_view whole[] = {
        "password", "passwd", "passphrase", "passcode", "pass",  "pwd",    "secret",
        "token",    "auth",   "credential", "credentials", "apikey", "privatekey"};
    for (auto w : whole)
        if (equal_ci(last, w)) return CredentialKey::Value;
    if (equal_ci(last, "key")) {
        static constexpr std::string_view kinds[] = {"api",  "access",  "secret",     "private",
                                                     "auth", "signing", "encryption", "client",
                                                     "session", "master"};
        for (auto k : kinds)
            if (equal_ci(words.before, k)) return CredentialKey::Value;
    }
    return CredentialKey::None;
}

bool base64_char(char c) { return ascii_alnum(c) || c == '+' || c == '/' || c == '-' || c == '_'; }

// The members of an auth header after its scheme, "username=\"kim\",
// realm=\"x\", response=\"6629f...\"" (Digest and the like): where each value
// stands, and whether the names are those of Digest. A quoted value ends at
// the quote that matches its opening one (an escaped quote inside a JSON
// string, or a plain one).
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
            while (e < s.size() && credential_char(s[e])) ++e;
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
    while (e < s.size() && credential_char(s[e])) ++e;
    return e;
}

// A quoted value keeps its quotes.
void cut_option_value(std::string_view s, std::size_t v, std::size_t e, Cuts& cuts) {
    if (e - v >= 2 && (s[v] == '"' || s[v] == '\'')) cuts.add(v + 1, e - 1, "<secret>");
    else cuts.add(v, e, "<secret>");
}

// Credentials given on a command line: "--password hunter9", "--api-key K"
// (every long option whose last word names a credential; "--token=X" is a
// name and a value like any other), and "-p hunter9", as mysql and sshpass
// take a password. "-p" means other things to other programs, so it counts
// only after a command on its line, and not before what is clearly not a
// password: a port or port mapping ("ssh -p 2222", "docker run -p 8080:80"),
// a path ("mkdir -p /srv/x") or another option. A file name after cp's "-p"
// goes too: hiding a name costs less than showing a password.
void find_flag_credentials(std::string_view s, Cuts& cuts) {
    // Whether the line holds a word before `seen`, kept as `i` moves on.
    std::size_t seen = 0;
    bool command = false;
    for (std::size_t i = s.find('-'); i != std::string_view::npos; i = s.find('-', i + 1)) {
        if (i > 0 && !(s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '"' || s[i - 1] == '\'' ||
                       s[i - 1] == '(' || s[i - 1] == '['))
            continue;
        std::size_t n = i + 1;
        if (n < s.size() && s[n] == '-') ++n;
        std::size_t name_start = n;
        while (n < s.size() && (ascii_alnum(s[n]) || s[n] == '-' || s[n] == '_')) ++n;
        std::string_view name = s.substr(name_start, n - name_start);
        bool long_option = name_start == i + 2;
        if (name.empty() || (!long_option && name.size() != 1)) continue;
        // "-u kim:hunter9", "--user=kim:hunter9" (curl, wget): the password
        // after the user's name.
        if (long_option ? (equal_ci(name, "user") || equal_ci(name, "proxy-user")) : (name == "u" || name == "U")) {
            std::size_t v = n < s.size() && s[n] == '=' && long_option ? n + 1 : skip_spaces(s, n);
            if (v == n) continue;
            std::size_t e = option_value_end(s, v);
            std::size_t quoted = e > v && (s[v] == '"' || s[v] == '\'') ? 1 : 0;
            std::size_t colon = s.substr(v, e - v).find(':');
            if (colon != std::string_view::npos && v + colon + 1 < e - quoted) cuts.add(v + colon + 1, e - quoted, "<secret>");
            i = std::max(i + 1, e) - 1;
            continue;
        }
        if (long_option) {
            if (credential_key(last_words(name)) != CredentialKey::Value) continue;
            std::size_t v = n;
            if (v < s.size() && (s[v] == ' ' || s[v] == '\t')) {
                v = skip_spaces(s, v);
            } else if (s.substr(v, 2) == "\",") {
                // A logged argument list: ["--password","hunter9"].
                v = skip_spaces(s, v + 2);
                if (v >= s.size() || s[v] != '"') continue;
                std::size_t e = s.find('"', v + 1);
                if (e == std::string_view::npos) continue;
                cuts.add(v + 1, e, "<secret>");
                i = e;
                continue;
            } else {
                continue;  // "--token=X" is a name and a value, "--password-file" another option
            }
            std::size_t e = option_value_end(s, v);
            cut_option_value(s, v, e, cuts);
            i = std::max(i + 1, e) - 1;
            continue;
        }
        if (name != "p" || n >= s.size() || (s[n] != ' ' && s[n] != '\t')) continue;
        // A command before it on its line.
        for (; seen < i; ++seen) {
            if (line_end(s[seen])) command = false;
            else if (char c = s[seen]; c != ' ' && c != '\t' && c != '"' && c != '\'' && c != '(' && c != '[')
                command = true;
        }
        if (!command) continue;
        std::size_t v = skip_spaces(s, n);
        std::size_t e = option_value_end(s, v);
        std::string_view value = s.substr(v, e - v);
        if (value.empty() || value.front() == '~' || value.front() == '.' ||
            value.find('/') != std::string_view::npos ||
            value.find_first_not_of("0123456789.:-,") == std::string_view::npos)
            continue;
        cut_option_value(s, v, e, cuts);
        i = e - 1;
    }
}

void find_key_credentials(std::string_view s, const Decoded& decoded, Cuts& cuts) {
    for (std::size_t sep = next_separator(s, 0); sep < s.size(); sep = next_separator(s, sep + 1)) {
        if (sep + 1 < s.size() && (s[sep + 1] == '=' || s[sep + 1] == '>'))
            continue;
        auto key = key_before(s, sep, "destnhly");
        if (!key) continue;
        LastWords words = last_words(s.substr(key->start, key->end - key->start));
        CredentialKey kind = credential_key(words);
        if (kind == CredentialKey::None) continue;
        std::size_t v = skip_spaces(s, sep + 1);
        char quote = 0;
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
            // A quote of the report's own JSON opens a value only after a member
            // name it quoted; elsewhere it closes the string the name stood in.
            if (s[v] == '"' && decoded.literal(v) && !(key->quoted && decoded.literal(key->quote_at)))
                continue;
            quote = s[v++];
        }
        if (v >= s.size() || s[v] == '<') continue;  // nothing, or replaced already
        std::size_t e = v;
        if (kind == CredentialKey::Header) {
            // "Authorization: Basic <secret>": the scheme tells what kind it was.
            std::size_t scheme = v;
            while (scheme < s.size() && ascii_alpha(s[scheme])) ++scheme;
            if (scheme > v && scheme < s.size() && s[scheme] == ' ') v = skip_spaces(s, scheme);
            // "Digest username=..., response=...": every member's value.
            AuthParams params = auth_params(s, decoded, v);
            for (auto [a, b] : params.values) cuts.add(a, b, "<secret>");
            if (!params.values.empty()) continue;
            e = v;
            while (e < s.size() && !line_end(s[e]) && s[e] != '"' && (!quote || s[e] != quote)) ++e;
        } else if (quote) {
            while (e < s.size() && !line_end(s[e]) && s[e] != quote) ++e;
        } else {
            while (e < s.size() && credential_char(s[e])) ++e;
        }
        while (e > v && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
        if (e == v) continue;
        if (!key->quoted && !quote && count_after(words.last, s, v, e)) continue;
        // A bare JSON value (a number, true, false) becomes another JSON value,
        // so the document stays whole.
        cuts.add(v, e, key->quoted && !quote ? "null" : "<secret>");
    }
}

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
    if (std::string_view("ASdghnprswxy").find(s[i]) == std::string_view::npos) return i;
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

void find_token_shapes(std::string_view s, const Decoded& decoded, Cuts& cuts) {
    for (std::size_t i = 0; i < s.size();) {
        // "scheme://user:password@host": the user part.
        if (s[i] == ':' && s.substr(i, 3) == "://") {
            std::size_t a = i + 3, e = a, at = std::string_view::npos;
            while (e < s.size() && std::string_view("/?#\"' \t\r\n<>\\").find(s[e]) == std::string_view::npos) {
                if (s[e] == '@') at = e;
                ++e;
            }
            if (at != std::string_view::npos && at > a) cuts.add(a, at, "<secret>");
            i = a;
            continue;
        }
        if (!word_start(s, i) || !(ascii_alpha(s[i]) || s[i] == '-')) {
            ++i;
            continue;
        }
        if (std::size_t e = prefixed_token_end(s, i); e > i) {
            cuts.add(i, e, "<secret>");
            i = e;
            continue;
        }
        // "Digest username=..., response=...": every member's value.
        if ((s[i] == 'd' || s[i] == 'D') && at_ci(s, i, "digest ")) {
            AuthParams params = auth_params(s, decoded, skip_spaces(s, i + 7));
            if (params.digest) {
                for (auto [a, b] : params.values) cuts.add(a, b, "<secret>");
                i = params.values.back().second;
                continue;
            }
        }
        // "Bearer <secret>", "Basic <secret>" (user:password, base64).
        bool bearer = at_ci(s, i, "bearer "), basic = at_ci(s, i, "basic ");
        if (bearer || basic) {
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
                i = e;
                continue;
            }
        }
        // A JSON web token: three base64url parts, the first a JSON object.
        if (s.substr(i, 3) == "eyJ") {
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
                i = e;
                continue;
            }
        }
        // A private key in PEM: its body, up to the END line (or as far as
        // base64 and line breaks go when that line was cut off).
        if (s.substr(i, 11) == "-----BEGIN ") {
            std::size_t label_end = s.find("-----", i + 11);
            if (label_end != std::string_view::npos && label_end - i < 80 &&
                s.substr(i + 11, label_end - i - 11).find("PRIVATE KEY") != std::string_view::npos) {
                std::size_t body = label_end + 5;
                std::size_t end = s.find("-----END", body);
                if (end != std::string_view::npos && s.substr(body, end - body).find('"') != std::string_view::npos)
                    end = std::string_view::npos;  // in another string: not this key's
                if (end == std::string_view::npos) {
                    end = body;
                    while (end < s.size() &&
                           (base64_char(s[end]) || s[end] == '=' || s[end] == ' ' || s[end] == ':' ||
                            s[end] == ',' || line_end(s[end])))
                        ++end;
                }
                cuts.add(body, end, "<secret>");
                i = std::max(end, body);
                continue;
            }
        }
        ++i;
    }
    // Long base64 runs of key material, encoded credentials or embedded data:
    // at least 40 characters mixing upper and lower case (an eighth each at
    // least) and digits. Hex digests and ids are all one case and stay.
    for (std::size_t i = 0; i < s.size();) {
        if (!base64_char(s[i])) {
            ++i;
            continue;
        }
        std::size_t e = i;
        std::size_t upper = 0, lower = 0, digits = 0;
        while (e < s.size() && base64_char(s[e])) {
            upper += ascii_upper(s[e]);
            lower += ascii_lower(s[e]);
            digits += ascii_digit(s[e]);
            ++e;
        }
        std::size_t len = e - i;
        while (e < s.size() && s[e] == '=') ++e;
        if (len >= 40 && upper * 8 >= len && lower * 8 >= len && digits >= 2) cuts.add(i, e, "<secret>");
        i = e;
    }
}

// ---- E-mail addresses, network addresses, the login name ----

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

void find_emails(std::string_view s, Cuts& cuts) {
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
    if (j < s.size() && (ascii_alnum(s[j]) || (s[j] == '.' && j + 1 < s.size() && ascii_digit(s[j + 1]))))
        return std::nullopt;
    return std::pair{j, bytes};
}


// Whether the dotted number [i, end) that reads as an IPv4 address is the
// version of the program named before it: "ffmpeg 10.2.1.3", "Chrome/10.2.1.3",
// "libvips-8.14.2.0", "version 10.2.1.3", "\"ffmpegVersion\":\"10.2.1.3\"". The
// name is a word that says "version", or a program or library this report may
// name. A port or a prefix length after it makes it an address whatever stands
// before.
bool dotted_version_at(std::string_view s, std::size_t i, std::size_t end) {
    if (end + 1 < s.size() && (s[end] == ':' || s[end] == '/') && ascii_digit(s[end + 1])) return false;
    std::size_t k = i;
    if (k > 0 && (s[k - 1] == '/' || s[k - 1] == '-' || s[k - 1] == '_')) {
        --k;
    } else {
        auto skip_back = [&](auto pred) {
            while (k > 0 && i - k < 8 && pred(s[k - 1])) --k;
        };
        auto space = [](char c) { return c == ' ' || c == '\t'; };
        skip_back(space);
        if (k > 0 && s[k - 1] == '"') --k;
        skip_back(space);
        if (k > 0 && (s[k - 1] == ':' || s[k - 1] == '=')) --k;
        skip_back(space);
        if (k > 0 && s[k - 1] == '"') --k;
        if (k == i) return false;
    }
    std::size_t w = k;
    while (w > 0 && k - w < 64 &&
           (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '-' || s[w - 1] == '+' || s[w - 1] == '.'))
        --w;
    if (w == k || !ascii_alpha(s[w]) || s[k - 1] == '.') return false;
    std::string_view word = s.substr(w, k - w);
    std::string_view last = last_words(word).last;
    if (in_list(last, {"v", "ver", "version", "versions", "release", "build", "rev", "revision"})) return true;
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
    // listed above shows as "<lan>" or "<ip>", which costs a report little, where
    // "camera 10.0.0.7" left as it is would tell where a machine stands.
    return false;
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

// Addresses say where a machine stands and MAC addresses and local host names
// name one: addresses of the local network (10/8, 172.16/12, 192.168/16,
// link-local 169.254/16; IPv6 link-local fe80::/10 and unique-local fc00::/7)
// become "<lan>", other IPv4 addresses "<ip>", MAC addresses "<mac>", local
// host names "<host>", and the user of "kim@localhost" or "kim@192.168.1.2"
// "<user>". Loopback, multicast and reserved addresses, well-known public
// resolvers and versions that read like addresses stay.
void find_network(std::string_view s, Cuts& cuts) {
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (ascii_digit(c)) {
            if (auto ip = ipv4_at(s, i)) {
                const auto& b = ip->second;
                bool lan = b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) ||
                           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
                bool kept = b[0] == 127 || b[0] == 0 || b[0] >= 224;
                for (std::array<int, 4> resolver : {std::array{8, 8, 8, 8}, std::array{8, 8, 4, 4},
                                                    std::array{1, 1, 1, 1}, std::array{1, 0, 0, 1},
                                                    std::array{9, 9, 9, 9}, std::array{149, 112, 112, 112},
                                                    std::array{208, 67, 222, 222}, std::array{208, 67, 220, 220}})
                    kept = kept || b == resolver;
                if (!kept && !dotted_version_at(s, i, ip->first)) cuts.add(i, ip->first, lan ? "<lan>" : "<ip>");
                i = ip->first;
                continue;
            }
        }
        if (std::size_t e = hex_value(c) >= 0 ? bare_mac_end(s, i) : i; e > i) {
            cuts.add(i, e, "<mac>");
            i = e;
            continue;
        }
        if (hex_value(c) >= 0 && (i == 0 || !(ascii_alnum(s[i - 1]) || s[i - 1] == ':' || s[i - 1] == '-'))) {
            // MAC: six pairs of hex digits joined by ":" or "-".
            std::size_t j = i;
            char sep = i + 2 < s.size() ? s[i + 2] : 0;
            int pairs = 0;
            if (sep == ':' || sep == '-') {
                while (pairs < 6 && j + 1 < s.size() && hex_value(s[j]) >= 0 && hex_value(s[j + 1]) >= 0) {
                    ++pairs;
                    j += 2;
                    if (pairs < 6) {
                        if (j >= s.size() || s[j] != sep) break;
                        ++j;
                    }
                }
            }
            if (pairs == 6 && (j >= s.size() || !(ascii_alnum(s[j]) || s[j] == sep))) {
                cuts.add(i, j, "<mac>");
                i = j;
                continue;
            }
            // IPv6: hex groups and colons, at least two colons.
            std::size_t e = i;
            int colons = 0;
            while (e < s.size() && (hex_value(s[e]) >= 0 || s[e] == ':')) colons += s[e++] == ':';
            if (colons >= 2 && !(e < s.size() && (ascii_alnum(s[e]) || s[e] == '.'))) {
                std::size_t group_end = s.find(':', i);
                int first = -1;
                if (group_end - i >= 1 && group_end - i <= 4) {
                    first = 0;
                    for (std::size_t k = i; k < group_end; ++k) first = first * 16 + hex_value(s[k]);
                }
                if (group_end - i == 4 && ((first >= 0xfe80 && first <= 0xfebf) || (first >= 0xfc00 && first <= 0xfdff))) {
                    if (e < s.size() && s[e] == '%')
                        for (++e; e < s.size() && (ascii_alnum(s[e]) || s[e] == '_' || s[e] == '-');) ++e;
                    cuts.add(i, e, "<lan>");
                }
                i = e;
                continue;
            }
        }
        ++i;
    }
    for (std::size_t dot = s.find('.'); dot != std::string_view::npos; dot = s.find('.', dot + 1)) {
        for (std::string_view suffix : {".local", ".lan", ".home.arpa"}) {
            if (!at_ci(s, dot, suffix)) continue;
            std::size_t h = local_host_start(s, dot, dot + suffix.size());
            if (h != std::string_view::npos) cuts.add(h, dot + suffix.size(), "<host>");
            break;
        }
    }
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        std::size_t l = at;
        while (l > 0 && email_local_char(s[l - 1])) --l;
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
void find_user(std::string_view s, const std::string& user, Cuts& cuts) {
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

}  // namespace

std::string redact_other_paths(std::string_view text) {
    return redact_decoded(text, [](std::string_view s, Cuts& cuts) { find_paths(s, cuts); });
}

std::string redact_relative_paths(std::string_view text) {
    return redact_decoded(text, [](std::string_view s, Cuts& cuts) { find_relative_paths(s, cuts); });
}

std::string redact_coordinates(std::string_view text) {
    return redact_decoded(text, [](std::string_view s, const Decoded& decoded, Cuts& cuts) {
        find_coordinates(s, decoded, cuts);
    });
}

std::string redact_credentials(std::string_view text) {
    return redact_decoded(text, [](std::string_view s, const Decoded& decoded, Cuts& cuts) {
        find_token_shapes(s, decoded, cuts);
        find_flag_credentials(s, cuts);
        find_key_credentials(s, decoded, cuts);
    });
}

std::string redact_emails(std::string_view text) {
    return redact_decoded(text, [](std::string_view s, Cuts& cuts) { find_emails(s, cuts); });
}

std::string redact_network(std::string_view text) {
    return redact_decoded(text, [](std::string_view s, Cuts& cuts) { find_network(s, cuts); });
}

bool ends_path_run(char32_t c) {
    if (is_unicode_white_space(c)) return true;
    switch (c) {
        case U'"': case U'\'': case U'(': case U')': case U',': case U':': case U';':
        case U'<': case U'>': case U'[': case U']': case U'\\': case U'`': case U'{':
        case U'}': case U'\u3001': case U'\u3002': case U'\uFF0C': case U'\uFF1A':
            return true;
        default:
            return false;
    }
}

RedactionContext build_redaction_context(const std::vector<std::string>& roots,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& user,
                                         const std::vector<std::string>& secrets) {
    RedactionContext ctx;
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (auto folder = usable_folder(roots[i])) ctx.roots.emplace_back(*folder, i + 1);
    std::stable_sort(ctx.roots.begin(), ctx.roots.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    if (home) ctx.home = usable_folder(*home);
    // A name replaced wherever it stands must not be one of the report's own
    // words (true, false, null, a number, a placeholder), nor so short or
    // common that it names nobody.
    static constexpr std::string_view own_words[] = {"root",  "true", "false", "null", "path",
                                                     "user",  "token", "secret", "email", "lan",
                                                     "mac",   "ip",   "host",  "coord"};
    auto own_word = [&](const std::string& name) {
        for (auto w : own_words)
            if (equal_ci(name, w)) return true;
        return false;
    };
    if (user && user->size() >= 2 && !own_word(*user) && !ascii_digit(user->front()) &&
        std::all_of(user->begin(), user->end(),
                    [](char c) { return ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }))
        ctx.user = *user;
    for (const auto& secret : secrets)
        if (secret.size() >= 16) ctx.secrets.push_back(secret);
    return ctx;
}

std::optional<std::string> home_from_environment() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return to_utf8_lossy(home);
}

namespace {

// The launch token of an earlier run, in a URL or a cookie: "token=<token>".
std::string redact_tokens(std::string text) {
    constexpr std::string_view key = "token=";
    std::size_t from = 0;
    while (true) {
        std::size_t at = std::string::npos;
        for (std::size_t i = from; i + key.size() <= text.size(); ++i)
            if (lower_ascii(text[i]) == 't' && at_ci(text, i, key)) {
                at = i;
                break;
            }
        if (at == std::string::npos) return text;
        std::size_t start = at + key.size();
        std::size_t end = start;
        while (end < text.size() && (ascii_alnum(text[end]) || text[end] == '-' || text[end] == '_')) ++end;
        if (end > start) text.replace(start, end - start, "<token>");
        from = start;
    }
}

}  // namespace

std::string redact_report_text(std::string_view text, const RedactionContext& ctx) {
    // Secrets first: no other step may cut one into pieces it no longer finds.
    // Paths relative to a home go in the same pass, before the home becomes "~".
    std::string out = redact_decoded(text, [&](std::string_view s, Cuts& cuts) {
        find_secrets(s, ctx.secrets, cuts);
        find_relative_paths(s, cuts);
    });
    out = RootMatcher(ctx).replace(std::move(out));
    if (ctx.home) out = replace_folder_forms(std::move(out), *ctx.home, "~");
    out = redact_other_paths(out);
    out = redact_coordinates(out);
    out = redact_tokens(std::move(out));
    out = redact_credentials(out);
    out = redact_emails(out);
    out = redact_network(out);
    if (ctx.user)
        out = redact_decoded(out, [&](std::string_view s, Cuts& cuts) { find_user(s, *ctx.user, cuts); });
    return out;
}

KeptTail keep_text_tail(std::string_view text, std::size_t keep) {
    if (keep >= text.size()) return {std::string(text), false};
    std::size_t start = text.size() - keep;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    std::size_t nl = text.find('\n', start);
    if (nl != std::string_view::npos) start = nl + 1;
    return {std::string(text.substr(start)), true};
}

}  // namespace tavrin::report
