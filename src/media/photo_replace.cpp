#include "media/photo_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "fsops/beneath.hpp"
#include "index/thumb_rows.hpp"
#include "index/anchors.hpp"
#include "index/assets.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "media/file_io.hpp"
#include "media/probe.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_photo_temp_counter{0};

// Permission bits and extended attributes of the photo onto the new file, both
// read through the photo's own descriptor; failures ignored.
void copy_photo_mode_and_xattrs(int from_fd, int to_fd) {
    struct stat st {};
    if (::fstat(from_fd, &st) == 0) (void)::fchmod(to_fd, st.st_mode & 07777);
    ssize_t size = ::flistxattr(from_fd, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(from_fd, names.data(), names.size());
    if (size <= 0) return;
    for (std::size_t at = 0; at < std::size_t(size);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t vlen = ::fgetxattr(from_fd, name, nullptr, 0);
        if (vlen < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(vlen));
        vlen = ::fgetxattr(from_fd, name, value.data(), value.size());
        if (vlen < 0) continue;
        (void)::fsetxattr(to_fd, name, value.data(), std::size_t(vlen), 0);
    }
}

// A name for the open file that reaches it whatever happens to its folder: a
// fill that rewrites the new file by name (the EXIF writer does) writes into
// this very file. The folder's path where /proc is not mounted.
fs::path name_of_open_file(int fd, const fs::path& fallback) {
    fs::path via = fs::path("/proc/self/fd") / std::to_string(fd);
    struct stat a {}, b {};
    if (::stat(via.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return via;
    return fallback;
}

// Removes the new file from the checked folder unless released.
class TempEntryGuard {
  public:
    explicit TempEntryGuard(const fsops::Entry& e) : entry_(&e) {}
    ~TempEntryGuard() {
        if (entry_) (void)::unlinkat(entry_->dir.fd.get(), entry_->name.c_str(), 0);
    }
    void release() { entry_ = nullptr; }

  private:
    const fsops::Entry* entry_;
};

Result<std::string> volume_of(const fs::path& path) {
    fs::path p = path;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return std::to_string(uint64_t(st.st_dev));
        if (!p.has_parent_path() || p.parent_path() == p) break;
        p = p.parent_path();
    }
    return fail(AppError::not_found(fmt::format("路径不存在，也找不到它的所在卷：{}", path.string())));
}

}  // namespace

WithDb db_of(AppState& state) {
    return [&state](const std::function<Status(index::Connection&)>& work) -> Status {
        auto guard = lock_db(state);
        if (!guard) return fail(guard.error());
        return work(**guard);
    };
}

WithDb db_of(index::Connection& conn) {
    return [&conn](const std::function<Status(index::Connection&)>& work) -> Status { return work(conn); };
}

fs::path photo_temp_name(const fs::path& photo, PhotoTempKind kind) {
    const std::string text = photo.string();
    std::string name = fmt::format("{}{}-{}-{:016x}-{}", kPhotoTempPrefix,
                                   kind == PhotoTempKind::Date ? "date" : "edit", ::getpid(),
                                   std::hash<std::string>{}(text), g_photo_temp_counter.fetch_add(1) + 1);
    std::string ext = photo.extension().string();
    if (ext.size() > 1 && is_valid_utf8(ext)) name += ext;
    fs::path dir = photo.parent_path();
    return dir.empty() ? fs::path(name) : dir / name;
}

Status ensure_photo_writable(const fs::path& photo) {
    if (::faccessat(AT_FDCWD, photo.c_str(), W_OK, AT_EACCESS) == 0) return {};
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS)
        return fail(AppError::io(std::error_code(err, std::generic_category()),
                                 fmt::format("照片是只读的，不能改写：{}", photo.string())));
    return fail(AppError::io_errno(err));
}

Result<fsops::Anchor> photo_anchor(const WithDb& db, const fs::path& photo) {
    std::vector<fsops::Anchor> anchors;
    auto s = db([&](index::Connection& conn) -> Status {
        auto found = index::write_anchors(conn);
        if (!found) return fail(found.error());
        anchors = std::move(*found);
        return {};
    });
    if (!s) return fail(s.error());
    return fsops::anchor_for(photo, anchors);
}

Status replace_photo_atomically(const fs::path& photo, const ReplaceSteps& steps) {
    // The photo's folder, reached from the chosen folder above it without passing
    // a link: every step below works relative to that descriptor, so a folder
    // swapped for a link after this point cannot lead a write elsewhere.
    auto entry = fsops::open_entry(
        {steps.anchor.empty() ? fsops::Anchor::link_free("/") : steps.anchor, photo},
        fsops::Missing::Refuse);
    if (!entry) {
        if (entry.error().kind() == ErrorKind::NotFound)
            return fail(AppError::not_found(fmt::format("原文件不存在：{}", photo.string())));
        return fail(entry.error());
    }
    auto seen = fsops::stat_entry(*entry);
    if (!seen) return fail(seen.error());
    if (!*seen || !S_ISREG((*seen)->st_mode))
        return fail(AppError::not_found(fmt::format("原文件不存在：{}", photo.string())));
    const int dir_fd = entry->dir.fd.get();
    if (::faccessat(dir_fd, entry->name.c_str(), W_OK, AT_EACCESS) != 0) {
        int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            return fail(AppError::io(std::error_code(err, std::generic_category()),
                                     fmt::format("照片是只读的，不能改写：{}", photo.string())));
        return fail(AppError::io_errno(err));
    }
    auto original = fsops::open_file_entry(*entry, O_RDONLY);
    if (!original) return fail(original.error());
    struct stat photo_stat {};
    if (::fstat(original->get(), &photo_stat) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(photo_stat.st_mode))
        return fail(AppError::not_found(fmt::format("原文件不存在：{}", photo.string())));

    fsops::Entry temp_entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), entry->dir.path}, {}};
    if (!temp_entry.dir.fd) return fail(AppError::io_errno(errno));
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp_entry.name = photo_temp_name(photo, steps.temp_kind).filename().native();
        fd = UniqueFd(::openat(dir_fd, temp_entry.name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) return fail(AppError::io_errno(errno));
    }
    if (!fd) return fail(AppError::io_errno(EEXIST));
    TempEntryGuard guard(temp_entry);
    const fs::path temp = temp_entry.path();
    Status filled = steps.fill ? steps.fill(name_of_open_file(fd.get(), temp), fd.get()) : Status();
    if (fd.reset() != 0 && filled) filled = fail(AppError::io_errno(errno));
    if (!filled) return filled;
    kill_point(fmt::format("{}:copied", steps.kill_prefix));

    // The fill may have rewritten the file by its name: what is flushed is
    // whatever lies there now.
    auto written = fsops::open_file_entry(temp_entry, O_RDONLY);
    if (!written) return fail(written.error());
    copy_photo_mode_and_xattrs(original->get(), written->get());
    if (steps.keep_times) {
        const struct timespec times[2] = {photo_stat.st_atim, photo_stat.st_mtim};
        if (::futimens(written->get(), times) != 0) return fail(AppError::io_errno(errno));
    }
    if (::fsync(written->get()) != 0) return fail(AppError::io_errno(errno));
    written->reset();
    original->reset();
    if (steps.before_rename)
        if (auto b = steps.before_rename(temp); !b) return b;
    kill_point(fmt::format("{}:before_rename", steps.kill_prefix));
    if (auto r = fsops::replace_entry(temp_entry, *entry); !r) return r;
    guard.release();
    fsops::sync_dir(entry->dir);
    kill_point(fmt::format("{}:after_rename", steps.kill_prefix));
    return {};
}

Result<std::string> read_photo_bytes(const fs::path& path, uint64_t cap) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail(AppError::io_errno(e));
    }
    if (uint64_t(st.st_size) > cap) {
        ::close(fd);
        return fail(AppError::internal(fmt::format("文件太大：{}", path.string())));
    }
    std::string out;
    out.reserve(std::size_t(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail(AppError::io_errno(e));
        }
        if (n == 0) break;
        if (out.size() + std::size_t(n) > cap) {
            ::close(fd);
            return fail(AppError::internal(fmt::format("文件太大：{}", path.string())));
        }
        out.append(chunk, std::size_t(n));
    }
    ::close(fd);
    return out;
}

Status reindex_after_write(const WithDb& db, int64_t asset_id, const fs::path& path, bool keep_thumbs,
                          const std::function<Status(index::Connection&)>& first) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    auto volume = volume_of(path);
    if (!volume) return fail(volume.error());
    domain::ProbeInput input;
    input.path = path;
    input.volume_id = *volume;
    input.ext = lower_extension(path);
    input.size = int64_t(st.st_size);
    input.mtime = int64_t(st.st_mtim.tv_sec);
    domain::ProbeResult probed = probe_media_file(input);
    return db([&](index::Connection& conn) -> Status {
        return index::with_transaction(conn, [&]() -> Status {
            // The caller's step first: a corrected date is in place before the
            // probe's row is stored, which keeps a corrected date as it is.
            if (first)
                if (auto f = first(conn); !f) return f;
            if (auto u = index::upsert_batch(conn, std::span(&probed, 1), now_unix_secs()); !u)
                return fail(u.error());
            if (keep_thumbs) {
                // The pixels did not change: the thumbnails stay, keyed to the file's time.
                if (auto u = index::set_thumb_source_mtime(conn, asset_id, input.mtime); !u) return u;
            } else if (auto d = index::delete_thumb_rows(conn, asset_id); !d) {
                return d;
            }
            return {};
        });
    });
}

Status reindex_after_write(AppState& state, int64_t asset_id, const fs::path& path, bool keep_thumbs) {
    return reindex_after_write(db_of(state), asset_id, path, keep_thumbs);
}

}  // namespace tavrin::media
