#pragma once
// The media route /edit/<variant>/<id>: the asset's thumbnail of that size,
// rotated and cropped by its saved edit, cached under <thumbs>/edits by asset,
// file time and version, edit revision and size. An asset without an edit gets its plain
// thumbnail.

#include <filesystem>
#include <string_view>

#include "index/asset_lookup.hpp"
#include "lib/error.hpp"
#include "media/thumb_render.hpp"
#include "shell/media.hpp"

namespace tavrin {
class AppHandle;
struct AppState;
}  // namespace tavrin

namespace tavrin::media {

void register_edit_route();

shell::MediaResponse edit_protocol_task(AppHandle& app, const shell::MediaRequest& request);
shell::MediaResponse serve_plain_thumbnail(AppState& state, const std::filesystem::path& thumbs_dir,
                                           int64_t asset_id, std::string_view variant);

// JPEG at quality 90 (no chroma subsampling) to a temporary file beside `target`,
// then renamed over it.
Status write_jpeg_atomic(const RgbImage& image, const std::filesystem::path& target);

// <thumbs>/edits/<id>-<mtime>-<file version>-<revision>-<variant>.jpg
std::filesystem::path edit_cache_path(const std::filesystem::path& thumbs_dir, int64_t asset_id,
                                      index::FileStamp file, int64_t revision, std::string_view variant);

}  // namespace tavrin::media
