#pragma once
// Where an organize plan puts a file: the date folder levels of a structure, the
// folders of a grouping, the cleaning of a place name into a folder name, and the
// numbered form of a name that is taken.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::domain {

enum class FolderSegment { Year, Month, Day, DateCompact };
enum class PlanGrouping { None, Year, Month, Day, Place };

inline constexpr const char* kUnsortedFolder = "未整理";
inline constexpr const char* kUnknownDateFolder = "未知日期";
inline constexpr const char* kNoPlaceFolder = "未标注地点";

// At most four levels, the whole date only alone, no level twice.
Status validate_structure(const std::vector<FolderSegment>& segments);

// The folder names of the segments for a date text (YYYY-MM-DD): none when the
// list is not empty and there is no date; an empty list when the list is empty.
Result<std::optional<std::vector<std::string>>> structure_folders(
    const std::vector<FolderSegment>& segments, const std::optional<std::string>& date_text);

// The grouping folders below the root (no structure in play).
std::vector<std::string> grouping_folders(PlanGrouping grouping,
                                          const std::optional<std::string>& date_text,
                                          const std::optional<std::string>& place);

// "/", ":", "\" and control characters become "-" (before trimming).
std::string sanitize_place_folder(std::string_view place);
// The folder of a place: cleaned, then white space, dots and white space trimmed.
std::string place_folder_name(std::string_view place);

// "<dir>/<base>-<n>.<ext>" for "<dir>/<base>.<ext>".
std::string numbered_name(std::string_view path, unsigned n);

// The file name "<base>-<n>.<ext>" for "<base>.<ext>", within `limit` bytes (a
// file system's limit on one name): a base too long is shortened at the end on
// a UTF-8 character boundary, the number and the extension kept.
std::string numbered_name_within(std::string_view file_name, unsigned n, std::size_t limit = 255);

}  // namespace tavrin::domain
