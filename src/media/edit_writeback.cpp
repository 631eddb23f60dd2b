#include "media/edit_writeback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "fsops/unchanged.hpp"
#include "index/asset_lookup.hpp"
#include "index/thumb_rows.hpp"
#include "index/edit_journal.hpp"
#include "index/meta_journal.hpp"
#include "index/sidecars.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/date_writeback.hpp"
#include "media/file_bytes.hpp"
#include "media/edit_exif.hpp"
#include "media/exif.hpp"
#include "media/indexed_photo.hpp"
#include "media/photo_evidence.hpp"
#include "media/edit_render.hpp"
#include "media/probe.hpp"
#include "media/sniff.hpp"
#include "media/vips_image.hpp"
#include "media/vips_init.hpp"
#include "media/file_io.hpp"
#include "media/photo_replace.hpp"
#include "media/png_chunks.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;
using domain::EditRecipe;
using domain::EditState;

namespace {

constexpr std::string_view kWritebackRawExtensions[] = {
    "3fr", "ari", "arw", "bay", "cr2", "cr3", "crw", "dcr", "dng", "erf",
    "fff", "iiq", "k25", "kdc", "mef", "mos", "mrw", "nef", "nrw", "orf",
    "pef", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"};

constexpr int kJpegQuality = 95;
constexpr const char* kEditLog = "tavrin_lib::media::edit_writeback";

enum class OutFormat { Jpeg, Png, Tiff };

bool is_raw_or_heic_extension(std::string_view lower_ext) {
    if (lower_ext == "heic" || lower_ext == "heif") return true;
    for (auto e : kWritebackRawExtensions)
        if (e == lower_ext) return true;
    return false;
}

Result<AssetEditSource> read_source(AppState& state, int64_t asset_id) {
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    auto source = index::asset_edit_source(**guard, asset_id);
    if (!source) return fail(source.error());
    if (!*source) return fail(AppError::not_found("资产不存在"));
    return std::move(**source);
}

Result<EditState> drop_sidecar_and_load(AppState& state, int64_t asset_id) {
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    if (auto d = index::delete_sidecar(**guard, asset_id); !d) return fail(d.error());
    return index::load_edit_state(**guard, asset_id);
}

// ---------------------------------------------------------------------------
// Decoding

using VResult = std::expected<VImage, std::string>;

// The built-in decoders: the format told by the content, decoded whole into
// memory from the bytes read through the photo's descriptor. A truncated file
// is refused rather than written back with grey rows.
VResult native_decode(const std::string& bytes) {
    auto is = [&](const char* sig, std::size_t len) {
        return bytes.size() >= len && std::memcmp(bytes.data(), sig, len) == 0;
    };
    VImage img;
    int rc = -1;
    if (is("\xFF\xD8\xFF", 3))
        rc = vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), img.out(), "fail_on",
                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
    else if (is("\x89PNG\r\n\x1A\n", 8))
        rc = vips_pngload_buffer(const_cast<char*>(bytes.data()), bytes.size(), img.out(), "fail_on",
                                 VIPS_FAIL_ON_TRUNCATED, nullptr);
    else if (is("II*\0", 4) || is("MM\0*", 4))
        rc = vips_tiffload_buffer(const_cast<char*>(bytes.data()), bytes.size(), img.out(), "fail_on",
                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
    else
        return std::unexpected(std::string("读取格式失败：无法从内容判断图片格式"));
    if (rc != 0) return std::unexpected(fmt::format("原生解码失败：{}", vips_failure()));
    // The pixels are copied out while `bytes` still holds what the loader reads.
    VImage mem(vips_image_copy_memory(img.get()));
    if (!mem) return std::unexpected(fmt::format("原生解码失败：{}", vips_failure()));
    return mem;
}

// The second decoder: gdk-pixbuf with the loader of the file's format only.
// Its pixels come with straight (not premultiplied) alpha.
VResult fallback_decode(const std::string& bytes, OutFormat format) {
    const char* type = format == OutFormat::Jpeg ? "jpeg" : format == OutFormat::Png ? "png" : "tiff";
    GError* gerr = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &gerr);
    if (!loader) {
        std::string why = gerr ? gerr->message : "没有这个格式的解码器";
        if (gerr) g_error_free(gerr);
        return std::unexpected(why);
    }
    auto fail_with = [&](std::string why) -> VResult {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return std::unexpected(std::move(why));
    };
    constexpr std::size_t kStep = 1 << 16;
    for (std::size_t at = 0; at < bytes.size(); at += kStep) {
        const std::size_t n = std::min(kStep, bytes.size() - at);
        if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, &gerr)) {
            std::string why = gerr ? gerr->message : "解码失败";
            if (gerr) g_error_free(gerr);
            return fail_with(why);
        }
    }
    if (!gdk_pixbuf_loader_close(loader, &gerr)) {
        std::string why = gerr ? gerr->message : "解码失败";
        if (gerr) g_error_free(gerr);
        g_object_unref(loader);
        return std::unexpected(why);
    }
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pb) {
        g_object_unref(loader);
        return std::unexpected(std::string("解码后没有图片"));
    }
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    if (w <= 0 || h <= 0 || gdk_pixbuf_get_bits_per_sample(pb) != 8 || channels < 3) {
        g_object_unref(loader);
        return std::unexpected(std::string("解码后的图片尺寸为 0"));
    }
    std::vector<unsigned char> packed(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    for (int y = 0; y < h; ++y)
        std::memcpy(&packed[std::size_t(y) * std::size_t(w) * std::size_t(channels)],
                    src + std::size_t(y) * std::size_t(stride), std::size_t(w) * std::size_t(channels));
    g_object_unref(loader);
    VImage img(vips_image_new_from_memory_copy(packed.data(), packed.size(), w, h, channels,
                                               VIPS_FORMAT_UCHAR));
    if (!img) return std::unexpected(vips_failure());
    return img;
}

// ---------------------------------------------------------------------------
// Pixels

using Op = std::function<int(VipsImage*, VipsImage**)>;

std::expected<void, std::string> step(VImage& img, const Op& op) {
    VImage next;
    if (op(img.get(), next.out()) != 0) return std::unexpected(vips_failure());
    img = std::move(next);
    return {};
}

Op rot(VipsAngle a) {
    return [a](VipsImage* in, VipsImage** out) { return vips_rot(in, out, a, nullptr); };
}
Op flip(VipsDirection d) {
    return [d](VipsImage* in, VipsImage** out) { return vips_flip(in, out, d, nullptr); };
}

// The stored pixels turned upright by an EXIF orientation (1 and unknown values: as they are).
std::expected<void, std::string> orient(VImage& img, int64_t orientation) {
    switch (orientation) {
        case 2: return step(img, flip(VIPS_DIRECTION_HORIZONTAL));
        case 3: return step(img, rot(VIPS_ANGLE_D180));
        case 4: return step(img, flip(VIPS_DIRECTION_VERTICAL));
        case 5:
            if (auto r = step(img, rot(VIPS_ANGLE_D90)); !r) return r;
            return step(img, flip(VIPS_DIRECTION_HORIZONTAL));
        case 6: return step(img, rot(VIPS_ANGLE_D90));
        case 7:
            if (auto r = step(img, rot(VIPS_ANGLE_D270)); !r) return r;
            return step(img, flip(VIPS_DIRECTION_HORIZONTAL));
        case 8: return step(img, rot(VIPS_ANGLE_D270));
        default: return {};
    }
}

std::expected<void, std::string> apply_recipe(VImage& img, const EditRecipe& recipe) {
    if (recipe.rotation == 90) {
        if (auto r = step(img, rot(VIPS_ANGLE_D90)); !r) return r;
    } else if (recipe.rotation == 180) {
        if (auto r = step(img, rot(VIPS_ANGLE_D180)); !r) return r;
    } else if (recipe.rotation == 270) {
        if (auto r = step(img, rot(VIPS_ANGLE_D270)); !r) return r;
    }
    if (!recipe.crop) return {};
    CropBox box = crop_box(uint32_t(img.get()->Xsize), uint32_t(img.get()->Ysize), *recipe.crop);
    return step(img, [box](VipsImage* in, VipsImage** out) {
        return vips_extract_area(in, out, int(box.left), int(box.top), int(box.width),
                                 int(box.height), nullptr);
    });
}

// ---------------------------------------------------------------------------
// Encoding

std::string take_buffer(void* buf, std::size_t len) {
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// The old JPEG's colour profile segments (APP2 "ICC_PROFILE\0"), whole and in file order.
std::string icc_segments(const std::string& jpeg) {
    std::string out;
    if (jpeg.size() < 2 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8) return out;
    std::size_t pos = 2;
    while (pos + 1 < jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        uint8_t marker = uint8_t(jpeg[pos + 1]);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || pos + 4 > jpeg.size()) break;
        std::size_t len = (std::size_t(uint8_t(jpeg[pos + 2])) << 8) | uint8_t(jpeg[pos + 3]);
        if (len < 2 || pos + 2 + len > jpeg.size()) break;
        if (marker == 0xE2 && len - 2 > 11 && jpeg.compare(pos + 4, 12, std::string("ICC_PROFILE\0", 12)) == 0)
            out.append(jpeg, pos, 2 + len);
        pos += 2 + len;
    }
    return out;
}

std::optional<std::string> icc_chunk(const std::string& profile) {
    uLongf bound = compressBound(uLong(profile.size()));
    std::string packed(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                  reinterpret_cast<const Bytef*>(profile.data()), uLong(profile.size()), 9) != Z_OK)
        return std::nullopt;
    packed.resize(bound);
    std::string data = std::string("ICC Profile", 11) + '\0' + '\0' + packed;
    return png_chunk("iCCP", data);
}

std::string icc_of(VipsImage* img) {
    const void* data = nullptr;
    std::size_t len = 0;
    if (vips_image_get_typeof(img, VIPS_META_ICC_NAME) &&
        vips_image_get_blob(img, VIPS_META_ICC_NAME, &data, &len) == 0 && data && len > 0)
        return std::string(static_cast<const char*>(data), len);
    return {};
}

struct Encoded {
    std::string bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The new file's bytes: the pixels encoded in the photo's own format with its
// EXIF carried over and its colour profile, all in memory.
Result<Encoded> encode(VImage& img, OutFormat format, const std::string& old_file,
                       const std::string& icc, const AssetEditSource& source) {
    Encoded out;
    out.width = uint32_t(img.get()->Xsize);
    out.height = uint32_t(img.get()->Ysize);
    void* buf = nullptr;
    std::size_t len = 0;
    if (format == OutFormat::Jpeg) {
        if (out.width < 1 || out.width > 65535 || out.height < 1 || out.height > 65535)
            return fail(AppError::internal(
                fmt::format("JPEG 编码失败：尺寸 {}x{} 超出范围", out.width, out.height)));
        if (vips_image_hasalpha(img.get())) {
            if (auto r = step(img, [](VipsImage* in, VipsImage** o) {
                    return vips_flatten(in, o, nullptr);
                });
                !r)
                return fail(AppError::internal(fmt::format("JPEG 编码失败：{}", r.error())));
        }
        if (vips_jpegsave_buffer(img.get(), &buf, &len, "Q", kJpegQuality, "subsample_mode",
                                 VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", TRUE, "interlace", FALSE,
                                 nullptr) != 0)
            return fail(AppError::internal(fmt::format("JPEG 编码失败：{}", vips_failure())));
        out.bytes = take_buffer(buf, len);
        if (auto e = rewrite_exif_after_edit(old_file, out.bytes, out.width, out.height, source, std::string()); e)
            return fail(AppError::internal(*e));
        // The colour profile travels as the old file's own segments, right after
        // SOI once the EXIF is written (the EXIF writer would merge them).
        const std::string segments = icc_segments(old_file);
        if (!segments.empty() && out.bytes.size() >= 2 && uint8_t(out.bytes[0]) == 0xFF &&
            uint8_t(out.bytes[1]) == 0xD8)
            out.bytes.insert(2, segments);
        return out;
    }
    if (format == OutFormat::Png) {
        if (vips_pngsave_buffer(img.get(), &buf, &len, "strip", TRUE, nullptr) != 0)
            return fail(AppError::internal(fmt::format("PNG 编码失败：{}", vips_failure())));
        out.bytes = take_buffer(buf, len);
        // Colour profile and EXIF go in as chunks right after IHDR (before any IDAT).
        constexpr std::size_t kAfterIhdr = 8 + 4 + 4 + 13 + 4;
        if (out.bytes.size() < kAfterIhdr || out.bytes.compare(12, 4, "IHDR") != 0)
            return fail(AppError::internal("PNG 编码失败：编码结果没有 IHDR"));
        std::string extra;
        if (!icc.empty()) {
            auto c = icc_chunk(icc);
            if (!c) return fail(AppError::internal("PNG 编码失败：色彩配置文件压缩失败"));
            extra += *c;
        }
        auto exif = edit_exif_block(old_file, out.width, out.height, source);
        if (!exif) return fail(AppError::internal(fmt::format("写入元数据失败：{}", exif.error())));
        extra += png_chunk("eXIf", *exif);
        out.bytes.insert(kAfterIhdr, extra);
        return out;
    }
    if (vips_tiffsave_buffer(img.get(), &buf, &len, "strip", TRUE, nullptr) != 0)
        return fail(AppError::internal(fmt::format("TIFF 编码失败：{}", vips_failure())));
    out.bytes = take_buffer(buf, len);
    if (auto e = rewrite_exif_after_edit(old_file, out.bytes, out.width, out.height, source, icc); e)
        return fail(AppError::internal(*e));
    return out;
}

// ---------------------------------------------------------------------------
// Files

// The encoded bytes in place of the photo. The journal row is written before
// the new file is made (its name) and completed just before the rename (the
// digest of what it holds), so start-up can tell which file a crash left.
Result<PhotoReplaced> replace_photo(AppState& state, int64_t asset_id, const OpenPhoto& photo,
                                    const std::string& old_bytes, const Encoded& encoded, bool keep_file_time,
                                    int64_t& journal_row) {
    const std::string sha_before = sha256_bytes(old_bytes);
    ReplaceSteps steps;
    steps.temp_kind = PhotoTempKind::Edit;
    steps.kill_prefix = "edit_apply";
    bool named = false;
    steps.journal = [&](const fsops::JournalledTemp& temp) -> Status {
        named = !temp.path.empty();
        auto guard = lock_db(state);
        if (!guard) return fail(guard.error());
        if (journal_row != 0) return index::set_edit_apply_temp(**guard, journal_row, temp);
        index::EditApplyRow row;
        row.asset_id = asset_id;
        row.path = photo.path.string();
        row.temp = temp;
        row.sha_before = sha_before;
        auto id = index::insert_edit_apply_intent(**guard, row, now_unix_secs());
        if (!id) return fail(id.error());
        journal_row = *id;
        return {};
    };
    steps.fill = [&](fsops::TempFill& out) -> Status {
        if (auto w = out.write(encoded.bytes); !w) return w;
        if (auto f = out.finish(); !f) return f;
        kill_point("edit_apply:temp_written");
        return {};
    };
    // Everything the edit was made of was read into `old_bytes` first.
    steps.photo_sha = &sha_before;
    steps.expected_size = encoded.bytes.size();
    steps.before_rename = [&](int, const FileId&) -> Status {
        auto guard = lock_db(state);
        if (!guard) return fail(guard.error());
        return index::set_edit_apply_result(**guard, journal_row, sha256_bytes(encoded.bytes));
    };
    // A photo dated by its file time keeps that date: a rescan would date it to
    // the edit otherwise.
    if (keep_file_time) steps.mtime = photo.st.st_mtim;
    auto replaced = replace_photo_atomically(photo, steps);
    if (!replaced && journal_row != 0 && !named) {
        // The photo was not replaced: its saved recipe stays, and so must nothing
        // of the journal, unless it still names a file of the write that could
        // not be removed or moved into sight (start-up settles that one).
        auto guard = lock_db(state);
        if (guard) (void)index::delete_edit_apply_row(**guard, journal_row);
    }
    return replaced;
}

// The photo (`written`, by that name in that folder) holds the written result:
// its row follows the new file, and its saved recipe, its old thumbnails and the
// journal row go, in one transaction. Date corrections of the photo still to be
// undone know it by the new file and its marks (`marks`).
Status settle_written_edit(const WithDb& db, int64_t asset_id, const fsops::Entry& entry, const fs::path& photo,
                           int64_t journal_row, const FileId& written, const PhotoMarks& marks) {
    const index::PhotoFileMarks file = journal_marks(marks);
    auto drop = [&](index::Connection& conn) -> Status {
        if (auto d = index::delete_thumb_rows(conn, asset_id); !d) return d;
        if (auto d = index::delete_sidecar(conn, asset_id); !d) return d;
        if (auto d = follow_new_file(conn, asset_id, file); !d) return d;
        return index::delete_edit_apply_row(conn, journal_row);
    };
    auto r = reindex_after_write(db, asset_id, entry, photo, /*pixels_of=*/std::nullopt, drop, written);
    // Another program's save found under the name right after is what the row
    // holds now; the recipe went with the row's step all the same.
    if (r || photo_saved_meanwhile(r.error())) return r;
    // Whatever the probe found, the file carries the edit: the recipe must go,
    // or the edit would be shown (and applied) a second time.
    auto dropped = db([&](index::Connection& conn) -> Status {
        return index::with_transaction(conn, [&]() { return drop(conn); });
    });
    if (!dropped) return dropped;
    return r;
}

}  // namespace

Result<EditState> write_edit_to_original(AppState& state, int64_t asset_id, const EditRecipe& recipe) {
    auto source = read_source(state, asset_id);
    if (!source) return fail(source.error());
    const fs::path photo = source->path;
    if (source->kind == "video") return fail(AppError::unsupported("视频暂不支持编辑"));
    // The photo is opened once, in its folder reached from the root above it;
    // everything below reads that descriptor.
    auto anchor = photo_anchor(db_of(state), photo);
    if (!anchor) return fail(anchor.error());
    auto opened = open_photo(*anchor, photo);
    if (!opened) {
        if (opened.error().kind() == ErrorKind::NotFound && !fsops::folder_not_there(opened.error()))
            return fail(AppError::not_found("原文件不存在，可能被移动或删除"));
        return fail(opened.error());
    }
    const OpenPhoto& open = *opened;
    if (domain::is_identity(recipe)) return drop_sidecar_and_load(state, asset_id);
    // The file at the photo's place must be the library's photo: the recipe was
    // made on that one, and stays for it.
    if (auto same = ensure_indexed_file(db_of(state), photo, open.fd.get(), open.st); !same)
        return fail(same.error());

    std::string ext = lower_extension(photo);
    bool raw = false;
    {
        File head = File::adopt(::dup(open.fd.get()));
        raw = head.is_open() && sniff_raw_format(head);
    }
    if (raw || is_raw_or_heic_extension(ext)) return fail(AppError::unsupported("HEIC 与 RAW 暂不支持写回"));
    OutFormat format;
    if (ext == "jpg" || ext == "jpeg")
        format = OutFormat::Jpeg;
    else if (ext == "png")
        format = OutFormat::Png;
    else if (ext == "tif" || ext == "tiff")
        format = OutFormat::Tiff;
    else
        return fail(AppError::unsupported(fmt::format("暂不支持写回 .{}", ext)));
    // Refused before any work: the rename beside it only needs the folder's permission.
    if (auto w = ensure_photo_writable(open); !w) return fail(w.error());

    if (auto v = ensure_vips(); !v) return fail(v.error());
    auto old_bytes = read_open_file(open.fd.get());
    if (!old_bytes) return fail(old_bytes.error());
    // Another program writing its save into the photo while it was read leaves
    // half of one file and half of another: said as the date write says it,
    // not as a fault of the decoder.
    auto saved_while_read = [&]() -> std::optional<AppError> {
        if (old_bytes->size() != std::size_t(open.st.st_size))
            return AppError::invalid_argument(
                fmt::format("{}{}；它在读取时被写入，这次没有改动它", kPhotoSavedInPlace, photo.string()));
        return photo_being_saved(open, sha256_bytes(*old_bytes));
    };
    auto decoded = native_decode(*old_bytes);
    if (!decoded) {
        auto second = fallback_decode(*old_bytes, format);
        if (!second) {
            if (auto saved = saved_while_read()) return fail(*saved);
            return fail(AppError::internal(
                fmt::format("解码失败：{}；ImageIO：{}", decoded.error(), second.error())));
        }
        decoded = std::move(second);
    }
    VImage img = std::move(*decoded);
    std::string icc = icc_of(img.get());
    if (auto r = orient(img, source->orientation.value_or(1)); !r)
        return fail(AppError::internal(fmt::format("解码失败：{}", r.error())));
    if (auto r = apply_recipe(img, recipe); !r)
        return fail(AppError::internal(fmt::format("解码失败：{}", r.error())));
    auto encoded = encode(img, format, *old_bytes, icc, *source);
    if (!encoded) return fail(encoded.error());

    int64_t journal_row = 0;
    auto written = replace_photo(state, asset_id, open, *old_bytes, *encoded,
                                 source->date_source == "file_modified", journal_row);
    if (!written) {
        // The photo's name holds another program's file now: the index takes
        // what it says, and the saved edit stays.
        if (photo_replaced_by_another(written.error()))
            if (auto r = reindex_after_write(db_of(state), asset_id, open.entry, photo, std::nullopt); !r)
                log::warn(kEditLog, "照片 {} 的位置上换进了别的文件，没能重新读取它：{}", asset_id, r.error().display());
        return fail(written.error());
    }
    // The turn changed the pixels: their evidence is taken anew.
    PhotoMarks marks = photo_marks(std::string_view(encoded->bytes));
    marks.tags = date_tags_text(std::string_view(encoded->bytes));
    marks.pixels = evidence_text(picture_evidence(std::string_view(encoded->bytes)));
    auto settled = settle_written_edit(db_of(state), asset_id, open.entry, photo, journal_row, written->id, marks);
    // The edit is in the file whatever the probe found; the words say so.
    if (!settled && !photo_saved_meanwhile(settled.error()))
        return fail(AppError::invalid_argument(
            fmt::format("编辑已写入照片文件，但索引刷新失败：{}", settled.error().display())));
    // The edit is in the file; what another program did in the same moment
    // (its file put beside, its save under the name right after) is said.
    if (auto said = words_after_replace(*written, settled)) return fail(*said);
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    return index::load_edit_state(**guard, asset_id);
}

Status settle_open_edit_applies(index::Connection& conn, int64_t now) {
    (void)now;
    auto rows = index::load_edit_apply_rows(conn);
    if (!rows) return fail(rows.error());
    const WithDb db = db_of(conn);
    for (const auto& row : *rows) {
        const fs::path photo = row.path;
        // The new file of a write that did not finish (and the old photo, when
        // the swap of names was made). One whose folder cannot be looked at now
        // (its disk not attached) keeps the row for a later start-up, which
        // also finds out then whether the photo was written.
        if (sweep_photo_temp(db, row.temp, photo, {row.sha_after, row.sha_before}) == fsops::TempSweep::Waiting) {
            log::warn(kEditLog, "照片 {} 的编辑写回留下的临时文件现在看不到，留待下次启动处理：{}", row.asset_id,
                      row.temp.path.string());
            continue;
        }
        bool written = false;
        std::optional<OpenPhoto> opened;
        if (!row.sha_after.empty()) {
            auto anchor = photo_anchor(db, photo);
            auto open = anchor ? open_photo(*anchor, photo) : Result<OpenPhoto>(std::unexpected(anchor.error()));
            StreamedCopy hashed;
            int err = 0;
            written = open && copy_with_edits(open->fd.get(), uint64_t(open->st.st_size), {}, -1, hashed, err) &&
                      hashed.sha_in == row.sha_after;
            if (written) opened = std::move(*open);
        }
        Status s;
        if (written) {
            // The row follows the very file whose bytes were just recognised.
            PhotoMarks marks = photo_marks(opened->fd.get(), uint64_t(opened->st.st_size));
            marks.pixels = evidence_text(picture_evidence(opened->fd.get(), uint64_t(opened->st.st_size)));
            marks.tags = date_tags_text(FileBytes(opened->fd.get(), uint64_t(opened->st.st_size)));
            s = settle_written_edit(db, row.asset_id, opened->entry, photo, row.id, opened->id(), marks);
            log::warn(kEditLog, "启动时发现照片 {} 已写入编辑，清除了保存的编辑", row.asset_id);
        } else {
            s = index::delete_edit_apply_row(conn, row.id);
            log::warn(kEditLog, "启动时发现照片 {} 的编辑没有写入，保留保存的编辑", row.asset_id);
        }
        if (!s) log::error(kEditLog, "整理照片 {} 中断的编辑写回失败：{}", row.asset_id, s.error().display());
    }
    return {};
}

}  // namespace tavrin::media
