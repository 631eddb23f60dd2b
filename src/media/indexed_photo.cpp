#include "media/indexed_photo.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "domain/asset_enums.hpp"
#include "fsops/file_fingerprint.hpp"
#include "index/asset_lookup.hpp"
#include "index/assets.hpp"
#include "index/meta_journal.hpp"
#include "media/photo_evidence.hpp"
#include "media/probe.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

bool not_the_indexed_photo(const AppError& error) {
    return error.kind() == ErrorKind::InvalidArgument && error.text().starts_with(kNotTheIndexedPhoto);
}

Result<std::optional<EntryFile>> open_entry_file(const fsops::Entry& entry) {
    const int dir = entry.dir.fd.get();
    // Only a regular file is opened: a device's open may act on the device.
    struct stat named {};
    if (::fstatat(dir, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<EntryFile>();
        return fail(AppError::io_errno(errno));
    }
    if (!S_ISREG(named.st_mode)) return std::optional<EntryFile>();
    EntryFile out;
    out.fd = UniqueFd(::openat(dir, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out.fd) {
        const int err = errno;
        if (err == ENOENT) return std::optional<EntryFile>();
        if (err != EACCES && err != EPERM && err != ELOOP) return fail(AppError::io_errno(err));
        out.fd = UniqueFd(::openat(dir, entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!out.fd) {
            if (errno == ENOENT) return std::optional<EntryFile>();
            return fail(AppError::io_errno(errno));
        }
    }
    if (::fstat(out.fd.get(), &out.st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(out.st.st_mode)) return std::optional<EntryFile>();
    return std::optional<EntryFile>(std::move(out));
}

namespace {

// Whether the file's size and time are the row's, at the precision the row
// keeps them. FAT keeps times to two seconds: a file this program copied there
// keeps the source's time to that grain, and its row the source's.
bool same_size_and_time(const index::IndexedFile& row, int fd, const struct stat& st) {
    if (row.size != int64_t(st.st_size)) return false;
    const int64_t apart = std::llabs(row.mtime - fsops::index_mtime(st));
    struct statfs disk {};
    return apart == 0 || (apart == 1 && ::fstatfs(fd, &disk) == 0 && disk.f_type == MSDOS_SUPER_MAGIC);
}

// Whether the file probed now gives the facts the row's probe found. Only what
// the file itself says counts: a date the user set, or one taken from the
// file's time (which moved), is not the file's; sizes an older probe read
// another way are passed over.
bool probe_agrees(const domain::ProbeResult& now, const index::ProbedFacts& row) {
    if (now.status != domain::AssetStatus::Ok || row.status != "ok") return false;
    if ((now.kind == domain::AssetKind::Video) != (row.kind == "video")) return false;
    auto as64 = [](const auto& v) {
        return v ? std::optional<int64_t>(int64_t(*v)) : std::optional<int64_t>();
    };
    if (row.probe_version >= index::PROBE_VERSION &&
        (as64(now.width) != row.width || as64(now.height) != row.height))
        return false;
    if (as64(now.orientation) != row.orientation || as64(now.iso) != row.iso) return false;
    if (now.f_number != row.f_number || now.exposure_time_s != row.exposure_time_s ||
        now.focal_length_mm != row.focal_length_mm || now.gps_lat != row.gps_lat ||
        now.gps_lon != row.gps_lon)
        return false;
    if (now.camera_make != row.camera_make || now.camera_model != row.camera_model ||
        now.lens_model != row.lens_model || now.body_serial != row.body_serial)
        return false;
    if (row.shot_id && now.shot_id != row.shot_id) return false;
    const bool files_date = row.date_source == "exif_original" ||
                            row.date_source == "exif_digitized" || row.date_source == "file_name";
    if (!row.date_custom && files_date &&
        (now.captured_at_local != row.captured_at_local ||
         now.captured_at_utc != row.captured_at_utc ||
         std::string_view(domain::to_str(now.date_source)) != row.date_source))
        return false;
    if (now.video_probe_version > 0 &&
        (now.duration_ms != row.duration_ms || now.video_codec != row.video_codec))
        return false;
    return true;
}

}  // namespace

Status ensure_indexed_file(const WithDb& db, const fs::path& path, int fd, const struct stat& st) {
    std::optional<index::IndexedFile> row;
    auto read = db([&](index::Connection& conn) -> Status {
        auto r = index::indexed_file_at(conn, path.string());
        if (!r) return fail(r.error());
        row = std::move(*r);
        return {};
    });
    if (!read) return fail(read.error());
    if (!row) return {};
    // The file is read, where it must be, through a description of its own:
    // the writer's descriptor keeps its offset, and one opened only to look at
    // the file can be read. What it holds is read from its two ends.
    UniqueFd reading(
        ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::optional<std::string> holds;
    if (reading) holds = fsops::file_fingerprint(reading.get());
    const bool same_times = same_size_and_time(*row, fd, st);
    // The file is the photo: the row takes its times (and what it holds, for a
    // row from before that was kept), so a later look finds them as they are.
    auto is_the_photo = [&]() -> Status {
        if (!holds || (same_times && row->fingerprint)) return {};
        (void)db([&](index::Connection& conn) {
            return index::take_file_identity(conn, row->asset_id, row->size, row->mtime,
                                             int64_t(st.st_size), fsops::index_mtime(st), *holds);
        });
        return {};
    };
    if (row->fingerprint) {
        // What it holds decides, whatever its times; a file that cannot be
        // read is known by its size and times alone.
        if (holds ? *holds == *row->fingerprint : same_times) return is_the_photo();
    } else if (same_times) {
        return is_the_photo();
    } else if (holds && row->size == int64_t(st.st_size)) {
        // A row from before fingerprints were kept, and a file whose time alone
        // moved: its bytes as hashed, or else what a probe of it finds, settle it.
        if (row->content_hash) {
            auto bytes = fsops::sha256_fd_hex(reading.get());
            if (bytes && *bytes == *row->content_hash) return is_the_photo();
        }
        std::optional<index::ProbedFacts> facts;
        auto asked = db([&](index::Connection& conn) -> Status {
            auto f = index::asset_probed_facts(conn, row->asset_id);
            if (!f) return fail(f.error());
            facts = std::move(*f);
            return {};
        });
        if (!asked) return fail(asked.error());
        if (facts) {
            domain::ProbeInput input;
            input.path = path;
            input.volume_id = std::to_string(uint64_t(st.st_dev));
            std::string ext = path.extension().string();
            if (!ext.empty()) ext.erase(0, 1);
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            input.ext = ext;
            input.size = int64_t(st.st_size);
            input.mtime = fsops::index_mtime(st);
            input.read_path = fmt::format("/proc/self/fd/{}", reading.get());
            const domain::ProbeResult now = probe_media_file(input);
            if (now.fingerprint == holds && probe_agrees(now, *facts)) return is_the_photo();
        }
    }
    // Another file than the row describes: the photo still, when its picture
    // is one this program wrote there (a write whose row could not be
    // refreshed) or found there first.
    if (reading) {
        bool any = false, known = false;
        auto asked = db([&](index::Connection& conn) -> Status {
            auto a = index::journal_knows_pictures_of(conn, row->asset_id);
            if (!a) return fail(a.error());
            any = *a;
            return {};
        });
        if (!asked) return fail(asked.error());
        // The digest is taken only where the journal may know it, outside the lock.
        const auto picture =
            any ? picture_digest(reading.get(), uint64_t(st.st_size)) : std::nullopt;
        if (picture)
            asked = db([&](index::Connection& conn) -> Status {
                auto k = index::journal_knows_picture(conn, row->asset_id, *picture);
                if (!k) return fail(k.error());
                known = *k;
                return {};
            });
        if (!asked) return fail(asked.error());
        if (known) return {};
    }
    return fail(AppError::invalid_argument(fmt::format("{}{}", kNotTheIndexedPhoto, path.string())));
}

}  // namespace tavrin::media
