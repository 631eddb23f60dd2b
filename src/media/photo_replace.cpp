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

#include "index/assets.hpp"
#include "lib/kill_point.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "media/file_io.hpp"
#include "media/probe.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_photo_temp_counter{0};

// Permission bits and extended attributes of the photo onto the new file; failures ignored.
void copy_photo_mode_and_xattrs(const fs::path& from, int to_fd) {
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) (void)::fchmod(to_fd, st.st_mode & 07777);
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    for (std::size_t at = 0; at < std::size_t(size);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t vlen = ::getxattr(from.c_str(), name, nullptr, 0);
        if (vlen < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(vlen));
        vlen = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (vlen < 0) continue;
        (void)::fsetxattr(to_fd, name, value.data(), std::size_t(vlen), 0);
    }
}

class TempGuard {
  public:
    explicit TempGuard(fs::path p) : path_(std::move(p)) {}
    ~TempGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void release() { path_.clear(); }

  private:
    fs::path path_;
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

Status replace_photo_atomically(const fs::path& photo, const ReplaceSteps& steps) {
    if (!is_regular(photo))
        return fail(AppError::not_found(fmt::format("原文件不存在：{}", photo.string())));
    if (auto w = ensure_photo_writable(photo); !w) return w;
    struct stat photo_stat {};
    if (::stat(photo.c_str(), &photo_stat) != 0) return fail(AppError::io_errno(errno));

    int fd = -1;
    fs::path temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = photo_temp_name(photo, steps.temp_kind);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    }
    if (fd < 0) return fail(AppError::io_errno(EEXIST));
    TempGuard guard(temp);
    Status filled = steps.fill ? steps.fill(temp, fd) : Status();
    if (::close(fd) != 0 && filled) filled = fail(AppError::io_errno(errno));
    if (!filled) return filled;
    kill_point(fmt::format("{}:copied", steps.kill_prefix));

    // The fill may have rewritten the file by its name: what is flushed is
    // whatever lies there now.
    fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    copy_photo_mode_and_xattrs(photo, fd);
    if (steps.keep_times) {
        const struct timespec times[2] = {photo_stat.st_atim, photo_stat.st_mtim};
        if (::futimens(fd, times) != 0) {
            int e = errno;
            ::close(fd);
            return fail(AppError::io_errno(e));
        }
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return fail(AppError::io_errno(e));
    }
    ::close(fd);
    if (steps.before_rename)
        if (auto b = steps.before_rename(temp); !b) return b;
    kill_point(fmt::format("{}:before_rename", steps.kill_prefix));
    if (::rename(temp.c_str(), photo.c_str()) != 0) return fail(AppError::io_errno(errno));
    guard.release();
    fs::path dir = photo.parent_path().empty() ? fs::path(".") : photo.parent_path();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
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
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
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
                if (auto u = conn.execute("UPDATE thumbs SET source_mtime = ?2 WHERE asset_id = ?1",
                                          asset_id, input.mtime);
                    !u)
                    return fail(u.error());
            } else if (auto d = conn.execute("DELETE FROM thumbs WHERE asset_id = ?1", asset_id); !d) {
                return fail(d.error());
            }
            return {};
        });
    });
}

Status reindex_after_write(AppState& state, int64_t asset_id, const fs::path& path, bool keep_thumbs) {
    return reindex_after_write(db_of(state), asset_id, path, keep_thumbs);
}

}  // namespace tavrin::media
