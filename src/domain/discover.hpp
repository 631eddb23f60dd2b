#pragma once
// Pure rules of root discovery: which image paths count, how counts add up the
// folder tree, and which folders are proposed. Paths are compared as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::domain {

inline constexpr std::size_t DISCOVER_MAX_PATHS = 400000;
inline constexpr uint64_t DISCOVER_MIN_PHOTOS = 3;
inline constexpr std::size_t DISCOVER_MAX_FOLDERS = 12;

// The trimmed texts (trailing slashes removed) are equal.
bool same_folder(std::string_view a, std::string_view b);
// The trimmed base is not empty and p starts with it followed by "/".
bool strictly_inside(std::string_view p, std::string_view base);
bool at_or_inside_any(std::string_view p, const std::vector<std::string>& folders);
// p is a root or lies inside one.
bool path_is_covered(std::string_view p, const std::vector<std::string>& root_paths);
// The trimmed text before its last "/"; none when there is no "/" or it is the first character.
std::optional<std::string> parent_folder(std::string_view p);
std::size_t path_depth(std::string_view p);
// A path segment that rules out everything below it: hidden, a skipped name or suffix.
bool discover_segment_skipped(std::string_view segment);

struct DiscoveredFolder {
    std::string path;
    uint64_t photos = 0;
    bool covered = false;
};

struct DiscoverBases {
    std::string home;
    // The home directory and the folders that hold mounted volumes.
    std::vector<std::string> allowed;
    // {home}/Library and {home}/.Trash.
    std::vector<std::string> excluded;
};
DiscoverBases discover_bases(const std::string& home, const std::vector<std::string>& volume_bases);

// Counts the image paths per folder, adds the counts up the tree and selects at
// most DISCOVER_MAX_FOLDERS of the highest folders holding DISCOVER_MIN_PHOTOS images.
std::vector<DiscoveredFolder> select_discovered_folders(const std::vector<std::string>& paths,
                                                        const DiscoverBases& bases,
                                                        const std::vector<std::string>& root_paths);

}  // namespace tavrin::domain
