#pragma once
// The thumbnail cache: JPEG files under <cache>/thumbs/v2, named after the asset's
// path and recorded in the `thumbs` table, kept valid by the file's modification
// time and file version. ensure_thumbnail is the one entry point; renders run on a pool of three
// threads, and a file that fails to render is not decoded again for ten minutes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "index/app_state.hpp"
#include "index/thumb_rows.hpp"
#include "lib/error.hpp"
#include "media/thumb_render.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::media {

// The thumbnail cache root: <per-user cache>/thumbs. Nothing is created.
Result<std::filesystem::path> thumbs_dir(AppHandle& app);

// The known variants, in this order: the long edge in pixels as text.
inline constexpr std::string_view kThumbVariants[] = {"256", "1024", "2048"};

// 256, 1024 or 2048; anything else is InvalidArgument "未知的缩略图规格：{}".
Result<uint32_t> thumb_variant_size(std::string_view variant);

// The rows of the cache live in the index; the cache's users name them here.
using index::ThumbRow;
using index::lookup_thumb_row;

// Returns the path of an up-to-date cached JPEG of the asset, rendering it on a
// miss. NotFound: the asset is gone or missing on disk; any other error is a
// render, file or database failure. `now` goes into `generated_at`. When
// `abandoned` turns true while the render waits or runs (the client left), the
// render stops and its failure is not remembered.
Result<std::filesystem::path> ensure_thumbnail(DbMutex& db, const std::filesystem::path& thumbs_dir,
                                               int64_t asset_id, std::string_view variant,
                                               int64_t now,
                                               const std::function<bool()>& abandoned = {});

// <root>/v2/<h[0..2]>/<h[2..18]>-<variant>.jpg with h the SHA-256 of the path text.
std::filesystem::path thumb_cache_path(const std::filesystem::path& thumbs_dir,
                                       std::string_view asset_path, std::string_view variant);
// The target with its extension replaced by "tmp-{pid}-{counter}".
std::filesystem::path thumb_temp_path(const std::filesystem::path& target);
// Equal text, or equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The failure memo: a render failure of (asset, variant) for one source file
// (its time and version) stays fresh for 600 s; fresh entries answer instead of
// a new render.
std::optional<std::string> recent_thumb_failure(int64_t asset_id, std::string_view variant,
                                                index::FileStamp source);
// Records a failure; true when it should be logged (no fresh entry for the same file).
bool remember_thumb_failure(int64_t asset_id, std::string_view variant, index::FileStamp source,
                            std::string text);

// Runs render_thumbnail on the thumbnail pool ("thumb-0".."thumb-2") and waits,
// asking `abandoned` now and then; once it says yes the render is cancelled (a
// render still queued never starts) and the wait ends.
Result<PixelSize> render_on_thumb_pool(const ThumbRenderRequest& request,
                                       const std::function<bool()>& abandoned = {});

// Test seams: the memo's monotonic clock, emptying the memo, and the number of
// renders started since the process began.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_thumb_failure_clock_for_tests(MonotonicClock clock);
void clear_thumb_failures_for_tests();
std::size_t thumb_failure_count_for_tests();
uint64_t thumb_renders_started();

}  // namespace tavrin::media
