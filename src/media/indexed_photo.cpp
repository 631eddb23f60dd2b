#include "media/indexed_photo.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "index/asset_lookup.hpp"
#include "index/meta_journal.hpp"
#include "media/photo_evidence.hpp"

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

Status ensure_indexed_file(const WithDb& db, const fs::path& path, int fd, const struct stat& st) {
    std::optional<index::IndexedFile> row;
    auto read = db([&](index::Connection& conn) -> Status {
        auto r = index::indexed_file_at(conn, path.string());
        if (!r) return fail(r.error());
        row = *r;
        return {};
    });
    if (!read) return fail(read.error());
    if (!row) return {};
    // The file read, where it must be, through a description of its own: the
    // writer's descriptor keeps its offset, and one opened only to look at the
    // file can be read.
    UniqueFd reading;
    auto read_it = [&]() {
        if (!reading) reading = UniqueFd(::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return reading.get();
    };
    if (row->size == int64_t(st.st_size)) {
        const int64_t apart = std::llabs(row->mtime - int64_t(st.st_mtim.tv_sec));
        // FAT keeps times to two seconds: a file this program copied there keeps
        // the source's time to that grain, and its row the source's.
        struct statfs disk {};
        if (apart == 0 || (apart == 1 && ::fstatfs(fd, &disk) == 0 && disk.f_type == MSDOS_SUPER_MAGIC)) return {};
        // Its time alone moved (touched, or copied by a tool that did not keep
        // it): the same bytes as hashed are the same file.
        if (row->content_hash && read_it() >= 0) {
            auto bytes = fsops::sha256_fd_hex(reading.get());
            if (bytes && *bytes == *row->content_hash) return {};
        }
    }
    // Moved since the row was written: the photo still, when its picture is one
    // this program wrote there (a write whose row could not be refreshed) or
    // found there first.
    std::optional<std::string> picture;
    if (read_it() >= 0) picture = picture_digest(reading.get(), uint64_t(st.st_size));
    if (picture) {
        bool known = false;
        auto asked = db([&](index::Connection& conn) -> Status {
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
