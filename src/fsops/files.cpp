#include "fsops/files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "fsops/trash.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib::fsops::files";
constexpr std::size_t kBlock = 262144;

AppError exists_error(const fs::path& dst) {
    return AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(dst));
}

AppError missing_source(const fs::path& src) {
    return AppError::not_found("源文件不存在：" + display_path(src));
}

bool has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { close(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int close() {
        int r = 0;
        if (fd_ >= 0) r = ::close(fd_);
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};

ssize_t read_retry(int fd, void* buf, std::size_t n) {
    while (true) {
        ssize_t r = ::read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

bool write_all(int fd, const unsigned char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, buf, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool fsync_retry(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

std::string to_hex(const unsigned char* digest, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

// renameat2 with RENAME_NOREPLACE; where the file system does not know the flag,
// a file is linked to its new name (the link fails atomically on an existing
// name) and its old name removed; a folder gets a checked rename.
std::atomic<bool> g_noreplace_unsupported{false};

int rename_noreplace_raw(const char* src, const char* dst) {
    if (g_noreplace_unsupported.load()) {
        errno = EINVAL;
    } else {
        if (::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return -1;
    }
    struct stat st {};
    if (::lstat(src, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        struct stat existing {};
        if (::lstat(dst, &existing) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::rename(src, dst);
    }
    if (::link(src, dst) != 0) return -1;
    if (::unlink(src) != 0) {
        int saved = errno;
        ::unlink(dst);
        errno = saved;
        return -1;
    }
    return 0;
}

void fsync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void set_rename_noreplace_unsupported_for_tests(bool unsupported) {
    g_noreplace_unsupported.store(unsupported);
}

std::string display_path(const fs::path& path) {
    return to_utf8_lossy(path.native());
}

Status ensure_parent_dir(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

Status rename_no_overwrite(const fs::path& src, const fs::path& dst) {
    if (has_nul(src)) return fail(AppError::invalid_argument("源路径包含 NUL"));
    if (has_nul(dst)) return fail(AppError::invalid_argument("目标路径包含 NUL"));
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) return fail(missing_source(src));
    if (rename_noreplace_raw(src.c_str(), dst.c_str()) != 0) {
        if (errno == EEXIST) return fail(exists_error(dst));
        return fail(AppError::io_errno(errno));
    }
    return {};
}

fs::path copy_temp_path(const fs::path& dst) {
    return dst.parent_path() / ("." + dst.filename().string() + ".tavrin-copy");
}

Result<std::string> sha256_file_hex(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kBlock);
    while (true) {
        ssize_t n = read_retry(fd.get(), buf.data(), buf.size());
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return to_hex(digest, sizeof digest);
}

Status copy_file_verified(const fs::path& src, const fs::path& dst) {
    if (has_nul(src)) return fail(AppError::invalid_argument("源路径包含 NUL"));
    if (has_nul(dst)) return fail(AppError::invalid_argument("目标路径包含 NUL"));
    struct stat src_st {};
    if (::stat(src.c_str(), &src_st) != 0 || !S_ISREG(src_st.st_mode))
        return fail(missing_source(src));
    if (auto made = ensure_parent_dir(dst); !made) return made;
    struct stat dst_st {};
    if (::lstat(dst.c_str(), &dst_st) == 0) return fail(exists_error(dst));

    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(AppError::io_errno(errno));

    const fs::path temp = copy_temp_path(dst);
    auto create_temp = [&] {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    };
    Fd out(create_temp());
    if (!out && errno == EEXIST) {
        // Left by a copy that was stopped half-way: it is ours and never verified.
        ::unlink(temp.c_str());
        out = Fd(create_temp());
    }
    if (!out) return fail(AppError::io_errno(errno));

    auto discard = [&](AppError error) -> Status {
        out.close();
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };

    // The source is hashed as it streams through; the copy is read back from the
    // disk once it is flushed.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kBlock);
    while (true) {
        ssize_t n = read_retry(in.get(), buf.data(), buf.size());
        if (n < 0) return discard(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
        if (!write_all(out.get(), buf.data(), static_cast<std::size_t>(n)))
            return discard(AppError::io_errno(errno));
    }
    // The copy keeps the source's times, so the next scan does not see it as changed.
    struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
    ::futimens(out.get(), times);
    if (!fsync_retry(out.get())) return discard(AppError::io_errno(errno));
    if (out.close() != 0) return discard(AppError::io_errno(errno));
    kill_point("copy-written");

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    auto copied = sha256_file_hex(temp);
    if (!copied) return discard(copied.error());
    if (*copied != to_hex(digest, sizeof digest))
        return discard(AppError::internal("复制后校验不通过，已丢弃副本：" + display_path(dst)));

    if (rename_noreplace_raw(temp.c_str(), dst.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        if (err == EEXIST) return fail(exists_error(dst));
        return fail(AppError::io_errno(err));
    }
    fsync_dir(dst.parent_path());
    return {};
}

Status move_file_no_overwrite(const fs::path& src, const fs::path& dst) {
    if (auto made = ensure_parent_dir(dst); !made) return made;
    auto renamed = rename_no_overwrite(src, dst);
    if (renamed) return {};
    if (renamed.error().kind() != ErrorKind::Io || renamed.error().io_code().value() != EXDEV)
        return renamed;
    if (auto copied = copy_file_verified(src, dst); !copied) return copied;
    // A file that came out of a Trash leaves it with its info file; anything else
    // goes to the Trash rather than being deleted.
    Status cleaned;
    if (is_trash_entry(src)) {
        cleaned = remove_trash_entry(src);
    } else if (auto trashed = move_to_trash(src); !trashed) {
        cleaned = fail(trashed.error());
    }
    if (!cleaned) log::warn(kTarget, "还原后清理废纸篓副本失败：{}", cleaned.error().display());
    return {};
}

Result<MountId> mount_of(const fs::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0)
        return fail(AppError::io_errno(errno));
    MountId id;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.mnt_id = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return id;
}

Result<std::string> choose_file_op(std::string_view operation, const fs::path& src,
                                   const fs::path& dst) {
    if (operation == "copy") return std::string("copy");
    auto from = mount_of(src);
    if (!from) return fail(from.error());
    fs::path probe = dst;
    while (true) {
        struct stat st {};
        if (::lstat(probe.c_str(), &st) == 0) break;
        fs::path parent = probe.parent_path();
        if (parent.empty() || parent == probe) break;
        probe = parent;
    }
    auto to = mount_of(probe);
    if (!to) return fail(to.error());
    return std::string(*from == *to ? "rename" : "move");
}

}  // namespace tavrin::fsops
