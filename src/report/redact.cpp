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

}  // namespace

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
                                         const std::optional<std::string>& home) {
    RedactionContext ctx;
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (auto folder = usable_folder(roots[i])) ctx.roots.emplace_back(*folder, i + 1);
    std::stable_sort(ctx.roots.begin(), ctx.roots.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    if (home) ctx.home = usable_folder(*home);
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
    out = RootMatcher(ctx).replace(std::move(out));
    if (ctx.home) out = replace_folder_forms(std::move(out), *ctx.home, "~");
    for (std::string_view prefix :
         {"/Users/", "/Volumes/", "/home/", "/run/media/", "/media/", "/mnt/"})
        out = redact_prefixed_paths(out, prefix);
    out = redact_coordinates(out);
    return redact_tokens(std::move(out));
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
