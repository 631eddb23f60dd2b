/*
 * Maps the settings enumerations to their text names and back, with one array of names for each. A
 * value's number is its index: to_str reads the array at that position, and parse_name turns the
 * position of a match back into the value. Both directions share the array, so a name from to_str
 * parses to the value it came from. The arrays must keep the order of the enumerators.
 */
#include "domain/settings_enums.hpp"

#include <fmt/core.h>

#include <array>
#include <cstddef>

namespace tavrin::domain {

namespace {

// The branch is chosen at compile time, so names[1] is not compiled for an array of one.
template <std::size_t N>
std::string expected_list(const std::array<std::string_view, N>& names) {
    if constexpr (N == 1) {
        return fmt::format("`{}`", names[0]);
    } else if constexpr (N == 2) {
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        std::string out = "one of ";
        for (std::size_t i = 0; i < N; ++i) {
            if (i) out += ", ";
            out += fmt::format("`{}`", names[i]);
        }
        return out;
    }
}

// T cannot be deduced from the arguments, so callers name it. It must number its values from 0
// without gaps: `list` is found at index 1 of kViews and becomes BrowseView::List.
template <typename T, std::size_t N>
ParseResult<T> parse_name(std::string_view s, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == s) return static_cast<T>(i);
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected {}", s, expected_list(names)));
}

// A new name goes at the same position as its enumerator. If the size is raised without adding a
// name, the last entry is an empty text, which would then parse as a value.
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kLanguages = {"system", "zh-Hans", "en"};
constexpr std::array<std::string_view, 4> kViews = {"grid", "list", "gallery", "map"};
constexpr std::array<std::string_view, 7> kSorts = {"captured", "name", "place",   "camera",
                                                    "mtime",    "size", "duration"};
constexpr std::array<std::string_view, 2> kDirections = {"asc", "desc"};
constexpr std::array<std::string_view, 10> kGroups = {
    "none", "folder", "kind", "year", "month", "day", "place", "camera", "favorite", "cull"};
constexpr std::array<std::string_view, 3> kModes = {"auto", "fixed", "wall"};
constexpr std::array<std::string_view, 2> kScopes = {"app", "library"};

}  // namespace

// The index is not checked here or in the overloads below, so the value must be a declared
// enumerator. The view points at a literal and stays valid for the whole run.
std::string_view to_str(AppearanceTheme v) {
    return kThemes[static_cast<std::size_t>(v)];
}
std::string_view to_str(UiLanguage v) {
    return kLanguages[static_cast<std::size_t>(v)];
}
std::string_view to_str(BrowseView v) {
    return kViews[static_cast<std::size_t>(v)];
}
std::string_view to_str(BrowseSort v) {
    return kSorts[static_cast<std::size_t>(v)];
}
std::string_view to_str(SortDirection v) {
    return kDirections[static_cast<std::size_t>(v)];
}
std::string_view to_str(BrowseGroup v) {
    return kGroups[static_cast<std::size_t>(v)];
}
std::string_view to_str(TimezoneMode v) {
    return kModes[static_cast<std::size_t>(v)];
}
std::string_view to_str(SettingScope v) {
    return kScopes[static_cast<std::size_t>(v)];
}

// Each parser pairs a type with its array. A wrong pair would still compile, since parse_name
// casts whatever index it finds.
ParseResult<AppearanceTheme> parse_appearance_theme(std::string_view s) {
    return parse_name<AppearanceTheme>(s, kThemes);
}
ParseResult<UiLanguage> parse_ui_language(std::string_view s) {
    return parse_name<UiLanguage>(s, kLanguages);
}
ParseResult<BrowseView> parse_browse_view(std::string_view s) {
    return parse_name<BrowseView>(s, kViews);
}
ParseResult<BrowseSort> parse_browse_sort(std::string_view s) {
    return parse_name<BrowseSort>(s, kSorts);
}
ParseResult<SortDirection> parse_sort_direction(std::string_view s) {
    return parse_name<SortDirection>(s, kDirections);
}
ParseResult<BrowseGroup> parse_browse_group(std::string_view s) {
    return parse_name<BrowseGroup>(s, kGroups);
}
ParseResult<TimezoneMode> parse_timezone_mode(std::string_view s) {
    return parse_name<TimezoneMode>(s, kModes);
}
ParseResult<SettingScope> parse_setting_scope(std::string_view s) {
    return parse_name<SettingScope>(s, kScopes);
}

}  // namespace tavrin::domain
