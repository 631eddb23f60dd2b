#include "fsops/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBeneathBlock = 262144;
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> g_openat2_unsupported{false};
std::atomic<bool> g_openat2_missing{false};  // learnt from the kernel once

AppError link_refusal(const fs::path& dir) {
    return AppError::invalid_argument("路径里有符号链接，拒绝经过：" + display_path(dir));
}

AppError outside_refusal(const fs::path& dir) {
    return AppError::invalid_argument("路径离开了所选的文件夹：" + display_path(dir));
}

AppError missing_dir(const fs::path& dir) {
    return AppError::not_found("文件夹不存在：" + display_path(dir));
}

bool beneath_has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// The components of `p` without empty ones, "." or a trailing slash.
std::vector<std::string> parts_of(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string& s = part.native();
        if (s.empty() || s == "." || s == "/") continue;
        out.push_back(s);
    }
    return out;
}

ssize_t beneath_read(int fd, void* buf, std::size_t n) {
    return retry_eintr([&] { return ::read(fd, buf, n); });
}

bool beneath_write(int fd, const unsigned char* buf, std::size_t n) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(buf), n));
}

std::string hex_of(const unsigned char* digest, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

Result<std::string> sha256_of_fd(int fd) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kBeneathBlock);
    while (true) {
        ssize_t n = beneath_read(fd, buf.data(), buf.size());
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex_of(digest, sizeof digest);
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: -1 with errno set; ENOSYS
// (or EPERM from a filter) when the kernel cannot do it.
int openat2_beneath(int dirfd, const std::string& rel) {
    if (g_openat2_unsupported.load() || g_openat2_missing.load()) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<uint64_t>(kDirFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) g_openat2_missing.store(true);
    return static_cast<int>(fd);
}

// One component below `fd`, never following it; created when asked.
Result<UniqueFd> open_component(int fd, const std::string& name, const fs::path& shown,
                                const fs::path& asked, Missing missing) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int next = ::openat(fd, name.c_str(), kDirFlags | O_NOFOLLOW);
        if (next >= 0) return UniqueFd(next);
        int err = errno;
        if (err == ENOENT && missing == Missing::Create && attempt == 0) {
            if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST)
                return fail(AppError::io_errno(errno));
            continue;
        }
        if (err == ENOENT) return fail(missing_dir(shown));
        if (err == ENOTDIR || err == ELOOP) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return fail(link_refusal(asked));
        }
        return fail(AppError::io_errno(err));
    }
    return fail(AppError::io_errno(ENOENT));
}

// renameat2 with RENAME_NOREPLACE, or its stand-in where the file system lacks it.
int rename_noreplace_at(int from_fd, const char* from, int to_fd, const char* to) {
    if (!rename_noreplace_unsupported()) {
        if (::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return -1;
    }
    struct stat st {};
    if (::fstatat(from_fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        struct stat existing {};
        if (::fstatat(to_fd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::renameat(from_fd, from, to_fd, to);
    }
    if (::linkat(from_fd, from, to_fd, to, 0) != 0) return -1;
    if (::unlinkat(from_fd, from, 0) != 0) {
        int saved = errno;
        ::unlinkat(to_fd, to, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

void fsync_dir_fd(int dir_fd) {
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void set_openat2_unsupported_for_tests(bool unsupported) {
    g_openat2_unsupported.store(unsupported);
}

Result<OpenDir> open_dir_beneath(const fs::path& anchor, const fs::path& dir, Missing missing) {
    if (beneath_has_nul(anchor) || beneath_has_nul(dir))
        return fail(AppError::invalid_argument("路径包含 NUL"));
    const auto base = parts_of(anchor);
    const auto full = parts_of(dir);
    if (!anchor.is_absolute() || !dir.is_absolute()) return fail(outside_refusal(dir));
    if (full.size() < base.size()) return fail(outside_refusal(dir));
    for (std::size_t i = 0; i < base.size(); ++i)
        if (base[i] != full[i]) return fail(outside_refusal(dir));
    std::vector<std::string> rel(full.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                 full.end());
    for (const auto& part : rel)
        if (part == "..") return fail(outside_refusal(dir));

    OpenDir out;
    out.path = anchor;
    out.fd = UniqueFd(::open(anchor.c_str(), kDirFlags));
    if (!out.fd && errno == ENOENT && missing == Missing::Create) {
        // The chosen folder itself may be the one level a plan creates; its parent
        // must exist.
        if (::mkdir(anchor.c_str(), 0777) == 0 || errno == EEXIST)
            out.fd = UniqueFd(::open(anchor.c_str(), kDirFlags));
    }
    if (!out.fd) {
        if (errno == ENOENT) return fail(missing_dir(anchor));
        return fail(AppError::io_errno(errno));
    }
    if (rel.empty()) return out;

    std::string joined;
    for (const auto& part : rel) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    int fd = openat2_beneath(out.fd.get(), joined);
    if (fd >= 0) {
        out.fd = UniqueFd(fd);
        for (const auto& part : rel) out.path /= part;
        return out;
    }
    int err = errno;
    if (err == ELOOP) return fail(link_refusal(dir));
    if (err == EXDEV) return fail(outside_refusal(dir));
    if (err != ENOENT && err != ENOSYS && err != EPERM && err != E2BIG && err != EAGAIN &&
        err != ENOTDIR)
        return fail(AppError::io_errno(err));
    // Component by component: also where a folder is to be made, or a component
    // is not a folder (the walk names which).
    for (const auto& part : rel) {
        fs::path shown = out.path / part;
        auto next = open_component(out.fd.get(), part, shown, dir, missing);
        if (!next) return fail(next.error());
        out.fd = std::move(*next);
        out.path = std::move(shown);
    }
    return out;
}

Result<Entry> open_entry(const Beneath& target, Missing parents) {
    if (beneath_has_nul(target.path)) return fail(AppError::invalid_argument("路径包含 NUL"));
    fs::path name = target.path.filename();
    if (name.empty() || name == "." || name == "..")
        return fail(AppError::invalid_argument("路径没有文件名：" + display_path(target.path)));
    fs::path parent = target.path.parent_path();
    Entry e;
    e.name = name.native();
    if (target.anchor.empty()) {
        // The unguarded form: the parent is taken as given, links and all.
        if (parents == Missing::Create)
            if (auto made = ensure_parent_dir(target.path); !made) return fail(made.error());
        e.dir.path = parent;
        e.dir.fd = UniqueFd(::open(parent.empty() ? "." : parent.c_str(), kDirFlags));
        if (!e.dir.fd) return fail(AppError::io_errno(errno));
        return e;
    }
    auto dir = open_dir_beneath(target.anchor, parent, parents);
    if (!dir) return fail(dir.error());
    e.dir = std::move(*dir);
    return e;
}

Result<std::optional<struct stat>> stat_entry(const Entry& entry) {
    struct stat st {};
    if (::fstatat(entry.dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::optional<struct stat>(st);
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(AppError::io_errno(errno));
}

Status rename_entry(const Entry& from, const Entry& to) {
    struct stat st {};
    if (::fstatat(from.dir.fd.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(AppError::not_found("源文件不存在：" + display_path(from.path())));
    if (rename_noreplace_at(from.dir.fd.get(), from.name.c_str(), to.dir.fd.get(),
                            to.name.c_str()) != 0) {
        if (errno == EEXIST)
            return fail(
                AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));
        return fail(AppError::io_errno(errno));
    }
    return {};
}

Status copy_entry_verified(const Entry& from, const Entry& to) {
    const int to_fd = to.dir.fd.get();
    UniqueFd in(::openat(from.dir.fd.get(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat src_st {};
    if (!in || ::fstat(in.get(), &src_st) != 0 || !S_ISREG(src_st.st_mode))
        return fail(AppError::not_found("源文件不存在：" + display_path(from.path())));
    struct stat dst_st {};
    if (::fstatat(to_fd, to.name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(
            AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));

    const std::string temp = "." + to.name + ".tavrin-copy";
    const TempInUse in_use(temp);
    auto create_temp = [&] {
        return ::openat(to_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
    };
    UniqueFd out(create_temp());
    if (!out && errno == EEXIST) {
        // Left by a copy that was stopped half-way: it is ours and never verified.
        ::unlinkat(to_fd, temp.c_str(), 0);
        out = UniqueFd(create_temp());
    }
    if (!out) return fail(AppError::io_errno(errno));

    auto discard = [&](AppError error) -> Status {
        out.reset();
        ::unlinkat(to_fd, temp.c_str(), 0);
        return fail(std::move(error));
    };

    // The source is hashed as it streams through; the copy is read back from the
    // disk once it is flushed.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kBeneathBlock);
    while (true) {
        ssize_t n = beneath_read(in.get(), buf.data(), buf.size());
        if (n < 0) return discard(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
        if (!beneath_write(out.get(), buf.data(), static_cast<std::size_t>(n)))
            return discard(AppError::io_errno(errno));
    }
    // The copy keeps the source's times, so the next scan does not see it as changed.
    struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
    ::futimens(out.get(), times);
    if (retry_eintr([&] { return ::fsync(out.get()); }) != 0)
        return discard(AppError::io_errno(errno));
    if (out.reset() != 0) return discard(AppError::io_errno(errno));
    kill_point("copy-written");

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    UniqueFd back(::openat(to_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!back) return discard(AppError::io_errno(errno));
    auto copied = sha256_of_fd(back.get());
    back.reset();
    if (!copied) return discard(copied.error());
    if (*copied != hex_of(digest, sizeof digest))
        return discard(
            AppError::internal("复制后校验不通过，已丢弃副本：" + display_path(to.path())));

    if (rename_noreplace_at(to_fd, temp.c_str(), to_fd, to.name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(to_fd, temp.c_str(), 0);
        if (err == EEXIST)
            return fail(
                AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));
        return fail(AppError::io_errno(err));
    }
    fsync_dir_fd(to_fd);
    return {};
}

Status make_dir_entry(const Entry& entry) {
    if (::mkdirat(entry.dir.fd.get(), entry.name.c_str(), 0777) != 0)
        return fail(AppError::invalid_argument(
            fmt::format("创建文件夹失败：{}", std::strerror(errno))));
    return {};
}

bool remove_empty_dir_entry(const Entry& entry) {
    return ::unlinkat(entry.dir.fd.get(), entry.name.c_str(), AT_REMOVEDIR) == 0;
}

Status remove_file_entry(const Entry& entry) {
    struct stat st {};
    if (::fstatat(entry.dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(AppError::io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return {};
    if (::unlinkat(entry.dir.fd.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(AppError::io_errno(errno));
    return {};
}

Result<UniqueFd> open_file_entry(const Entry& entry, int flags) {
    UniqueFd fd(::openat(entry.dir.fd.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    return fd;
}

Result<UniqueFd> create_file_in(const OpenDir& dir, std::string_view name, mode_t mode) {
    const std::string n(name);
    UniqueFd fd(::openat(dir.fd.get(), n.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        if (errno == EEXIST)
            return fail(AppError::invalid_argument("目标文件已存在，拒绝覆盖：" +
                                                   display_path(dir.path / n)));
        return fail(AppError::io_errno(errno));
    }
    return fd;
}

Status replace_entry(const Entry& from, const Entry& to) {
    if (::renameat(from.dir.fd.get(), from.name.c_str(), to.dir.fd.get(), to.name.c_str()) != 0)
        return fail(AppError::io_errno(errno));
    return {};
}

void sync_dir(const OpenDir& dir) {
    fsync_dir_fd(dir.fd.get());
}

Result<std::string> sha256_fd_hex(int fd) {
    return sha256_of_fd(fd);
}

Result<std::string> sha256_entry_hex(const Entry& entry) {
    UniqueFd fd(::openat(entry.dir.fd.get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    return sha256_of_fd(fd.get());
}

std::optional<fs::path> longest_anchor(const fs::path& path, const std::vector<fs::path>& anchors) {
    const auto target = parts_of(path);
    std::optional<fs::path> best;
    std::size_t best_len = 0;
    for (const auto& a : anchors) {
        if (a.empty() || !a.is_absolute()) continue;
        const auto base = parts_of(a);
        if (base.size() > target.size()) continue;
        bool inside = true;
        for (std::size_t i = 0; i < base.size() && inside; ++i) inside = base[i] == target[i];
        if (inside && (!best || base.size() > best_len)) {
            best = a;
            best_len = base.size();
        }
    }
    return best;
}

}  // namespace tavrin::fsops
