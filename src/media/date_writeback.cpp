#include "media/date_writeback.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "index/asset_lookup.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/file_io.hpp"
#include "media/sniff.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDateLog = "tavrin_lib::media::date_writeback";
constexpr std::string_view kWritable[] = {"jpg",  "jpeg", "png",  "tif",
                                          "tiff", "webp", "heic", "heif"};
// The whole file is held in memory while its dates change.
constexpr uint64_t kDateWriteCap = uint64_t(2) << 30;

ExifWriteOutcome failed(std::string message) {
    ExifWriteOutcome o;
    o.kind = ExifWriteOutcome::Kind::Failed;
    o.message = std::move(message);
    return o;
}

struct DwAsset {
    std::string path;
    std::string kind;
    std::optional<int64_t> tz_offset_min;
};

bool has_tag(const SavedDateTags& tags, DateTag t) {
    for (const auto& s : tags)
        if (s.tag == t) return true;
    return false;
}

// Writing a date: DateTimeOriginal always; the other dates and the offsets only
// where the file has them (offsets only when the zone is known).
std::vector<DateTagTarget> set_targets(const SavedDateTags& have, const std::string& date,
                                       const std::optional<std::string>& offset) {
    std::vector<DateTagTarget> t{{DateTag::Original, date}};
    for (DateTag d : {DateTag::Digitized, DateTag::Modified})
        if (has_tag(have, d)) t.push_back({d, date});
    if (offset)
        for (DateTag o : {DateTag::OffsetOriginal, DateTag::OffsetDigitized, DateTag::Offset})
            if (has_tag(have, o)) t.push_back({o, *offset});
    return t;
}

std::vector<DateTagTarget> remove_targets() {
    return {{DateTag::Original, std::nullopt}, {DateTag::Digitized, std::nullopt}, {DateTag::Modified, std::nullopt}};
}

// The six tags exactly as saved: present ones with their text, absent ones removed.
std::vector<DateTagTarget> restore_targets(const SavedDateTags& saved) {
    std::vector<DateTagTarget> t;
    for (DateTag d : kAllDateTags) {
        std::optional<std::string> text;
        for (const auto& s : saved)
            if (s.tag == d) text = saved_tag_text(s);
        t.push_back({d, text});
    }
    return t;
}

// The caller's step on its own, when no re-index carries it.
ExifWriteOutcome finish_alone(const WithDb& db, const CaptureDateWrite& w, ExifWriteOutcome o, bool file_ok) {
    if (!w.in_index) return o;
    auto s = db([&](index::Connection& conn) -> Status {
        return index::with_transaction(conn, [&]() -> Status { return w.in_index(conn, false, file_ok); });
    });
    if (!s) o.index_error = s.error();
    return o;
}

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

ExifWriteOutcome write_capture_date_exif(const WithDb& db, int64_t asset_id, const CaptureDateWrite& w) {
    DwAsset asset;
    bool found = false;
    auto read = db([&](index::Connection& conn) -> Status {
        auto facts = index::asset_file_facts(conn, asset_id);
        if (!facts || !*facts) return {};
        asset.path = (*facts)->path;
        asset.kind = (*facts)->kind;
        asset.tz_offset_min = (*facts)->tz_offset_min;
        found = true;
        return {};
    });
    if (!read) return finish_alone(db, w, failed(read.error().display()), false);
    if (!found) return finish_alone(db, w, failed("照片已经不在索引里"), false);
    if (asset.kind == "video") return finish_alone(db, w, {}, true);
    const fs::path photo = asset.path;
    if (!exif_writable_extension(photo)) return finish_alone(db, w, {}, true);
    if (!is_regular(photo))
        return finish_alone(
            db, w, failed(AppError::not_found(fmt::format("原文件不存在：{}", photo.string())).display()),
            false);
    if (auto writable = ensure_photo_writable(photo); !writable)
        return finish_alone(db, w, failed(writable.error().display()), false);
    auto bytes = read_photo_bytes(photo, kDateWriteCap);
    if (!bytes) return finish_alone(db, w, failed(bytes.error().display()), false);

    ExifWriteOutcome out;
    out.kind = ExifWriteOutcome::Kind::Written;
    std::vector<ByteEdit> edits;
    bool planned = false;
    if (w.exact && !w.exact->sha_after.empty()) {
        const std::string sha = sha256_bytes(*bytes);
        if (sha == w.exact->sha_before) return finish_alone(db, w, out, true);  // already given back
        if (sha == w.exact->sha_after) {
            auto patch = decode_byte_edits(w.exact->undo_patch);
            if (patch && byte_edits_well_formed(*patch, bytes->size()) &&
                sha256_bytes(apply_byte_edits(*bytes, *patch)) == w.exact->sha_before) {
                edits = std::move(*patch);
                planned = true;
            }
        } else {
            out.changed_since = true;
        }
    }
    auto have = read_date_tags(*bytes);
    if (!have && !planned)
        return finish_alone(
            db, w, failed(AppError::internal(fmt::format("读取 EXIF 失败：{}", have.error())).display()), false);
    if (!planned) {
        std::vector<DateTagTarget> targets;
        std::optional<SavedDateTags> saved;
        if (w.restore) saved = parse_saved_date_tags(*w.restore);
        if (saved) {
            targets = restore_targets(*saved);
        } else if (auto text = w.write_date && w.date ? exif_date_text(*w.date) : std::nullopt) {
            std::optional<std::string> offset;
            if (asset.tz_offset_min) offset = exif_offset_text(*asset.tz_offset_min);
            targets = set_targets(*have, *text, offset);
        } else {
            targets = remove_targets();
        }
        auto plan = plan_date_tag_edits(*bytes, targets);
        if (!plan)
            return finish_alone(
                db, w, failed(AppError::internal(fmt::format("写入 EXIF 失败：{}", plan.error())).display()),
                false);
        edits = std::move(*plan);
    }
    if (edits.empty()) return finish_alone(db, w, out, true);

    const std::string next = apply_byte_edits(*bytes, edits);
    DateWriteIntent intent{sha256_bytes(*bytes), sha256_bytes(next),
                           encode_byte_edits(inverse_byte_edits(*bytes, edits)),
                           saved_date_tags_json(have ? *have : SavedDateTags{})};
    auto anchor = photo_anchor(db, photo);
    if (!anchor) return finish_alone(db, w, failed(anchor.error().display()), false);
    ReplaceSteps steps;
    steps.anchor = *anchor;
    steps.temp_kind = PhotoTempKind::Date;
    steps.kill_prefix = "date_write";
    steps.keep_times = true;
    steps.fill = [&](const fs::path&, int fd) -> Status {
        if (!write_all(fd, next)) return fail(AppError::io_errno(errno));
        return {};
    };
    if (w.journal)
        steps.before_rename = [&](const fs::path&) -> Status {
            return db([&](index::Connection& conn) { return w.journal(conn, intent); });
        };
    if (auto r = replace_photo_atomically(photo, steps); !r) {
        ExifWriteOutcome f = failed(r.error().display());
        f.changed_since = out.changed_since;
        return finish_alone(db, w, f, false);
    }
    out.replaced = true;
    std::function<Status(index::Connection&)> also;
    if (w.in_index) also = [&](index::Connection& conn) { return w.in_index(conn, true, true); };
    if (auto r = reindex_after_write(db, asset_id, photo, /*keep_thumbs=*/true, also); !r) {
        ExifWriteOutcome f = failed(fmt::format("文件已写入，但索引刷新失败：{}", r.error().display()));
        f.replaced = true;
        f.changed_since = out.changed_since;
        if (w.in_index) {
            // The file is replaced whatever the probe found: the journal must say so.
            auto s = db([&](index::Connection& conn) -> Status {
                return index::with_transaction(conn, [&]() -> Status { return w.in_index(conn, true, true); });
            });
            if (!s) f.index_error = s.error();
        }
        return f;
    }
    kill_point("date_write:indexed");
    return out;
}

ExifWriteOutcome write_capture_date_exif(AppState& state, int64_t asset_id, const CaptureDateWrite& write) {
    return write_capture_date_exif(db_of(state), asset_id, write);
}

ExifWriteOutcome apply_date_row(const WithDb& db, const index::MetaDateRow& row, int64_t now) {
    CaptureDateWrite w;
    w.date = row.new_date;
    w.write_date = true;
    w.journal = [&](index::Connection& conn, const DateWriteIntent& i) {
        return index::record_date_write_intent(conn, row.id, i.sha_before, i.sha_after, i.undo_patch,
                                               i.saved_tags);
    };
    w.in_index = [&](index::Connection& conn, bool replaced, bool) {
        return index::finish_date_row(conn, row, now, replaced);
    };
    return write_capture_date_exif(db, row.asset_id, w);
}

ExifWriteOutcome undo_date_row(const WithDb& db, const index::MetaDateRow& row, int64_t now) {
    const bool file_touched = !row.file_step || *row.file_step == "writing" ||
                              *row.file_step == "written" || *row.file_step == "restoring";
    if (!file_touched) {
        ExifWriteOutcome o;
        auto s = db([&](index::Connection& conn) -> Status {
            return index::with_transaction(conn, [&]() { return index::revert_date_row(conn, row, now, false); });
        });
        if (!s) o.index_error = s.error();
        return o;
    }
    CaptureDateWrite w;
    if (!row.sha_after.empty()) w.exact = ExactRestore{row.sha_before, row.sha_after, row.undo_patch};
    w.restore = row.saved_tags;
    w.date = row.old_date;
    w.write_date = row.old_exif;
    w.journal = [&](index::Connection& conn, const DateWriteIntent&) {
        return index::record_date_restore_intent(conn, row.id);
    };
    w.in_index = [&](index::Connection& conn, bool, bool file_ok) {
        return index::revert_date_row(conn, row, now, file_ok);
    };
    return write_capture_date_exif(db, row.asset_id, w);
}

Status settle_open_date_batches(index::Connection& conn, int64_t now) {
    auto open = index::open_meta_batches(conn);
    if (!open) return fail(open.error());
    const WithDb db = db_of(conn);
    for (const auto& [batch, state] : *open) {
        auto rows = index::load_active_date_rows(conn, batch, /*newest_first=*/true);
        if (!rows) {
            log::error(kDateLog, "日期批次 {} 的日志读不出来，留待下次处理：{}", batch, rows.error().display());
            continue;
        }
        uint64_t restored = 0, failures = 0;
        std::optional<AppError> stuck;
        for (const auto& row : *rows) {
            ExifWriteOutcome o = undo_date_row(db, row, now);
            if (o.index_error) {
                stuck = o.index_error;
                break;
            }
            if (o.kind == ExifWriteOutcome::Kind::Failed) {
                ++failures;
                log::warn(kDateLog, "日期批次 {} 的照片 {} 没能还原：{}", batch, row.asset_id, o.message);
            } else if (o.replaced) {
                ++restored;
            }
        }
        if (stuck) {
            log::error(kDateLog, "日期批次 {} 的日志写不进去，留待下次处理：{}", batch, stuck->display());
            continue;
        }
        const bool rolling_back = state == "applying";
        if (auto s = index::set_meta_batch_state(conn, batch, rolling_back ? "rolled_back" : "undone", now); !s) {
            log::error(kDateLog, "日期批次 {} 的状态写不进去：{}", batch, s.error().display());
            continue;
        }
        log::warn(kDateLog, "{}被中断的日期批次 {}：{} 条记录，还原了 {} 个文件，{} 个失败",
                  rolling_back ? "启动时撤回了写入时" : "启动时做完了撤销时", batch, rows->size(), restored,
                  failures);
    }
    return {};
}

}  // namespace tavrin::media
