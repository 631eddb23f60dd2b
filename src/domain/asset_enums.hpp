#pragma once
// The five small enumerations of an asset row, with their stored texts (the same
// texts go to the page) and the forgiving readers used on stored values: a row
// written by another version never makes a list fail.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::domain {

enum class AssetKind { Image, Video, LivePair };
enum class AssetStatus { Ok, Error, Missing };
// Declared in order of trust: a lower member is a more trusted source.
enum class DateSource { ExifOriginal, ExifDigitized, FileName, FileModified, UserOverride };
enum class TzSource { Metadata, Filename, System };
enum class CullState { Unreviewed = 0, Keep = 1, Maybe = 2, Reject = 3 };

std::string_view to_str(AssetKind v);
std::string_view to_str(AssetStatus v);
std::string_view to_str(DateSource v);
std::string_view to_str(TzSource v);
std::string_view to_str(CullState v);

// "video" and "live_pair" are themselves; any other text is an image.
AssetKind parse_asset_kind(std::string_view s);
// "ok" and "missing" are themselves; any other text is an error row.
AssetStatus parse_asset_status(std::string_view s);
// The five texts exactly; any other text reads as file_modified.
DateSource parse_date_source(std::string_view s);
// The three texts exactly; any other text means the zone is unknown.
std::optional<TzSource> parse_tz_source(std::string_view s);
// Stored as 0..3; anything else reads as unreviewed.
CullState cull_state_from_int(int64_t v);

}  // namespace tavrin::domain
