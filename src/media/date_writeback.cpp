#include "media/date_writeback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "index/asset_lookup.hpp"
#include "domain/datetime.hpp"
#include "index/thumb_rows.hpp"
#include "lib/fd.hpp"
#include "fsops/file_fingerprint.hpp"
#include "fsops/unchanged.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/dimensions.hpp"
#include "media/exif.hpp"
#include "media/file_bytes.hpp"
#include "media/file_io.hpp"
#include "media/indexed_photo.hpp"
#include "media/photo_evidence.hpp"
#include "media/sniff.hpp"
#include "media/written_picture.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDateLog = "tavrin_lib::media::date_writeback";
constexpr std::string_view kWritable[] = {"jpg",  "jpeg", "png",  "tif",
                                          "tiff", "webp", "heic", "heif"};

ExifWriteOutcome failed(std::string message) {
    ExifWriteOutcome o;
    o.kind = ExifWriteOutcome::Kind::Failed;
    o.message = std::move(message);
    return o;
}

// Why a file could not be reached or written now, as the page says it.
std::string wait_reason_of(const AppError& e) {
    if (fsops::folder_not_there(e)) return "folder_away";
    if (e.kind() == ErrorKind::Io) {
        const int err = e.io_code().value();
        if (err == ENOTCONN || err == ENODEV || err == ENXIO || err == ESHUTDOWN) return "folder_away";
    }
    if (e.kind() == ErrorKind::NotFound) return "missing";
    const int err = e.io_code().value();
    if (e.kind() == ErrorKind::Io && (err == EACCES || err == EPERM || err == EROFS)) return "read_only";
    return "other";
}

// A failure that may pass, with why; a disk gone or failing in this
// program's words, naming the photo.
ExifWriteOutcome failed_by(const AppError& e, const fs::path& photo = {}) {
    const auto gone = photo.empty() ? std::nullopt : disk_gone_words(e, photo);
    ExifWriteOutcome o = failed(gone ? gone->display() : e.display());
    o.wait_reason = wait_reason_of(e);
    return o;
}

struct DwAsset {
    std::string path;
    std::string kind;
    std::optional<int64_t> tz_offset_min;
    std::optional<int64_t> width, height;
};

// A file the writer cannot change safely: what is wrong with it, in the user's words.
std::string refusal_text(const fs::path& photo, std::string_view why) {
    return fmt::format("没有改动照片 {}：{}，改写它可能会损坏文件", photo.string(), why);
}
std::string refusal(const fs::path& photo, std::string_view why) {
    return AppError::invalid_argument(refusal_text(photo, why)).display();
}

std::string read_failure(const fs::path& photo, int err) {
    if (err != 0) {
        if (auto gone = disk_gone_words(AppError::io_errno(err), photo)) return gone->display();
        return AppError::io_errno(err).display();
    }
    return AppError::invalid_argument(fmt::format("照片在读取时被别的程序改动了，没有改动它：{}", photo.string()))
        .display();
}
std::string read_failure(const fs::path& photo, const FileBytes& bytes) {
    if (bytes.over_budget()) return refusal(photo, "它的元数据大得不合理");
    return read_failure(photo, bytes.error());
}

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

// The caller's step on its own, when no re-index carries it; `base` holds
// what the step knows beyond the outcome.
ExifWriteOutcome finish_alone(const WithDb& db, const CaptureDateWrite& w, ExifWriteOutcome o, bool file_ok,
                              FileStepEnd base = {}) {
    // A failure left the file as it was: an undo keeps its row open (and the index
    // as the file is) and can be tried again, unless it ended for good.
    o.retryable = o.kind == ExifWriteOutcome::Kind::Failed && !file_ok && !o.left;
    if (o.retryable && o.wait_reason.empty()) o.wait_reason = "other";
    if (o.retryable && o.said.empty()) o.said = "waits";
    o.refused = base.not_the_photo;
    if (!w.in_index) return o;
    FileStepEnd end = std::move(base);
    end.file_ok = file_ok;
    end.retryable = o.retryable;
    end.left = o.left;
    end.wait_reason = o.wait_reason;
    auto s = db([&](index::Connection& conn) -> Status {
        return index::with_transaction(conn, [&]() -> Status { return w.in_index(conn, end); });
    });
    if (!s) o.index_error = s.error();
    return o;
}

std::string name_of(const fs::path& photo) { return photo.filename().string(); }

std::optional<std::string> tag_value(const SavedDateTags& tags, DateTag t);

// The names of the date tags of a file that hold what the program left in
// them: the EXIF dates and the XMP date fields, as readers name them.
std::vector<std::string> carried_tags(const FileBytes& file, const std::string& date,
                                      const std::optional<std::string>& left_tags) {
    std::vector<std::string> out;
    if (date.empty()) return out;
    if (auto tags = read_date_tags(file)) {
        constexpr std::pair<DateTag, const char*> kNames[] = {
            {DateTag::Original, "DateTimeOriginal"}, {DateTag::Digitized, "CreateDate"}, {DateTag::Modified, "ModifyDate"}};
        for (const auto& [tag, name] : kNames)
            if (tag_value(*tags, tag) == date) out.emplace_back(name);
    }
    std::optional<std::vector<XmpDate>> left;
    if (left_tags) left = parse_saved_xmp_dates(*left_tags);
    auto xmp = read_xmp_dates(file);
    if (left && xmp)
        for (const XmpDate& f : xmp->fields) {
            const bool kept = std::any_of(left->begin(), left->end(),
                                          [&](const XmpDate& l) { return l.name == f.name && l.value == f.value; });
            const std::string shown = "XMP-" + f.name;
            if (kept && std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(shown);
        }
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "、") + n;
    return out;
}

// An undo that ends without the date given back, in the user's words, and
// what kind of words they are (ExifWriteOutcome::said); `carries`: the tags
// that still hold the date written, named.
std::pair<std::string, const char*> left_words(PhotoFinding found, const fs::path& photo,
                                               const std::vector<std::string>& carries = {}) {
    const std::string still =
        carries.empty() ? std::string() : fmt::format("（{} 还带着这次写入的日期）", joined(carries));
    switch (found) {
        case PhotoFinding::DateChanged:
        case PhotoFinding::SavedAgainDateChanged:
            return {fmt::format("照片 {} 在修改日期之后被别的程序改过，已经不带这次写入的拍摄日期{}；"
                                "撤销没有改动它，照片保留现在的日期",
                                name_of(photo), still),
                    "date_changed"};
        case PhotoFinding::Another:
            return {fmt::format("{} 现在是图库里的另一张照片；撤销没有改动它，它保留自己的日期", name_of(photo)),
                    "another"};
        default:
            return {fmt::format("{} 在修改日期之后被换掉或被别的程序重新保存过，已经不带这次写入的拍摄日期{}；"
                                "撤销没有改动它，它保留自己的日期",
                                name_of(photo), still),
                    "not_carrying"};
    }
}

// A file the program cannot prove to be the photo, that still carries the
// date written: the undo waits for the user's word.
std::string unproven_text(const fs::path& photo) {
    return fmt::format("{} 在修改日期之后被别的程序重新保存过，画面的编码已经不是本程序写入时的那一份，"
                       "程序无法自己确认它还是原来那张照片；撤销等你看过照片后决定",
                       name_of(photo));
}

// The photo kept another program's date: the undo gave back only the date tags
// that still held what this program wrote.
std::string kept_their_date_text(const fs::path& photo) {
    return fmt::format("照片 {} 在修改日期之后被别的程序改过，已经不带这次写入的拍摄日期；撤销保留了它现在的"
                       "拍摄日期，只还原了本程序写入的其他日期标签",
                       name_of(photo));
}

std::optional<std::string> tag_value(const SavedDateTags& tags, DateTag t) {
    for (const auto& s : tags)
        if (s.tag == t) return saved_tag_text(s);
    return std::nullopt;
}

// The date tag a reader takes for the capture date: DateTimeOriginal, else
// DateTimeDigitized, else DateTime, the first that reads as a date.
std::optional<std::string> capture_text(const SavedDateTags& tags) {
    for (DateTag d : {DateTag::Original, DateTag::Digitized, DateTag::Modified})
        if (auto v = tag_value(tags, d); v && domain::parse_exif_datetime(*v)) return v;
    return std::nullopt;
}

// Giving back what the program wrote and nothing else: each date tag that
// still holds what the program left in it takes its saved value (or goes, if
// the photo had none); a tag another program changed keeps its value.
std::vector<DateTagTarget> own_tag_targets(const SavedDateTags& have, const SavedDateTags& saved,
                                           const SavedDateTags& left) {
    std::vector<DateTagTarget> t;
    for (DateTag d : kAllDateTags)
        if (tag_value(have, d) == tag_value(left, d)) t.push_back({d, tag_value(saved, d)});
    return t;
}

// The evidence the journal keeps of the picture a row knows, as kept; nullopt
// where it keeps none.
std::optional<std::string> kept_evidence(const KnownMarks& known) {
    if (!known.decoded) return std::nullopt;
    return evidence_text(PictureEvidence{known.decoded});
}

// What a file found under the photo's name gives the proof of recognise_photo:
// its marks, its capture date, and its decoded picture where the row keeps one.
FoundFile found_file(int fd, uint64_t size, const PhotoMarks& marks, const KnownMarks& known) {
    FoundFile file{marks.picture, marks.date};
    if (auto tags = read_date_tags(FileBytes(fd, size))) file.capture = capture_text(*tags);
    if (file.picture && known.picture && *file.picture == *known.picture) return file;
    if (known.decoded) file.decoded = found_decoded(fd, size, PictureEvidence{known.decoded});
    return file;
}

// A thumbnail file of the cache, whole (it is small).
std::optional<std::string> small_cache_file(const std::string& path) {
    constexpr int64_t kLargest = 1 << 20;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kLargest)
        return std::nullopt;
    File file = File::adopt(fd.release());
    std::string bytes(std::size_t(st.st_size), '\0');
    if (!file.read_exact(0, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()))) return std::nullopt;
    return bytes;
}

// The grid's small thumbnail row of a photo, if the cache has one.
std::optional<index::ThumbRow> small_thumb_row(const WithDb& db, int64_t asset_id) {
    std::optional<index::ThumbRow> row;
    auto read = db([&](index::Connection& conn) -> Status {
        auto r = index::lookup_thumb_row(conn, asset_id, "256");
        if (!r) return fail(r.error());
        row = std::move(*r);
        return {};
    });
    if (!read) return std::nullopt;
    return row;
}

// The small picture the thumbnail cache holds of the file as the program
// wrote it (a thumbnail made of a file of another time than the one found),
// kept for the user to compare with the file as it is now; nothing where the
// cache has none.
std::optional<std::string> written_picture(const WithDb& db, int64_t asset_id, const struct stat& found) {
    auto row = small_thumb_row(db, asset_id);
    if (!row || row->source_mtime == fsops::index_mtime(found)) return std::nullopt;
    return small_cache_file(row->cache_path);
}

// The grid's small thumbnail of the file as opened (made of a file of its
// very time), as the date write keeps it; nothing where the cache has none.
std::optional<std::string> cached_picture(const WithDb& db, int64_t asset_id, const struct stat& opened) {
    auto row = small_thumb_row(db, asset_id);
    if (!row || row->source_mtime != fsops::index_mtime(opened)) return std::nullopt;
    return small_cache_file(row->cache_path);
}

// The lower-cased extension of a file that takes a written date, by its name.
std::optional<std::string> writable_by_name(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
    ext = ext.substr(1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (auto w : kWritable)
        if (w == ext) return ext;
    return std::nullopt;
}

}  // namespace

ExifWriteOutcome write_capture_date_exif(const WithDb& db, int64_t asset_id, const CaptureDateWrite& w) {
    DwAsset asset;
    bool found = false;
    auto read = db([&](index::Connection& conn) -> Status {
        auto facts = index::asset_file_facts(conn, asset_id);
        if (!facts || !*facts) return {};
        asset.path = (*facts)->path;
        asset.kind = (*facts)->kind;
        asset.tz_offset_min = (*facts)->tz_offset_min;
        asset.width = (*facts)->width;
        asset.height = (*facts)->height;
        found = true;
        return {};
    });
    if (!read) return finish_alone(db, w, failed(read.error().display()), false);
    if (!found) return finish_alone(db, w, failed("照片已经不在索引里"), false);
    if (asset.kind == "video") return finish_alone(db, w, {}, true);
    const fs::path photo = asset.path;
    if (!writable_by_name(photo)) return finish_alone(db, w, {}, true);

    // The photo is opened once, in its folder reached from the root above it;
    // everything below reads that descriptor.
    auto anchor = photo_anchor(db, photo);
    if (!anchor) return finish_alone(db, w, failed_by(anchor.error(), photo), false);
    auto opened = open_photo(*anchor, photo);
    if (!opened) {
        ExifWriteOutcome f = failed_by(opened.error(), photo);
        f.missing = opened.error().kind() == ErrorKind::NotFound && !fsops::folder_not_there(opened.error());
        // Another disk or another folder at the folder's place: the photo is not there.
        const bool elsewhere = w.check_photo && (opened.error().text().starts_with(fsops::kAnchorOtherDisk) ||
                                                 opened.error().text().starts_with(fsops::kAnchorMoved));
        return finish_alone(db, w, std::move(f), false, FileStepEnd{.not_the_photo = elsewhere});
    }
    const OpenPhoto& open = *opened;
    if (w.check_photo)
        if (auto same = w.check_photo(open); !same) return finish_alone(db, w, failed_by(same.error()), false, FileStepEnd{.not_the_photo = true});
    {
        File head = File::adopt(::dup(open.fd.get()));
        if (head.is_open() && sniff_raw_format(head)) return finish_alone(db, w, {}, true);
    }
    if (auto writable = ensure_photo_writable(open); !writable)
        return finish_alone(db, w, failed_by(writable.error(), photo), false);
    kill_point("date_write:opened");
    const uint64_t size = uint64_t(open.st.st_size);

    ExifWriteOutcome out;
    out.kind = ExifWriteOutcome::Kind::Written;
    // A date write leaves the pixels as they are: the thumbnails made of the
    // file as it was opened stay, and any made of an earlier file go (another
    // program may have changed the pixels since, or put another photo here).
    std::optional<int64_t> pixels_of = fsops::index_mtime(open.st);
    auto refuse = [&](ExifWriteOutcome f) {
        f.changed_since = out.changed_since;
        return finish_alone(db, w, std::move(f), false);
    };
    // The photo is read once. An undo decides by the digest of the whole file
    // (what it finds against what it wrote), taken first; a write decides by the
    // tags it reads, and the copy's own pass proves those the bytes it copied
    // (ReadWitness) and gives the digest of all it read. Either digest tells a
    // change since that wrote no byte (a chmod, an attribute, a link, times set
    // back) from a save.
    const bool decides_by_digest = w.giving_back || w.exact;
    StreamedCopy hashed;
    // Another program wrote into the photo while it was read (a save in place
    // keeps the inode), or holds it open to write: what was read may be half of
    // one file and half of another, so nothing read decides anything. The file
    // is left to that program, and an undo waits for the user's next one.
    auto saved_while_read = [&]() -> std::optional<ExifWriteOutcome> {
        const auto being_saved = photo_being_saved(open, hashed.sha_in);
        if (!being_saved) return std::nullopt;
        ExifWriteOutcome f = failed(being_saved->text());
        f.wait_reason = "other";
        return refuse(std::move(f));
    };
    auto reading_failed = [&](std::string message) {
        if (auto saved = saved_while_read()) return std::move(*saved);
        return refuse(failed(std::move(message)));
    };
    // The file stays as it is, and the row follows it, its size and time
    // included; the caller's step runs in the transaction that stores its probe.
    auto as_it_is = [&](ExifWriteOutcome o, const FileStepEnd& end, const char* unread) -> ExifWriteOutcome {
        std::function<Status(index::Connection&)> also;
        if (w.in_index) also = [&](index::Connection& conn) { return w.in_index(conn, end); };
        auto r = reindex_after_write(db, asset_id, open.entry, photo, pixels_of, also, open.id());
        // A save of another program found under the name is what the row now
        // holds, the caller's step stored with it.
        if (r || photo_saved_meanwhile(r.error())) return o;
        log::warn(kDateLog, "{}：{}：{}", unread, photo.string(), r.error().display());
        return finish_alone(db, w, std::move(o), end.file_ok, end);
    };
    // Whether a reader still takes the date the program wrote for the file's
    // capture date (another program may have changed DateTimeOriginal and left
    // the other tags as the program wrote them).
    auto carries_written = [&]() {
        const auto& date = w.known.marks.date;
        if (!date || date->empty()) return false;
        const auto tags = read_date_tags(FileBytes(open.fd.get(), uint64_t(open.st.st_size)));
        return tags && capture_text(*tags) == *date;
    };
    // An undo that cannot be done ends: the file stays as it is, the row is closed
    // with the reason, and the index takes what the file says (the date stays the
    // user's while a reader takes the date written for the capture date).
    std::optional<int64_t> found_another;
    auto leave = [&](std::string message, const char* said,
                     std::vector<std::string> carries = {}) -> ExifWriteOutcome {
        if (auto saved = saved_while_read()) return std::move(*saved);
        ExifWriteOutcome f = failed(std::move(message));
        f.carries = std::move(carries);
        f.changed_since = out.changed_since;
        f.left = true;
        f.said = said;
        f.found_another = found_another;
        return as_it_is(std::move(f), FileStepEnd{.left = true, .keeps_written = carries_written()},
                        "撤销没有改动照片，也没能重新读取它");
    };
    auto leave_as = [&](PhotoFinding found) {
        // Another photo's tags say nothing of this one.
        std::vector<std::string> carries;
        if (found != PhotoFinding::Another)
            carries = carried_tags(FileBytes(open.fd.get(), uint64_t(open.st.st_size)),
                                   w.known.marks.date.value_or(std::string()), w.known.tags);
        auto [text, said] = left_words(found, photo, carries);
        return leave(std::move(text), said, std::move(carries));
    };
    // What the file's bytes make impossible: a write refuses it and changes
    // nothing; an undo ends there, since the same bytes would refuse it again.
    auto cannot = [&](std::string message) {
        if (w.giving_back) return leave(std::move(message), "refused");
        if (auto saved = saved_while_read()) return std::move(*saved);
        return refuse(failed(std::move(message)));
    };
    // An undo finds the file as the user had it (a kill stopped the undo after its
    // rename, or the write before its own): the row follows the file itself, as
    // after a completed undo.
    auto given_back = [&]() -> ExifWriteOutcome {
        ExifWriteOutcome same = out;
        same.kind = ExifWriteOutcome::Kind::Unchanged;
        if (!w.giving_back) return finish_alone(db, w, same, true);
        return as_it_is(same, FileStepEnd{.file_ok = true}, "照片已经还原，但没能重新读取它");
    };
    std::vector<ByteEdit> edits;
    bool exact = false;
    // The picture of the file as read, when known: a date write keeps it, so the
    // new file's is not read again.
    std::optional<std::string> picture, pixels;
    // The file is the photo, but another program changed its date since: only the
    // tags still holding what the program wrote are given back, and the row ends.
    bool date_changed = false;
    if (decides_by_digest) {
        int err = 0;
        if (!copy_with_edits(open.fd.get(), size, {}, -1, hashed, err)) {
            hashed.sha_in.clear();
            return reading_failed(read_failure(photo, err));
        }
        // An undo's bytes it wrote are given back by the patch; the bytes it
        // found before are already the photo as it was.
        const bool known_bytes = w.exact && !w.exact->sha_after.empty();
        if (known_bytes && hashed.sha_in == w.exact->sha_before) return given_back();
        if (known_bytes && hashed.sha_in == w.exact->sha_after) {
            auto patch = decode_byte_edits(w.exact->undo_patch);
            if (patch && byte_edits_well_formed(*patch, size)) {
                edits = std::move(*patch);
                exact = true;
                picture = w.known.marks.picture;
                pixels = kept_evidence(w.known.marks);
            }
        } else {
            out.changed_since = true;
            // Other bytes than were written (or a row that kept no digest of
            // them): the date tags are put back only into the photo saved again
            // since, never into another photo that took its name.
            const PhotoMarks marks = photo_marks(open.fd.get(), size);
            picture = marks.picture;
            const KnownMarks& known = w.known.marks;
            const FoundFile file = found_file(open.fd.get(), size, marks, known);
            const bool same_picture = file.picture && known.picture && *file.picture == *known.picture;
            // The evidence of a picture saved again is taken anew of the file written.
            pixels = same_picture ? kept_evidence(known) : std::nullopt;
            MarksElsewhere elsewhere;
            if (!same_picture && w.known.elsewhere) {
                auto e = w.known.elsewhere(marks);
                if (!e) return refuse(failed(e.error().display()));
                elsewhere = *e;
            }
            const PhotoFinding found = recognise_photo(file, known, elsewhere);
            // Thumbnails of a picture that is not the one the program wrote may
            // show other pixels, even under this file's time: they are made again.
            if (found != PhotoFinding::Photo && found != PhotoFinding::DateChanged) pixels_of = std::nullopt;
            switch (found) {
                case PhotoFinding::Photo:
                case PhotoFinding::SavedAgain: break;
                case PhotoFinding::DateChanged:
                case PhotoFinding::SavedAgainDateChanged:
                    // What the program left is not known for rows from before it was kept.
                    if (!w.known.tags) return leave_as(found);
                    date_changed = true;
                    break;
                case PhotoFinding::Another:
                    found_another = elsewhere.another_asset;
                    return leave_as(found);
                case PhotoFinding::Unproven: {
                    // The user's word, given with this very file shown.
                    if (w.confirmed && *w.confirmed == hashed.sha_in) break;
                    if (auto saved = saved_while_read()) return std::move(*saved);
                    ExifWriteOutcome f = failed(unproven_text(photo));
                    f.changed_since = true;
                    f.wait_reason = "changed";
                    f.said = "waits";
                    FileStepEnd end{.retryable = true, .wait_reason = "changed"};
                    end.seen = hashed.sha_in;
                    end.written_picture = written_picture(db, asset_id, open.st);
                    f.retryable = true;
                    return as_it_is(std::move(f), end, "撤销在等用户决定，但没能重新读取照片");
                }
                case PhotoFinding::Unknown: return leave_as(found);
            }
        }
    }

    FileBytes bytes(open.fd.get(), size);
    auto have = read_date_tags(bytes);
    std::vector<DateTagTarget> targets;
    SavedDateTags before;
    uint8_t made = 0;
    // The XMP date fields as found and as the write leaves them, and why some stay.
    std::vector<XmpDate> xmp_before, xmp_after;
    std::string xmp_kept;
    if (!exact) {
        if (bytes.failed()) return reading_failed(read_failure(photo, bytes));
        if (!have) return cannot(refusal(photo, have.error()));
        std::optional<SavedDateTags> saved;
        if (w.restore) saved = parse_saved_date_tags(*w.restore);
        std::optional<SavedDateTags> left;
        if (w.known.tags && out.changed_since) left = parse_saved_date_tags(*w.known.tags);
        DatePlanOptions options;
        if (saved && left) {
            targets = own_tag_targets(*have, *saved, *left);
            options.xmp.saved = parse_saved_xmp_dates(*w.restore);
            options.xmp.left = parse_saved_xmp_dates(*w.known.tags);
        } else if (date_changed) {
            return leave_as(PhotoFinding::DateChanged);
        } else if (saved) {
            targets = restore_targets(*saved);
            options.xmp.saved = parse_saved_xmp_dates(*w.restore);
        } else if (auto text = w.write_date && w.date ? exif_date_text(*w.date) : std::nullopt) {
            std::optional<std::string> offset;
            if (asset.tz_offset_min) offset = exif_offset_text(*asset.tz_offset_min);
            targets = set_targets(*have, *text, offset);
            // The XMP fields the photo carries take the date too, in their own form.
            options.xmp.date = *text;
            options.xmp.offset = offset;
        } else {
            targets = remove_targets();
        }
        if (saved) options.unmake = w.made_parts;
        File head = File::adopt(::dup(open.fd.get()));
        if (auto dims = head.is_open() ? header_dimensions(head) : std::nullopt) {
            options.width = dims->width;
            options.height = dims->height;
        } else if (asset.width && asset.height && *asset.width > 0 && *asset.height > 0 &&
                   *asset.width <= UINT32_MAX && *asset.height <= UINT32_MAX) {
            options.width = uint32_t(*asset.width);
            options.height = uint32_t(*asset.height);
        }
        auto plan = plan_date_change(bytes, targets, options);
        if (bytes.failed()) return reading_failed(read_failure(photo, bytes));
        if (!plan) return cannot(refusal(photo, plan.error()));
        edits = std::move(plan->edits);
        before = std::move(plan->before);
        made = plan->made;
        xmp_before = std::move(plan->xmp_before);
        xmp_after = std::move(plan->xmp_after);
        xmp_kept = std::move(plan->xmp_kept);
    }
    // Nothing the program wrote is left in a file whose date another program changed.
    if (date_changed && edits.empty()) return leave_as(PhotoFinding::DateChanged);
    if (edits.empty()) return given_back();

    DateWriteIntent intent;
    intent.undo_patch = encode_byte_edits(inverse_byte_edits(bytes, edits));
    if (bytes.failed()) return reading_failed(read_failure(photo, bytes));
    intent.saved_tags = saved_date_tags_json(have ? *have : SavedDateTags{}, xmp_before);
    intent.mtime_before_ns = int64_t(open.st.st_mtim.tv_sec) * 1000000000 + open.st.st_mtim.tv_nsec;
    intent.made_parts = made;

    StreamedCopy copy;
    // What the write decided by, held against the copy's pass.
    std::optional<ReadWitness> witness;
    if (!decides_by_digest) witness.emplace(bytes.read_marks());
    ReplaceSteps steps;
    steps.temp_kind = PhotoTempKind::Date;
    steps.kill_prefix = "date_write";
    if (w.naming)
        steps.journal = [&](const fsops::JournalledTemp& temp) -> Status {
            return db([&](index::Connection& conn) { return w.naming(conn, temp); });
        };
    steps.fill = [&](fsops::TempFill& to) -> Status {
        int err = 0;
        Status put;
        const ByteSink sink = [&](std::string_view bytes) -> int {
            put = to.write(bytes);
            return put ? 0 : (to.failed_errno() ? to.failed_errno() : EIO);
        };
        if (copy_with_edits(open.fd.get(), size, edits, sink, copy, err, witness ? &*witness : nullptr))
            return {};
        if (copy.write_failed) return put;
        if (err != 0) return fail(AppError::io_errno(err));
        return fail(AppError::invalid_argument(
            fmt::format("{}{}；它在读取时被写入，这次没有改动它", kPhotoSavedInPlace, photo.string())));
    };
    steps.photo_sha = decides_by_digest ? &hashed.sha_in : &copy.sha_in;
    // The edits lie within the photo: what they take out is less than its size.
    steps.expected_size = size;
    for (const ByteEdit& e : edits) steps.expected_size = steps.expected_size - e.old_len + e.bytes.size();
    // Where the disk's change time tells every write, what proves the picture
    // is taken of the photo as read, beside the copy: a date leaves the coded
    // picture and its pixels as they were, and a change time still that of the
    // open says that no byte of the photo moved meanwhile, so what these reads
    // saw is what was copied. Elsewhere it is taken of the file written, which
    // nothing else writes.
    std::future<std::optional<std::string>> picture_read;
    std::future<std::string> pixels_read;
    steps.before_rename = [&](int fd, const FileId&) -> Status {
        if (exact) {
            // What was copied must be what was hashed, and become the original again.
            if (copy.sha_in != w.exact->sha_after || copy.sha_out != w.exact->sha_before)
                return fail(AppError::invalid_argument(
                    fmt::format("照片在撤销时被别的程序改动了，没有改动它：{}", photo.string())));
        } else {
            // The new file itself must read back as meant, by this walk and by the scan's reader.
            FileBytes written(fd, copy.size_out);
            auto bad = check_changed_dates(written, targets, before);
            if (!bad) bad = check_changed_xmp(written, xmp_after);
            if (!bad && written.failed()) bad = "新文件读不回来";
            if (!bad) {
                File again = File::adopt(::dup(fd));
                bad = check_own_reader_date(exif::read_exif(again, copy.size_out), targets);
            }
            if (bad) return fail(AppError::invalid_argument(refusal_text(photo, *bad)));
        }
        // The photo must not have changed while it was copied: the bytes copied
        // are the bytes decided by.
        struct stat now {};
        if (::fstat(open.fd.get(), &now) != 0) return fail(AppError::io_errno(errno));
        const bool decided_on_copied = witness ? witness->all_same() : copy.sha_in == hashed.sha_in;
        if (now.st_size != open.st.st_size || now.st_mtim.tv_sec != open.st.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != open.st.st_mtim.tv_nsec || !decided_on_copied)
            return fail(AppError::invalid_argument(
                fmt::format("照片在改写时被别的程序改动了，没有改动它：{}", photo.string())));
        intent.sha_before = copy.sha_in;
        intent.sha_after = copy.sha_out;
        if (picture_read.valid() || pixels_read.valid()) {
            std::optional<std::string> read_picture = picture_read.valid() ? picture_read.get() : std::nullopt;
            std::optional<std::string> read_pixels;
            if (pixels_read.valid()) read_pixels = pixels_read.get();
            if (now.st_ctim.tv_sec == open.st.st_ctim.tv_sec && now.st_ctim.tv_nsec == open.st.st_ctim.tv_nsec) {
                if (read_picture) picture = std::move(read_picture);
                if (read_pixels) pixels = std::move(read_pixels);
            }
        }
        // A date write keeps the picture: its evidence is that of the file read,
        // or taken of the file written, beside its marks (each reads the whole
        // picture of the new file, which nothing else writes now).
        std::future<std::string> evidence;
        auto take_evidence = [fd, n = copy.size_out] { return evidence_text(picture_evidence(fd, n)); };
        if (!pixels) {
            try {
                evidence = std::async(std::launch::async, take_evidence);
            } catch (const std::system_error&) {
                pixels = take_evidence();  // no thread to spare: one after the other
            }
        }
        // The marks of the new file, by which a later undo knows the photo.
        const PhotoMarks marks = picture ? photo_marks(fd, copy.size_out, *picture) : photo_marks(fd, copy.size_out);
        if (evidence.valid()) pixels = evidence.get();
        intent.written = journal_marks(marks);
        intent.written.size = int64_t(copy.size_out);
        intent.written.pixels = pixels;
        intent.written.tags = date_tags_text(FileBytes(fd, copy.size_out));
        if (!w.journal) return {};
        return db([&](index::Connection& conn) { return w.journal(conn, intent); });
    };
    auto time_of = [](int64_t ns) {
        timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
        if (t.tv_nsec < 0) {
            t.tv_sec -= 1;
            t.tv_nsec += 1000000000;
        }
        return t;
    };
    if (exact && w.exact->mtime_before_ns)
        steps.mtime = time_of(*w.exact->mtime_before_ns);
    else if (!exact && w.file_time_ns)
        steps.mtime = time_of(*w.file_time_ns);
    // The small picture kept of what is written is made of the file as read,
    // beside the copy (it reads the photo through a description of its own),
    // unless the grid's cache already holds one of that very file.
    std::optional<std::string> kept_picture;
    std::future<std::optional<std::string>> rendering;
    if (w.keep_picture) {
        kept_picture = cached_picture(db, asset_id, open.st);
        if (!kept_picture) {
            auto render = [fd = open.fd.get(), size] { return render_written_picture(fd, size); };
            try {
                rendering = std::async(std::launch::async, render);
            } catch (const std::system_error&) {
                kept_picture = render();  // no thread to spare: one after the other
            }
        }
    }
    if (!exact && (!picture || !pixels) && fsops::disk_keeps_change_time(open.fd.get())) {
        const int fd = open.fd.get();
        try {
            if (!picture) picture_read = std::async(std::launch::async, [fd, size] { return picture_digest(fd, size); });
            if (!pixels)
                pixels_read = std::async(std::launch::async,
                                         [fd, size] { return evidence_text(picture_evidence(fd, size)); });
        } catch (const std::system_error&) {
            // No thread to spare: the evidence is taken of the file written.
        }
    }
    auto replaced = replace_photo_atomically(open, steps);
    if (rendering.valid()) kept_picture = rendering.get();
    if (!replaced && photo_replaced_by_another(replaced.error())) {
        // The photo's name holds another program's file now: not the photo, not
        // what was written. The row and the index take what the file says.
        ExifWriteOutcome f = failed(replaced.error().display());
        f.changed_since = out.changed_since;
        f.retryable = true;
        f.wait_reason = "other";
        const FileStepEnd end{.retryable = true, .wait_reason = f.wait_reason};
        std::function<Status(index::Connection&)> also;
        if (w.in_index) also = [&](index::Connection& conn) { return w.in_index(conn, end); };
        if (auto r = reindex_after_write(db, asset_id, open.entry, photo, std::nullopt, also); r) return f;
        return finish_alone(db, w, std::move(f), false);
    }
    if (!replaced) return refuse(failed_by(replaced.error(), photo));
    out.replaced = true;
    if (date_changed) {
        // Given back in part: the file keeps the other program's date, and the row ends.
        out.left = true;
        out.message = kept_their_date_text(photo);
        out.said = "kept_their_date";
    }
    // Written in part: readers of the XMP still see the dates it held.
    if (!xmp_kept.empty()) {
        const std::string kept = fmt::format("照片 {} 的 XMP 里的日期没有{}：{}", photo.string(),
                                             w.giving_back ? "还原" : "改动", xmp_kept);
        out.message = out.message.empty() ? kept : out.message + "；" + kept;
    }
    std::function<Status(index::Connection&)> also;
    FileStepEnd replaced_end{.replaced = true, .file_ok = true, .left = date_changed, .written = intent.written};
    // The pixels written are those read: the picture is the grid's thumbnail
    // of the file as opened, else made of it.
    replaced_end.written_picture = std::move(kept_picture);
    if (w.in_index) also = [&](index::Connection& conn) { return w.in_index(conn, replaced_end); };
    auto indexed = reindex_after_write(db, asset_id, open.entry, photo, pixels_of, also, replaced->id);
    if (!indexed && !photo_saved_meanwhile(indexed.error())) {
        // The file holds what was written (a FUSE disk may not show it to the
        // probe at once): it counts as written, and the words say the index is behind.
        ExifWriteOutcome f = out;
        const std::string behind = fmt::format("文件已写入，但索引刷新失败：{}", indexed.error().display());
        f.message = f.message.empty() ? behind : f.message + "；" + behind;
        f.replaced = true;
        f.changed_since = out.changed_since;
        if (w.in_index) {
            // The file is replaced whatever the probe found: the journal must say so.
            auto s = db([&](index::Connection& conn) -> Status {
                return index::with_transaction(conn, [&]() -> Status { return w.in_index(conn, replaced_end); });
            });
            if (!s) f.index_error = s.error();
        }
        return f;
    }
    kill_point("date_write:indexed");
    // The file was written, and counts as written; what another program did in
    // the same moment (its save under the name right after, its file kept
    // beside) is said with it.
    if (auto said = words_after_replace(*replaced, indexed)) {
        out.message = out.message.empty() ? said->text() : out.message + "；" + said->text();
        if (out.said.empty()) out.said = "saved_meanwhile";
    }
    return out;
}

ExifWriteOutcome write_capture_date_exif(AppState& state, int64_t asset_id, const CaptureDateWrite& write) {
    return write_capture_date_exif(db_of(state), asset_id, write);
}

index::PhotoFileMarks journal_marks(const PhotoMarks& m) {
    return {m.date, m.picture, m.shot, m.pixels, m.tags};
}

namespace {

// The marks with the date tags as rows of builds that kept no XMP fields knew them.
index::PhotoFileMarks with_tags_before_xmp(index::PhotoFileMarks file) {
    if (file.tags) file.tags_before_xmp = saved_date_tags_before_xmp(*file.tags);
    return file;
}

}  // namespace

std::optional<std::string> date_tags_text(const FileBytes& file) {
    auto tags = read_date_tags(file);
    auto xmp = read_xmp_dates(file);
    if (!tags || file.failed()) return std::nullopt;
    return saved_date_tags_json(*tags, xmp ? xmp->fields : std::vector<XmpDate>{});
}

std::optional<std::string> date_tags_text(std::string_view file) {
    auto tags = read_date_tags(file);
    if (!tags) return std::nullopt;
    auto xmp = read_xmp_dates(file);
    return saved_date_tags_json(*tags, xmp ? xmp->fields : std::vector<XmpDate>{});
}

namespace {

Status note_superseded(const Result<uint64_t>& superseded, int64_t asset_id) {
    if (!superseded) return fail(superseded.error());
    if (*superseded > 0)
        log::warn(kDateLog, "照片 {} 又被修改过，{} 个等待中的撤销不再还原它（再次撤销时说明）", asset_id, *superseded);
    return {};
}

Status note_revived(const Result<uint64_t>& revived, int64_t asset_id) {
    if (!revived) return fail(revived.error());
    if (*revived > 0)
        log::info(kDateLog, "照片 {} 的后来的修改已撤销，{} 个先前等待中的撤销重新等待用户撤销", asset_id, *revived);
    return {};
}

}  // namespace

Status follow_new_file(index::Connection& conn, int64_t asset_id, const index::PhotoFileMarks& file,
                       std::optional<int64_t> by) {
    return note_superseded(index::follow_photo_file(conn, asset_id, with_tags_before_xmp(file), by), asset_id);
}

ExifWriteOutcome apply_date_row(const WithDb& db, const index::MetaDateRow& row, int64_t now) {
    CaptureDateWrite w;
    w.date = row.new_date;
    w.write_date = true;
    w.keep_picture = true;
    w.naming = [&](index::Connection& conn, const fsops::JournalledTemp& temp) {
        return index::record_date_temp(conn, row.id, temp);
    };
    w.journal = [&](index::Connection& conn, const DateWriteIntent& i) {
        index::DateWriteRecord r;
        r.sha_before = i.sha_before;
        r.sha_after = i.sha_after;
        r.undo_patch = i.undo_patch;
        r.saved_tags = i.saved_tags;
        r.file = i.written;
        r.mtime_before_ns = i.mtime_before_ns;
        r.made_parts = i.made_parts;
        return index::record_date_write_intent(conn, row.id, r);
    };
    w.check_photo = [&](const OpenPhoto& photo) {
        return ensure_indexed_file(db, photo.path, photo.fd.get(), photo.st);
    };
    w.in_index = [&](index::Connection& conn, const FileStepEnd& end) -> Status {
        if (end.not_the_photo) return index::refuse_date_row(conn, row, now);
        if (auto s = index::finish_date_row(conn, row, now, end.replaced); !s) return s;
        if (end.replaced && end.written_picture)
            if (auto s = index::keep_written_picture(conn, row.id, *end.written_picture); !s) return s;
        // Earlier corrections of the photo still to be undone know it by its new
        // file; an earlier undo that waits gives way to this correction, written or not.
        if (!end.replaced)
            return note_superseded(index::supersede_waiting_rows(conn, row.asset_id, row.id), row.asset_id);
        return follow_new_file(conn, row.asset_id, end.written, row.id);
    };
    return write_capture_date_exif(db, row.asset_id, w);
}

namespace {

// What the row knows of its photo. The date the program last left in the file
// is the row's own new date for rows from before that was kept; while the row's
// undo is under way or waits, the file may already hold the date the undo puts back.
KnownPhoto known_photo(const WithDb& db, const index::MetaDateRow& row) {
    KnownPhoto k;
    k.marks.picture = row.picture;
    if (row.pixels) k.marks.decoded = evidence_of_text(*row.pixels).decoded;
    k.tags = row.file_tags;
    auto text_of = [](const std::optional<int64_t>& date) {
        auto t = date ? exif_date_text(*date) : std::nullopt;
        return t.value_or(std::string());
    };
    k.marks.date = row.file_date ? *row.file_date : text_of(row.new_date);
    if (row.file_step == "restoring" || row.file_step == "waiting") {
        std::optional<SavedDateTags> saved;
        if (row.saved_tags) saved = parse_saved_date_tags(*row.saved_tags);
        if (saved) {
            k.marks.restoring = tag_value(*saved, DateTag::Original).value_or(std::string());
        } else {
            k.marks.restoring = row.old_exif ? text_of(row.old_date) : std::string();
        }
    }
    const int64_t asset = row.asset_id;
    const std::optional<std::string> first = row.first_picture;
    k.elsewhere = [db, asset, first](const PhotoMarks& file) -> Result<MarksElsewhere> {
        MarksElsewhere e;
        auto s = db([&](index::Connection& conn) -> Status {
            if (!file.picture) return {};
            auto other = index::picture_of_another_asset(conn, *file.picture, asset, first);
            if (!other) return fail(other.error());
            e.picture_of_another = other->has_value();
            e.another_asset = *other;
            return {};
        });
        if (!s) return fail(s.error());
        return e;
    };
    return k;
}

// A row whose undo waited, superseded since by a later write of the photo:
// it ends in words, the file and the index keeping the later change; the
// undo or rollback of that later change lets it wait again.
ExifWriteOutcome end_superseded(const WithDb& db, const index::MetaDateRow& row, int64_t now) {
    std::string path;
    auto s = db([&](index::Connection& conn) -> Status {
        if (auto facts = index::asset_file_facts(conn, row.asset_id); facts && *facts) path = (*facts)->path;
        return index::with_transaction(conn, [&]() { return index::end_superseded_row(conn, row.id, now); });
    });
    ExifWriteOutcome o = failed(fmt::format("照片 {} 在这次撤销等待期间又被修改过；撤销不再改动它，照片保留后来的修改，"
                                            "撤销了那次修改之后，这次撤销会重新等待",
                                            name_of(path)));
    o.left = true;
    o.said = "superseded";
    if (!s) o.index_error = s.error();
    return o;
}

// The new file a stopped write or undo of the row left beside its photo (and
// the photo's old file, when the swap of names was made), settled by what the
// journal knows of them; the row then lets the name go, unless its folder
// could not be looked into (true: the names are kept, and the photo may be
// under one of them). A row that kept no inodes tells the two files by the
// write's digests, the other way round for an undo. An undo the user gave the
// word for read the file the user was shown, not the one the write had
// written: that file's digest (`seen`) proves the photo as it was read.
bool settle_date_temp(const WithDb& db, const index::MetaDateRow& row) {
    std::optional<index::DateRowTemp> temp;
    auto loaded = db([&](index::Connection& conn) -> Status {
        auto t = index::load_date_temp(conn, row.id);
        if (!t) return fail(t.error());
        temp = std::move(*t);
        return {};
    });
    if (!loaded || !temp) return false;
    const bool undoing = row.file_step == "restoring";
    PhotoTempProof proof = undoing ? PhotoTempProof{row.sha_before, row.sha_after}
                                   : PhotoTempProof{row.sha_after, row.sha_before};
    if (undoing && row.confirmed_at && row.seen && !row.seen->empty()) proof.photo_sha = *row.seen;
    if (sweep_photo_temp(db, temp->temp, temp->photo, proof) == fsops::TempSweep::Waiting) return true;
    (void)db([&](index::Connection& conn) { return index::record_date_temp(conn, row.id, fsops::JournalledTemp{}); });
    return false;
}

}  // namespace

ExifWriteOutcome undo_date_row(const WithDb& db, const index::MetaDateRow& row, int64_t now) {
    // A new file a stopped write (or undo) of this row left beside the photo.
    // While its folder cannot be looked into, the photo itself may lie under
    // one of the names kept: nothing is written for the row until they are
    // settled, and it waits with its folder.
    if (settle_date_temp(db, row)) {
        ExifWriteOutcome o = failed(fmt::format(
            "照片所在的文件夹现在看不到（可能改了名、移走了，或磁盘没有接上），等它回来后再还原：{}",
            fs::path(row.temp_path.value_or(std::string())).parent_path().string()));
        o.retryable = true;
        o.wait_reason = "folder_away";
        o.said = "waits";
        o.names_kept = true;
        // A step a kill stopped in an undo keeps its step (and the user's
        // word), for the start that finishes it once the folder is back.
        if (row.file_step != "superseded" && row.file_step != "restoring") {
            auto s = db([&](index::Connection& conn) -> Status {
                return index::with_transaction(conn,
                                               [&]() -> Status { return index::wait_date_row(conn, row.id, "folder_away"); });
            });
            if (!s) o.index_error = s.error();
        }
        return o;
    }
    if (row.file_step == "superseded") return end_superseded(db, row, now);
    const bool file_touched = !row.file_step || *row.file_step == "writing" || *row.file_step == "written" ||
                              *row.file_step == "restoring" || *row.file_step == "waiting";
    if (!file_touched) {
        ExifWriteOutcome o;
        auto s = db([&](index::Connection& conn) -> Status {
            return index::with_transaction(conn, [&]() -> Status {
                if (auto r = index::revert_date_row(conn, row, now, false); !r) return r;
                // The file was never this row's: an earlier undo it superseded waits again.
                return note_revived(index::revive_superseded_rows(conn, row.id, std::nullopt), row.asset_id);
            });
        });
        if (!s) o.index_error = s.error();
        return o;
    }
    CaptureDateWrite w;
    // A row that kept no digest of what it wrote (written before the journal kept
    // them) cannot tell the bytes it wrote, nor the photo: only the user's word
    // gives a file carrying its date back (write_capture_date_exif with
    // `giving_back` and no `exact`).
    if (!row.sha_after.empty())
        w.exact = ExactRestore{row.sha_before, row.sha_after, row.undo_patch, row.mtime_before_ns};
    w.known = known_photo(db, row);
    w.restore = row.saved_tags;
    w.made_parts = row.made_parts;
    w.giving_back = true;
    w.date = row.old_date;
    w.write_date = row.old_exif;
    if (row.confirmed_at) w.confirmed = row.seen;
    // The photo was dated by its file time: a file the undo rewrites takes the
    // time it had back, or a rescan would date the photo to the undo.
    if (!row.old_source && row.old_date_source == "file_modified") w.file_time_ns = row.mtime_before_ns;
    w.naming = [&](index::Connection& conn, const fsops::JournalledTemp& temp) {
        return index::record_date_temp(conn, row.id, temp);
    };
    w.journal = [&](index::Connection& conn, const DateWriteIntent& i) {
        return index::record_date_restore_intent(conn, row.id, i.written);
    };
    w.in_index = [&](index::Connection& conn, const FileStepEnd& end) -> Status {
        // The file was left as it is for now and still holds what it held: so
        // does the index, and the row waits for the user's next undo.
        if (end.retryable) {
            if (end.wait_reason != "changed") return index::wait_date_row(conn, row.id, end.wait_reason);
            return index::wait_for_word(conn, row.id, end.seen, end.written_picture);
        }
        if (end.left) {
            // The undo cannot be done: the row ends, and the probe stored next gives
            // the index what the file says.
            if (auto s = index::leave_date_row(conn, row, now, end.keeps_written); !s) return s;
        } else if (auto s = index::revert_date_row(conn, row, now, end.file_ok); !s) {
            return s;
        }
        // Other corrections of the photo still to be undone know it by its new
        // file; one that waited is superseded unless the file put back is what it knows.
        if (end.replaced)
            if (auto s = follow_new_file(conn, row.asset_id, end.written); !s) return s;
        // The photo is again what this row found: an earlier undo it superseded
        // waits for the user again.
        if (end.left) return {};
        std::optional<index::PhotoFileMarks> put_back;
        if (end.replaced) put_back = with_tags_before_xmp(end.written);
        return note_revived(index::revive_superseded_rows(conn, row.id, put_back), row.asset_id);
    };
    return write_capture_date_exif(db, row.asset_id, w);
}

void revive_returned_photos(const WithDb& db, int64_t since) {
    std::vector<index::MetaDateRow> rows;
    auto loaded = db([&](index::Connection& conn) -> Status {
        auto r = index::left_rows_of_changed_assets(conn, since);
        if (!r) return fail(r.error());
        rows = std::move(*r);
        return {};
    });
    if (!loaded) {
        log::warn(kDateLog, "没能查看撤销时留下的照片是否回来了：{}", loaded.error().display());
        return;
    }
    for (const auto& row : rows) {
        if (!row.file_date || row.file_date->empty()) continue;
        std::string path;
        auto read = db([&](index::Connection& conn) -> Status {
            auto facts = index::asset_file_facts(conn, row.asset_id);
            if (!facts) return fail(facts.error());
            if (*facts) path = (*facts)->path;
            return {};
        });
        if (!read || path.empty()) continue;
        const fs::path photo = path;
        auto anchor = photo_anchor(db, photo);
        if (!anchor) continue;
        auto opened = open_photo(*anchor, photo);
        if (!opened) continue;
        const uint64_t size = uint64_t(opened->st.st_size);
        // Only a file carrying the date written can be the photo come back with
        // its correction: that is read before any digest.
        const auto mark = original_date_mark(FileBytes(opened->fd.get(), size));
        if (!mark || *mark != *row.file_date) continue;
        const KnownPhoto known = known_photo(db, row);
        const PhotoMarks marks = photo_marks(opened->fd.get(), size);
        const FoundFile file = found_file(opened->fd.get(), size, marks, known.marks);
        const bool same_picture = file.picture && known.marks.picture && *file.picture == *known.marks.picture;
        MarksElsewhere elsewhere;
        if (!same_picture && known.elsewhere) {
            auto e = known.elsewhere(marks);
            if (!e) continue;
            elsewhere = *e;
        }
        const PhotoFinding found = recognise_photo(file, known.marks, elsewhere);
        if (found != PhotoFinding::Photo && found != PhotoFinding::SavedAgain) continue;
        const int64_t now = now_unix_secs();
        auto revived = db([&](index::Connection& conn) -> Status {
            return index::with_transaction(conn, [&]() { return index::revive_left_row(conn, row, now); });
        });
        if (!revived) {
            log::warn(kDateLog, "照片 {} 带着修改过的日期回来了，但日志写不进去：{}", photo.string(),
                      revived.error().display());
            continue;
        }
        log::info(kDateLog, "照片 {} 带着修改过的日期回到了原处，它的撤销重新等待用户", photo.string());
    }
}

std::string current_wait_reason(const WithDb& db, int64_t asset_id, std::string_view kept, bool word) {
    std::string path;
    auto read = db([&](index::Connection& conn) -> Status {
        auto facts = index::asset_file_facts(conn, asset_id);
        if (!facts) return fail(facts.error());
        if (*facts) path = (*facts)->path;
        return {};
    });
    if (!read) return std::string(kept);
    if (path.empty()) return "missing";
    const fs::path photo = path;
    auto anchor = photo_anchor(db, photo);
    if (!anchor) return wait_reason_of(anchor.error());
    auto opened = open_photo(*anchor, photo);
    if (!opened) return wait_reason_of(opened.error());
    if (auto writable = ensure_photo_writable(*opened); !writable) return wait_reason_of(writable.error());
    // The new file is made beside the photo: its folder must take it.
    if (::faccessat(opened->entry.dir.fd.get(), ".", W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return "read_only";
    // What was found in the file's content stays until an undo reads it again.
    if (word) return "changed";
    if (kept == "changed" || kept == "returned") return std::string(kept);
    return "ready";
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
        const bool rolling_back = state == "applying";
        uint64_t restored = 0, failures = 0, waiting = 0, kept_names = 0;
        std::optional<AppError> stuck;
        for (const auto& row : *rows) {
            // The user's undo left this row waiting (or it was corrected again
            // while it waited): only the user's next undo goes on with it, unless
            // the user gave the word for it in the undo a kill stopped. What a
            // stopped step of it left beside the photo is settled all the same.
            const bool word_given = row.file_step == "waiting" && row.confirmed_at;
            if (!rolling_back && !word_given && (row.file_step == "waiting" || row.file_step == "superseded")) {
                settle_date_temp(db, row);
                ++waiting;
                continue;
            }
            ExifWriteOutcome o = undo_date_row(db, row, now);
            if (o.index_error) {
                stuck = o.index_error;
                break;
            }
            if (o.names_kept) ++kept_names;
            if (o.kind == ExifWriteOutcome::Kind::Failed) {
                ++failures;
                if (o.retryable) ++waiting;
                // The words name the photo by its file name for the user; the log
                // names its path too, by which a report knows it for the user's.
                std::string path;
                (void)db([&](index::Connection& conn) -> Status {
                    if (auto facts = index::asset_file_facts(conn, row.asset_id); facts && *facts)
                        path = (*facts)->path;
                    return {};
                });
                log::warn(kDateLog, "日期批次 {} 的照片 {}（{}）没能还原：{}", batch, row.asset_id, path, o.message);
            } else if (o.replaced) {
                ++restored;
            }
        }
        if (stuck) {
            log::error(kDateLog, "日期批次 {} 的日志写不进去，留待下次处理：{}", batch, stuck->display());
            continue;
        }
        if (kept_names > 0 && !rolling_back) {
            // The photo may be under a name kept: the undo stays open, and the
            // start after the folder is back finishes it.
            log::warn(kDateLog, "日期批次 {} 有 {} 张照片所在的文件夹现在看不到，撤销留到文件夹回来后的下次启动再做完",
                      batch, kept_names);
            continue;
        }
        if (waiting > 0) {
            // Those files keep the written date, and so does the index. A batch the
            // user never saw is rolled back at a later start; an undo the user asked
            // for waits for the user to ask again.
            if (rolling_back) {
                log::warn(kDateLog, "日期批次 {} 还有 {} 个文件现在还原不了，留待下次启动时再撤回", batch, waiting);
                continue;
            }
            if (auto s = index::set_meta_batch_state(conn, batch, "waiting", now); !s)
                log::error(kDateLog, "日期批次 {} 的状态写不进去：{}", batch, s.error().display());
            log::warn(kDateLog, "启动时做完了被中断的日期批次 {} 的撤销，还有 {} 个文件现在还原不了，等用户再次撤销",
                      batch, waiting);
            continue;
        }
        if (auto s = index::set_meta_batch_state(conn, batch, rolling_back ? "rolled_back" : "undone", now); !s) {
            log::error(kDateLog, "日期批次 {} 的状态写不进去：{}", batch, s.error().display());
            continue;
        }
        log::warn(kDateLog, "{}被中断的日期批次 {}：{} 条记录，还原了 {} 个文件，{} 个失败",
                  rolling_back ? "启动时撤回了写入时" : "启动时做完了撤销时", batch, rows->size(), restored,
                  failures);
    }
    // Names the rows of every other batch still keep: a write that failed
    // while its disk went away (the batch applied), a step of an undo that
    // waits. Each goes once its very folder is looked into.
    auto left = index::load_date_rows_with_temps(conn);
    if (!left) {
        log::error(kDateLog, "日期日志里留下的临时文件名读不出来，留待下次处理：{}", left.error().display());
        return {};
    }
    for (const auto& row : *left) settle_date_temp(db, row);
    return {};
}

}  // namespace tavrin::media
