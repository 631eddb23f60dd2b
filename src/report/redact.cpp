#include "report/redact.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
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

std::size_t find_ci(std::string_view text, std::string_view key, std::size_t from) {
    if (key.empty() || text.size() < key.size()) return std::string_view::npos;
    for (std::size_t i = from; i + key.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < key.size(); ++k)
            if (lower_ascii(text[i + k]) != key[k]) {
                same = false;
                break;
            }
        if (same) return i;
    }
    return std::string_view::npos;
}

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

bool coordinate_char(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the value after a coordinate key starts and ends, when the key is
// followed within a short window by ":" or "=" and a number (quotes, escapes and
// spaces in between). The key ends at `start`.
std::optional<std::pair<std::size_t, std::size_t>> coordinate_value(std::string_view text,
                                                                    std::size_t start) {
    std::size_t end = window_end(text, start);
    std::size_t sep = start;
    while (sep < end && text[sep] != ':' && text[sep] != '=') ++sep;
    if (sep >= end) return std::nullopt;
    std::size_t i = sep + 1;
    while (i < end) {
        if (text[i] == '"' || text[i] == '\\') {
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
    return std::pair{i, run};
}

bool equal_ci(std::string_view text, std::string_view lower_key) {
    if (text.size() != lower_key.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (lower_ascii(text[k]) != lower_key[k]) return false;
    return true;
}

bool token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '_';
}

// The bridge's launch token (in a URL or a cookie) is a key to the running
// library; a report never carries it.
std::string redact_tokens(std::string text) {
    constexpr std::string_view key = "token=";
    std::size_t from = 0;
    while (true) {
        std::size_t at = find_ci(text, key, from);
        if (at == std::string::npos) return text;
        std::size_t start = at + key.size();
        std::size_t end = start;
        while (end < text.size() && token_char(text[end])) ++end;
        if (end > start) text.replace(start, end - start, "<token>");
        from = start;
    }
}

bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the byte before `at` is the letter of an escape such as "\n" in a JSON
// string (an odd run of backslashes before it), so the text after it begins anew.
bool after_escape_letter(std::string_view text, std::size_t at) {
    if (at < 2) return false;
    std::size_t slashes = 0;
    for (std::size_t k = at - 1; k > 0 && text[k - 1] == '\\'; --k) ++slashes;
    return slashes % 2 == 1;
}

// Where a word may begin: not right after a letter, digit or "_" of the same word.
bool word_starts_at(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    char c = text[at - 1];
    if (!ascii_alnum(c) && c != '_') return true;
    return after_escape_letter(text, at);
}

bool word_ends_at(std::string_view text, std::size_t at) {
    return at >= text.size() || (!ascii_alnum(text[at]) && text[at] != '_');
}

std::string replace_every(std::string_view text, std::string_view what, std::string_view with,
                          bool whole_words) {
    std::string out;
    std::size_t copied = 0, from = 0;
    while (true) {
        std::size_t at = text.find(what, from);
        if (at == std::string_view::npos) break;
        std::size_t end = at + what.size();
        if (whole_words && !(word_starts_at(text, at) && word_ends_at(text, end))) {
            from = at + 1;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out.append(with);
        copied = from = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// The character before `at` may start a path after it: the text's start, a
// space, a quote, an opening bracket, a separator, or an escape such as "\n".
bool path_may_start_at(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t c = next_code_point(text, i);
    if (c == U'>' || c == U'<' || c == U')' || c == U']' || c == U'}') return false;
    if (c == U'=' || ends_path_run(c)) return true;
    return after_escape_letter(text, at);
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

bool email_local_char(char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool email_domain_char(char c) { return ascii_alnum(c) || c == '.' || c == '-'; }

// A credential's value: what follows up to a space, quote or separator.
bool credential_char(char c) {
    switch (c) {
        case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '\\': case '&':
        case ',': case ';': case '{': case '[': case '}': case ']': case ')': case '<':
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string redact_other_paths(std::string_view text) {
    std::string out;
    std::size_t copied = 0, at = 0;
    while ((at = text.find('/', at)) != std::string_view::npos) {
        std::size_t next = at + 1;
        if (next >= text.size() || text[next] == '/' || !path_may_start_at(text, at)) {
            at = next;
            continue;
        }
        std::size_t i = next;
        std::size_t first_end = std::string_view::npos;
        while (i < text.size()) {
            std::size_t j = i;
            char32_t c = next_code_point(text, j);
            if (ends_path_run(c)) break;
            if (c == U'/' && first_end == std::string_view::npos) first_end = i;
            i = j;
        }
        if (i == next) {
            at = next;
            continue;
        }
        std::string_view first = text.substr(next, std::min(i, first_end) - next);
        if (!system_folder(first)) {
            out.append(text.substr(copied, at - copied));
            out.append("<path>");
            copied = i;
        }
        at = i;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string redact_credentials(std::string_view text) {
    // The scheme of an Authorization header, then members and parameters by name.
    static constexpr std::string_view schemes[] = {"bearer"};
    static constexpr std::string_view keys[] = {"password", "passwd", "passphrase", "secret",
                                                "token",    "api_key", "apikey",    "access_key",
                                                "private_key"};
    std::string out;
    std::size_t copied = 0, i = 0;
    auto replace = [&](std::size_t start, std::size_t end, std::string_view with) {
        out.append(text.substr(copied, start - copied));
        out.append(with);
        copied = end;
    };
    while (i < text.size()) {
        char first = lower_ascii(text[i]);
        std::size_t next = i + 1;
        if ((first == 'b' || first == 'p' || first == 's' || first == 't' || first == 'a') &&
            i >= copied && (i == 0 || !ascii_alnum(text[i - 1]) || after_escape_letter(text, i))) {
            for (std::string_view scheme : schemes) {
                if (i + scheme.size() >= text.size() || !equal_ci(text.substr(i, scheme.size()), scheme))
                    continue;
                std::size_t v = i + scheme.size();
                if (text[v] != ' ' && text[v] != '\t') continue;
                while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
                std::size_t e = v;
                while (e < text.size() && (ascii_alnum(text[e]) || std::string_view("-._~+/=").find(text[e]) != std::string_view::npos))
                    ++e;
                if (e - v < 8) continue;  // a word of a sentence, not a credential
                replace(v, e, "<secret>");
                next = e;
                break;
            }
            for (std::string_view key : keys) {
                if (next != i + 1) break;
                if (i + key.size() > text.size() || !equal_ci(text.substr(i, key.size()), key)) continue;
                std::size_t k = i + key.size();
                bool quoted_key = false;  // a JSON member's name (perhaps inside a string)
                std::size_t closers = 0;
                while (k < text.size() && closers < 3 && (text[k] == '"' || text[k] == '\'' || text[k] == '\\')) {
                    if (text[k] == '"') quoted_key = true;
                    ++k;
                    ++closers;
                }
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
                if (k >= text.size() || (text[k] != ':' && text[k] != '=')) continue;
                ++k;
                bool quoted_value = false;
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '"' ||
                                           text[k] == '\'' || text[k] == '\\')) {
                    if (text[k] == '"' || text[k] == '\'') quoted_value = true;
                    ++k;
                }
                std::size_t e = k;
                while (e < text.size() && credential_char(text[e])) ++e;
                if (e == k) continue;
                // A bare JSON value (a number, true, false) is replaced by another
                // JSON value, so the document stays whole.
                replace(k, e, quoted_key && !quoted_value ? "null" : "<secret>");
                next = e;
                break;
            }
        }
        i = next;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string redact_emails(std::string_view text) {
    std::string out;
    std::size_t copied = 0, at = 0;
    while ((at = text.find('@', at)) != std::string_view::npos) {
        std::size_t l = at;
        while (l > copied && email_local_char(text[l - 1])) --l;
        // The letter of an escape such as "\n" before the address stays.
        if (l < at && l > 0 && text[l - 1] == '\\' && after_escape_letter(text, l + 1)) {
            l += text[l] == 'u' ? std::min<std::size_t>(5, at - l) : 1;
        }
        while (l < at && text[l] == '.') ++l;
        std::size_t r = at + 1;
        while (r < text.size() && email_domain_char(text[r])) ++r;
        while (r > at + 1 && (text[r - 1] == '.' || text[r - 1] == '-')) --r;
        std::string_view domain = text.substr(at + 1, r - at - 1);
        std::size_t dot = domain.rfind('.');
        bool ok = l < at && !domain.empty() && ascii_alnum(domain.front()) &&
                  dot != std::string_view::npos && domain.size() - dot - 1 >= 2;
        if (ok)
            for (char c : domain.substr(dot + 1))
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ok = false;
        if (!ok) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, l - copied));
        out.append("<email>");
        copied = at = r;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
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
    // A name replaced where it stands alone must not be one of the report's own
    // words outside its strings (true, false, null, a number), nor so short or
    // common that it names nobody.
    if (user && user->size() >= 2 && *user != "root" && *user != "true" && *user != "false" &&
        *user != "null" && !(user->front() >= '0' && user->front() <= '9') &&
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

std::string redact_prefixed_paths(std::string_view text, std::string_view prefix) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (true) {
        std::size_t at = text.find(prefix, copied);
        if (at == std::string_view::npos) break;
        out.append(text.substr(copied, at - copied));
        out.append("<path>");
        std::size_t i = at + prefix.size();
        while (i < text.size()) {
            std::size_t j = i;
            if (ends_path_run(next_code_point(text, j))) break;
            i = j;
        }
        copied = i;
    }
    out.append(text.substr(copied));
    return out;
}

std::string redact_coordinates(std::string_view text) {
    // Every key holds one "l"; the text is walked once, and at each "l" the keys
    // are tried in this order.
    static constexpr std::string_view keys[] = {
        "gps_lat", "gps_lon", "gps_lng", "\"lat\"", "\"lon\"", "\"lng\"",
        "\\\"lat\\\"", "\\\"lon\\\"", "\\\"lng\\\"", "latitude", "longitude"};
    std::string out;
    std::size_t copied = 0, i = 0;
    while (i < text.size()) {
        if (text[i] != 'l' && text[i] != 'L') {
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        for (std::string_view key : keys) {
            std::size_t offset = key.find('l');
            if (i < offset || i - offset < copied || i - offset + key.size() > text.size()) continue;
            std::size_t at = i - offset;
            if (!equal_ci(text.substr(at, key.size()), key)) continue;
            auto value = coordinate_value(text, at + key.size());
            if (!value) continue;
            out.append(text.substr(copied, value->first - copied));
            out += "null";
            copied = next = value->second;
            break;
        }
        i = next;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string redact_report_text(std::string_view text, const RedactionContext& ctx) {
    std::string out(text);
    // Secrets first: no other step may cut one into pieces it no longer finds.
    for (const auto& secret : ctx.secrets) out = replace_every(out, secret, "<token>", false);
    out = RootMatcher(ctx).replace(std::move(out));
    if (ctx.home) out = replace_folder_forms(std::move(out), *ctx.home, "~");
    for (std::string_view prefix :
         {"/Users/", "/Volumes/", "/home/", "/run/media/", "/media/", "/mnt/"})
        out = redact_prefixed_paths(out, prefix);
    out = redact_other_paths(out);
    out = redact_coordinates(out);
    out = redact_tokens(std::move(out));
    out = redact_credentials(out);
    out = redact_emails(out);
    if (ctx.user) out = replace_every(out, *ctx.user, "<user>", true);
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
