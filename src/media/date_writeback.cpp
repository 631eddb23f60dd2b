#include "media/date_writeback.hpp"

#include <fmt/format.h>

#include "lib/utf8.hpp"
#include "media/date_exif.hpp"
#include "media/edit_writeback.hpp"
#include "media/sniff.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWritable[] = {"jpg",  "jpeg", "png",  "tif",
                                          "tiff", "webp", "heic", "heif"};

ExifWriteOutcome failed(std::string message) {
    return {ExifWriteOutcome::Kind::Failed, std::move(message)};
}

struct AssetFile {
    std::string path;
    std::string kind;
    std::optional<int64_t> tz_offset_min;
};

}  // namespace

std::optional<std::string> exif_writable_extension(const fs::path& path) {
    if (sniff_raw_format(path)) return std::nullopt;
    std::string ext = path.extension().string();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
    ext = ext.substr(1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (auto w : kWritable)
        if (w == ext) return ext;
    return std::nullopt;
}

ExifWriteOutcome write_capture_date_exif(AppState& state, int64_t asset_id,
                                         const CaptureDateWrite& write) {
    AssetFile file;
    {
        auto guard = lock_db(state);
        if (!guard) return failed(guard.error().display());
        auto st = (*guard)->prepare_cached("SELECT path, kind, tz_offset_min FROM assets WHERE id = ?1");
        if (!st || !st->bind(1, asset_id)) return failed("照片已经不在索引里");
        auto has = st->step();
        if (!has || !*has) return failed("照片已经不在索引里");
        file.path = st->text(0);
        file.kind = st->text(1);
        file.tz_offset_min = st->opt_int64(2);
    }
    if (file.kind == "video") return {};
    const fs::path photo = file.path;
    if (!exif_writable_extension(photo)) return {};

    DateTagChange change;
    if (write.restore) {
        change.mode = DateTagChange::Mode::Restore;
        change.saved = *write.restore;
    } else if (auto text = write.write_date && write.date ? exif_date_text(*write.date)
                                                           : std::nullopt) {
        change.mode = DateTagChange::Mode::Set;
        change.date_text = *text;
        if (file.tz_offset_min) change.offset_text = exif_offset_text(*file.tz_offset_min);
    } else {
        change.mode = DateTagChange::Mode::Remove;
    }

    auto replaced = replace_photo_by_changed_copy(
        photo,
        [&](const fs::path& copy) -> Status {
            auto saved = read_date_tags(copy);
            if (!saved)
                return fail(AppError::internal(
                    saved.error().internal ? std::string("读取 EXIF 时发生内部错误")
                                           : fmt::format("读取 EXIF 失败：{}", saved.error().message)));
            if (write.journal)
                if (auto j = write.journal(*saved); !j) return j;
            if (auto e = change_date_tags(copy, change))
                return fail(AppError::internal(fmt::format("写入 EXIF 失败：{}", *e)));
            return {};
        },
        "date_write");
    if (!replaced) return failed(replaced.error().display());
    if (auto r = reindex_after_write(state, asset_id, photo, /*keep_thumbs=*/true); !r)
        return failed(fmt::format("文件已写入，但索引刷新失败：{}", r.error().display()));
    return {ExifWriteOutcome::Kind::Written, {}};
}

}  // namespace tavrin::media
