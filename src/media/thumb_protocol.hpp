#pragma once
// The media routes /thumb/<variant>/<id>, /video/<id> and /live/<id> of the
// loopback bridge, and the response helpers the edit, face and person routes
// share. /thumb/written/<id> is the small picture a date undo that waits for
// the user's word keeps of the photo as the program wrote it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "shell/media.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::media {

// Registers the handlers of "thumb", "video" and "live" with the bridge.
void register_thumb_routes();

shell::MediaResponse thumb_protocol_task(AppHandle& app, const shell::MediaRequest& request);
shell::MediaResponse video_protocol_task(AppHandle& app, const shell::MediaRequest& request);
shell::MediaResponse live_protocol_task(AppHandle& app, const shell::MediaRequest& request);

// 200 image/jpeg, cacheable for a year.
shell::MediaResponse jpeg_response(std::string bytes);
// Serves a file of the cache; anything that resolves outside the cache root is refused (404).
shell::MediaResponse serve_cached_file(const std::filesystem::path& thumbs_dir,
                                       const std::filesystem::path& file);
// One byte range (at most 8 MiB) of a file or of a slice of it.
shell::MediaResponse serve_video_range(const std::filesystem::path& path,
                                       std::optional<int64_t> offset, std::optional<int64_t> length,
                                       std::optional<std::string> range, bool head,
                                       std::optional<std::string> mime);

// Path grammar shared with the edit route: "<variant>/<id>" and "<id>".
struct ThumbPath {
    std::string variant;
    int64_t id = 0;
};
std::optional<ThumbPath> parse_variant_id_path(std::string_view path);
std::optional<int64_t> parse_id_path(std::string_view path);

inline constexpr uint64_t kMaxRangeBytes = 8388608;

}  // namespace tavrin::media
