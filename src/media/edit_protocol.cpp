/*
 * Answers "edit" media requests with a JPEG thumbnail that has the asset's edit recipe applied.
 * The request path gives an asset id and a variant, and the preview row loaded under the database
 * lock decides between the plain thumbnail and an edited one. An edited one is served from a cache
 * file if the name built from the row exists; otherwise it is rendered from the plain thumbnail,
 * written to that name and read back. register_edit_route ties the task to its route and must run
 * before such requests can reach it.
 */
#include "media/edit_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "domain/edit_recipe.hpp"
#include "index/sidecars.hpp"
#include "lib/fd.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/edit_render.hpp"
#include "media/jpeg_read.hpp"
#include "media/thumb.hpp"
#include "media/thumb_protocol.hpp"
#include "media/file_io.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;
using shell::MediaRequest;
using shell::MediaResponse;
using shell::status_only;

namespace {

constexpr const char* kTarget = "tavrin_lib::media::edit_protocol";
constexpr int kEditQuality = 90;

// Failing to open and failing to read both give nullopt; the callers here answer 404 for either.
std::optional<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    bool read = read_all(fd, out);
    ::close(fd);
    if (!read) return std::nullopt;
    return out;
}

// Its own counter: temporary names of this cache never collide with the thumbnail cache's.
std::atomic<uint64_t> g_edit_cache_temp_counter{0};

}  // namespace

// The file stamp and the edit revision are part of the name, so a changed photo or edit leads to a
// new file and an old rendering is not picked up. Asset 7 with mtime 1700000000, version 2,
// revision 5 and variant "small" gives "7-1700000000-2-5-small.jpg".
fs::path edit_cache_path(const fs::path& thumbs_dir, int64_t asset_id, index::FileStamp file,
                         int64_t revision, std::string_view variant) {
    return thumbs_dir / "edits" /
           fmt::format("{}-{}-{}-{}-{}.jpg", asset_id, file.mtime, file.version, revision, variant);
}

// Writes beside the target and renames, so a reader finds either no file or a whole one. The
// temporary must stay in the same directory, because rename works only within one file system.
Status write_jpeg_atomic(const RgbImage& image, const fs::path& target) {
    auto bytes = encode_jpeg_full_chroma(image, kEditQuality);
    if (!bytes) return fail(AppError::io(std::make_error_code(std::errc::io_error), bytes.error().text()));
    fs::path temp = target;
    // The process id separates processes and the counter separates threads, so two renderings of
    // the same target do not write into one temporary.
    temp.replace_extension(fmt::format("tmp-{}-{}", ::getpid(), g_edit_cache_temp_counter.fetch_add(1) + 1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(AppError::io_errno(errno));
    if (!write_all(fd, *bytes)) {
        // Saved first, since close and unlink may overwrite errno.
        int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(AppError::io_errno(e));
    }
    // A delayed write error can show up at close; the rename is then not attempted.
    if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return fail(AppError::io_errno(e));
    }
    return {};
}

MediaResponse serve_plain_thumbnail(AppState& state, const fs::path& root, int64_t asset_id,
                                    std::string_view variant) {
    auto path = ensure_thumbnail(state.db, root, asset_id, variant, now_unix_secs());
    if (!path) {
        // A missing thumbnail is an ordinary answer and is not logged, unlike other errors.
        if (path.error().kind() == ErrorKind::NotFound) return status_only(404);
        log::warn(kTarget, "读取缩略图失败：{}", path.error().display());
        return status_only(500);
    }
    auto bytes = read_whole(*path);
    if (!bytes) return status_only(404);
    return jpeg_response(std::move(*bytes));
}

MediaResponse edit_protocol_task(AppHandle& app, const MediaRequest& request) {
    auto parsed = parse_variant_id_path(request.path);
    if (!parsed) return status_only(400);
    auto root = thumbs_dir(app);
    if (!root) return status_only(500);
    auto state = app.state();
    if (!state) return status_only(500);

    // Declared outside the block so that the row outlives the lock, which is released before any
    // thumbnail work or rendering.
    std::optional<index::PreviewSidecar> row;
    {
        auto guard = lock_db(*state);
        if (!guard) return status_only(500);
        auto loaded = index::load_preview_sidecar(**guard, parsed->id);
        if (!loaded) return status_only(500);
        row = std::move(*loaded);
    }
    // The file stamp is needed for the cache name, so a row without one gets the plain thumbnail
    // even if it has an edit.
    if (!row || !row->file || row->has_edit == 0)
        return serve_plain_thumbnail(*state, *root, parsed->id, parsed->variant);
    auto recipe = domain::parse_edit_recipe(row->edit_json);
    if (!recipe) return status_only(500);

    std::error_code ec;
    fs::create_directories(*root / "edits", ec);
    if (ec) {
        log::warn(kTarget, "无法创建编辑缓存目录：{}", ec.message());
        return status_only(500);
    }
    fs::path target = edit_cache_path(*root, parsed->id, *row->file, row->updated_at, parsed->variant);
    // write_jpeg_atomic puts only finished files under this name, so its presence is enough to
    // serve it.
    if (is_regular(target)) {
        auto bytes = read_whole(target);
        if (!bytes) return status_only(404);
        return jpeg_response(std::move(*bytes));
    }

    // The recipe is applied to the plain thumbnail of the same variant, not to the original photo.
    auto base = ensure_thumbnail(state->db, *root, parsed->id, parsed->variant, now_unix_secs());
    if (!base) {
        if (base.error().kind() == ErrorKind::NotFound) return status_only(404);
        log::warn(kTarget, "读取预览底图失败：{}", base.error().display());
        return status_only(500);
    }
    auto pixels = read_jpeg_scaled(*base, 1);
    if (!pixels) return status_only(500);
    RgbImage edited = apply_edit_recipe(std::move(*pixels), *recipe);
    if (auto w = write_jpeg_atomic(edited, target); !w) {
        log::warn(kTarget, "写入编辑缓存失败：{}", w.error().display());
        return status_only(500);
    }
    auto bytes = read_whole(target);
    if (!bytes) return status_only(404);
    return jpeg_response(std::move(*bytes));
}

void register_edit_route() {
    shell::register_media_route("edit", edit_protocol_task);
}

}  // namespace tavrin::media
