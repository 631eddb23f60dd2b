/*
 * Builds the status shown to the front end from the last stored check, and decides which of two
 * versions is newer. Version texts go through `parse_version` into numbers and pre-release
 * identifiers, which `compare_versions` then orders; `is_newer_than_running` joins the two for the
 * status. `is_plain_version` is a separate, stricter test that shares nothing with the parser.
 */
#include "update/records.hpp"

#include <charconv>
#include <limits>

#include "lib/text.hpp"
#include "lib/version.hpp"

namespace tavrin::update {

namespace {

// Leading zeros are accepted; a number above the uint64_t range is refused, not wrapped.
bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

UpdateStatus build_update_status(const LocalUpdateState& local, bool auto_check) {
    UpdateStatus s;
    s.current_version = kAppVersion;
    s.auto_check = auto_check;
    s.last_checked_at = local.last_checked_at;
    if (local.latest) {
        const Manifest& m = *local.latest;
        s.latest_version = m.version;
        // Worked out on each call, so a stored manifest stops counting as an update once its
        // version is the running one.
        s.update_available = is_newer_than_running(m.version);
        s.published_at = m.published_at;
        s.notes = m.notes;
        s.size = m.size;
        s.min_system_version = m.min_system_version;
        s.update = m.update;
    }
    return s;
}

// For example "v1.2-rc.1+7" loses the "v" and "+7" and gives 1.2.0 with the identifiers "rc" and
// 1.
std::optional<ReleaseVersion> parse_version(std::string_view text) {
    std::string_view s = trim_ascii(text);
    if (s.starts_with('v') || s.starts_with('V')) s.remove_prefix(1);
    // Cut before looking for a dash, so that "1.0+a-b" has no pre-release part.
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    std::string_view core = s, pre;
    bool has_pre = false;
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        core = s.substr(0, dash);
        pre = s.substr(dash + 1);
        has_pre = true;
        if (pre.empty()) return std::nullopt;
    }
    ReleaseVersion v;
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t n = 0;
    while (true) {
        auto dot = core.find('.');
        std::string_view part = core.substr(0, dot);
        // The count is tested first, which keeps `parts[n]` in bounds and refuses a fourth number.
        if (n == 3 || !parse_u64(part, *parts[n])) return std::nullopt;
        ++n;
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    if (has_pre) {
        while (true) {
            auto dot = pre.find('.');
            std::string_view id = pre.substr(0, dot);
            if (id.empty()) return std::nullopt;
            uint64_t num = 0;
            bool digits = true;
            for (char c : id) digits = digits && c >= '0' && c <= '9';
            // Digits are stored as a number so that rc.10 ranks above rc.9.
            if (digits) {
                if (!parse_u64(id, num)) return std::nullopt;
                v.pre.emplace_back(num);
            } else {
                for (char c : id) {
                    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || c == '-';
                    if (!ok) return std::nullopt;
                }
                v.pre.emplace_back(std::string(id));
            }
            if (dot == std::string_view::npos) break;
            pre.remove_prefix(dot + 1);
        }
    }
    return v;
}

int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // The arguments are swapped on purpose: 1.0.0 has no identifiers and must rank above 1.0.0-rc.
    if (a.pre.empty() || b.pre.empty()) return cmp(b.pre.size(), a.pre.size());
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        // Index 0 is a number, which ranks below text.
        if (x.index() != y.index()) return x.index() == 0 ? -1 : 1;
        int c = x.index() == 0 ? cmp(std::get<0>(x), std::get<0>(y))
                               : std::get<1>(x).compare(std::get<1>(y));
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // With all shared identifiers equal, the shorter list is lower: rc before rc.1.
    return cmp(a.pre.size(), b.pre.size());
}

// False also when either text does not parse.
bool is_newer_than_running(std::string_view candidate) {
    auto running = parse_version(kAppVersion);
    auto other = parse_version(candidate);
    return running && other && compare_versions(*other, *running) > 0;
}

bool is_plain_version(std::string_view text) {
    if (text.empty()) return false;
    int parts = 0;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // A trailing dot, as in "1.2.", leaves an empty part and is refused.
        if (part.empty() || part.size() > 9 || ++parts > 3) return false;
        for (char c : part)
            if (c < '0' || c > '9') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace tavrin::update
