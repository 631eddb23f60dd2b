#pragma once
// The enumerations of the settings, with their name parsers. Browse requests read
// `sort`, `direction` and `group` with the same parsers, so a name means the same
// thing wherever the page sends it.

#include <expected>
#include <string>
#include <string_view>

namespace tavrin::domain {

enum class AppearanceTheme { System, Light, Dark };
enum class UiLanguage { System, ZhHans, En };
enum class BrowseView { Grid, List, Gallery, Map };
enum class BrowseSort { Captured, Name, Place, Camera, Mtime, Size, Duration };
enum class SortDirection { Asc, Desc };
enum class BrowseGroup { None, Folder, Kind, Year, Month, Day, Place, Camera, Favorite, Cull };
enum class TimezoneMode { Auto, Fixed, Wall };
enum class SettingScope { App, Library };

std::string_view to_str(AppearanceTheme v);
std::string_view to_str(UiLanguage v);
std::string_view to_str(BrowseView v);
std::string_view to_str(BrowseSort v);
std::string_view to_str(SortDirection v);
std::string_view to_str(BrowseGroup v);
std::string_view to_str(TimezoneMode v);
std::string_view to_str(SettingScope v);

// Exact, case-sensitive names. Any other text fails with the JSON reader's text
// "unknown variant `x`, expected one of `a`, `b`, ..." (names in declaration order),
// which argument readers pass on as their reason.
template <typename T>
using ParseResult = std::expected<T, std::string>;
ParseResult<AppearanceTheme> parse_appearance_theme(std::string_view s);
ParseResult<UiLanguage> parse_ui_language(std::string_view s);
ParseResult<BrowseView> parse_browse_view(std::string_view s);
ParseResult<BrowseSort> parse_browse_sort(std::string_view s);
ParseResult<SortDirection> parse_sort_direction(std::string_view s);
ParseResult<BrowseGroup> parse_browse_group(std::string_view s);
ParseResult<TimezoneMode> parse_timezone_mode(std::string_view s);
ParseResult<SettingScope> parse_setting_scope(std::string_view s);

}  // namespace tavrin::domain
