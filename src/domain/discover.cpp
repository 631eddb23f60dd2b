/*
 * Turns a flat list of image paths into a short list of folders to propose. Paths are first
 * filtered by their segments and by the allowed and excluded bases, then each one left is counted
 * for its parent folder. Those counts climb to the ancestors up to an allowed base, so a folder's
 * total covers its subtree. Folders with enough images are then taken from the shallowest down,
 * leaving out those inside one already taken, and the result is ordered by image count. The work
 * is on text alone, without touching the file system.
 */
#include "domain/discover.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "lib/text.hpp"

namespace tavrin::domain {

namespace {

constexpr std::array<std::string_view, 14> kSkipNames = {
    "node_modules",    ".git",        ".svn",   ".hg",        "caches",
    "containers",      "deriveddata", ".Trash", ".fseventsd", ".Spotlight-V100",
    ".TemporaryItems", "pods",        ".build", ".cache"};
// These match the end of a segment, while the names above must equal the whole of it: "pods" rules
// out "Pods" but not "Tripods".
constexpr std::array<std::string_view, 9> kSkipSuffixes = {
    ".photoslibrary", ".app",          ".framework",     ".bundle",   ".xcassets",
    ".dsym",          ".sparsebundle", ".imovielibrary", ".aplibrary"};

// The result is a view into the caller's text, and "/" becomes empty, which the callers that take
// a base must handle.
std::string_view trimmed(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_unicode_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Leading and trailing white space; the other Unicode spaces never begin or end a
// path we produce ourselves.
std::string_view trim_space(std::string_view s) {
    while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_unicode_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
    return trimmed(a) == trimmed(b);
}

bool strictly_inside(std::string_view p, std::string_view base) {
    std::string_view t = trimmed(base);
    // The base "/" trims to nothing; without this test every absolute path would count as inside
    // it.
    if (t.empty()) return false;
    // The slash test keeps "/a/bc" out of "/a/b", and the size test before it keeps the index in
    // range.
    return p.size() > t.size() && starts_with(p, t) && p[t.size()] == '/';
}

bool at_or_inside_any(std::string_view p, const std::vector<std::string>& folders) {
    for (const auto& f : folders)
        if (same_folder(p, f) || strictly_inside(p, f)) return true;
    return false;
}

bool path_is_covered(std::string_view p, const std::vector<std::string>& root_paths) {
    for (const auto& r : root_paths) {
        std::string_view t = trimmed(r);
        if (t.empty()) continue;
        if (p == t || (p.size() > t.size() && starts_with(p, t) && p[t.size()] == '/')) return true;
    }
    return false;
}

std::optional<std::string> parent_folder(std::string_view p) {
    std::string_view t = trimmed(p);
    auto slash = t.rfind('/');
    // "/a/b/" gives "/a", while "/a" gives none, so climbing with this function ends below the
    // file system root.
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    return std::string(t.substr(0, slash));
}

std::size_t path_depth(std::string_view p) {
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
}

bool discover_segment_skipped(std::string_view segment) {
    // An absolute path starts with an empty segment, before its first slash, which must not rule
    // it out.
    if (segment.empty()) return false;
    if (segment.front() == '.') return true;
    std::string lower = ascii_lower(segment);
    for (auto n : kSkipNames)
        if (lower == n) return true;
    for (auto s : kSkipSuffixes)
        if (ends_with(lower, s)) return true;
    return false;
}

DiscoverBases discover_bases(const std::string& home,
                             const std::vector<std::string>& volume_bases) {
    DiscoverBases b;
    b.home = home;
    b.allowed.push_back(home);
    for (const auto& v : volume_bases) b.allowed.push_back(v);
    b.excluded.push_back(home + "/Library");
    b.excluded.push_back(home + "/.Trash");
    return b;
}

std::vector<DiscoveredFolder> select_discovered_folders(
    const std::vector<std::string>& paths, const DiscoverBases& bases,
    const std::vector<std::string>& root_paths) {
    std::map<std::string, uint64_t> counts;
    for (const auto& raw : paths) {
        std::string_view p = trim_space(raw);
        if (p.empty() || p.front() != '/') continue;
        bool skipped = false;
        std::size_t start = 0;
        // The file name is tested as well as the folders: "/a/b.jpg" yields "", "a" and "b.jpg",
        // so a hidden image is dropped too.
        while (start <= p.size()) {
            auto end = p.find('/', start);
            if (end == std::string_view::npos) end = p.size();
            if (discover_segment_skipped(p.substr(start, end - start))) {
                skipped = true;
                break;
            }
            start = end + 1;
        }
        if (skipped) continue;
        // An excluded base wins over an allowed one, which matters because the excluded folders
        // lie inside the allowed home.
        if (!at_or_inside_any(p, bases.allowed) || at_or_inside_any(p, bases.excluded)) continue;
        auto parent = parent_folder(p);
        if (!parent) continue;
        ++counts[*parent];
    }

    std::map<std::string, uint64_t> totals;
    // With the base "/h", two images in "/h/p/x" and one in "/h/p/y" give x 2, y 1, p 3 and "/h"
    // 3. Only p then reaches the minimum of 3 without being a base.
    for (const auto& [folder, n] : counts) {
        std::string g = folder;
        while (true) {
            totals[g] += n;
            bool at_base = false;
            for (const auto& b : bases.allowed)
                if (same_folder(g, b)) at_base = true;
            if (at_base) break;
            auto up = parent_folder(g);
            if (!up) break;
            g = std::move(*up);
        }
    }

    struct Candidate {
        std::string path;
        uint64_t total;
        std::size_t depth;
    };
    std::vector<Candidate> candidates;
    for (const auto& [folder, total] : totals) {
        if (total < DISCOVER_MIN_PHOTOS) continue;
        bool is_base = false;
        for (const auto& b : bases.allowed)
            if (same_folder(folder, b)) is_base = true;
        // A base is shallower than the folders below it, so as a candidate it would be taken first
        // and shut all of them out.
        if (is_base) continue;
        candidates.push_back({folder, total, path_depth(folder)});
    }
    // A folder has fewer slashes than anything inside it, so it comes before its descendants. The
    // single pass below relies on this: it only asks whether a candidate lies inside a folder
    // already selected, never the reverse. The path as last key makes the order the same on each
    // run.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.total != b.total) return a.total > b.total;
        return a.path < b.path;
    });

    std::vector<DiscoveredFolder> selected;
    for (const auto& c : candidates) {
        if (selected.size() >= DISCOVER_MAX_FOLDERS) break;
        bool inside = false;
        for (const auto& s : selected)
            if (strictly_inside(c.path, s.path)) inside = true;
        if (inside) continue;
        // A folder already under a root is still returned and takes up one of the places; only its
        // flag tells it apart.
        selected.push_back({c.path, c.total, path_is_covered(c.path, root_paths)});
    }
    std::sort(selected.begin(), selected.end(),
              [](const DiscoveredFolder& a, const DiscoveredFolder& b) {
                  if (a.photos != b.photos) return a.photos > b.photos;
                  return a.path < b.path;
              });
    return selected;
}

}  // namespace tavrin::domain
