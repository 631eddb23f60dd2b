#include "fsops/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fsops/files.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

AppError trash_error(std::string_view reason) {
    return AppError::internal("移入废纸篓失败：" + std::string(reason));
}

AppError trash_errno(std::string_view what, int err) {
    return trash_error(std::string(what) + ": " + std::strerror(err));
}

fs::path home_trash_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / ".local/share/Trash";
}

// A folder that is ours: a real folder (not a link), owned by us, and nobody
// else may enter it. Created 0700 when missing.
Status ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(trash_errno(dir.string(), errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(trash_errno(dir.string(), errno));
    if (!S_ISDIR(st.st_mode)) return fail(trash_error(dir.string() + " 不是文件夹"));
    if (st.st_uid != ::getuid()) return fail(trash_error(dir.string() + " 不属于当前用户"));
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(trash_errno(dir.string(), errno));
    return {};
}

Status ensure_trash_layout(const fs::path& trash) {
    if (auto s = ensure_private_dir(trash); !s) return s;
    if (auto s = ensure_private_dir(trash / "files"); !s) return s;
    return ensure_private_dir(trash / "info");
}

// The highest folder above `path` that still lies on its mount.
fs::path mount_top(const fs::path& path, const MountId& mount) {
    fs::path dir = fs::absolute(path).lexically_normal().parent_path();
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (!ec) dir = real;
    while (dir.has_relative_path()) {
        fs::path up = dir.parent_path();
        auto id = mount_of(up);
        if (!id || !(*id == mount)) break;
        dir = up;
    }
    return dir;
}

struct TrashPick {
    fs::path dir;
    fs::path topdir;  // empty for the home trash: Path= is absolute there
};

Result<TrashPick> pick_trash(const fs::path& path) {
    auto mount = mount_of(path);
    if (!mount) return fail(trash_error(mount.error().text()));
    // The home trash serves the mount it lies on; it is only created once chosen.
    fs::path home = home_trash_dir();
    fs::path probe = home;
    while (!fs::exists(probe) && probe.has_relative_path()) probe = probe.parent_path();
    if (auto home_mount = mount_of(probe); home_mount && *home_mount == *mount) {
        std::error_code ec;
        fs::create_directories(home.parent_path(), ec);
        if (auto s = ensure_trash_layout(home); !s) return fail(s.error());
        return TrashPick{home, {}};
    }
    fs::path top = mount_top(path, *mount);
    const std::string uid = std::to_string(::getuid());
    struct stat st {};
    fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        fs::path mine = shared / uid;
        if (ensure_trash_layout(mine)) return TrashPick{mine, top};
    }
    fs::path own = top / (".Trash-" + uid);
    if (auto s = ensure_trash_layout(own); !s) return fail(s.error());
    return TrashPick{own, top};
}

std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

// The longest name in a Trash whose info file "<name>.trashinfo" still fits the
// 255 bytes a file name may have.
constexpr std::size_t kMaxTrashName = 255 - std::string_view(".trashinfo").size();

// x.jpg → x.2.jpg; a name without extension (or a dot-file) gets ".N" appended.
// A name too long for its info file is shortened before its extension (cut on a
// character boundary); the original name is kept in the journal and Path=.
std::string trash_name(const std::string& name, int n) {
    auto dot = name.rfind('.');
    bool has_ext = dot != std::string::npos && dot != 0;
    std::string stem = has_ext ? name.substr(0, dot) : name;
    std::string suffix = (n == 1 ? std::string() : "." + std::to_string(n)) +
                         (has_ext ? name.substr(dot) : std::string());
    if (stem.size() + suffix.size() <= kMaxTrashName) return stem + suffix;
    if (suffix.size() + 1 > kMaxTrashName) {
        // An extension that long is no extension to keep.
        stem = name;
        suffix = n == 1 ? std::string() : "." + std::to_string(n);
    }
    std::size_t keep = kMaxTrashName - suffix.size();
    std::size_t cut = keep;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    if (cut > 0) keep = cut;  // bytes that are no text are cut where they fall
    return stem.substr(0, keep) + suffix;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::string trash_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

fs::path trash_info_path(const fs::path& files_path) {
    return files_path.parent_path().parent_path() / "info" /
           (files_path.filename().string() + ".trashinfo");
}

bool is_trash_entry(const fs::path& path) {
    if (path.parent_path().filename() != "files") return false;
    struct stat st {};
    return ::lstat(trash_info_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<TrashSlot> reserve_trash_slot(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return fail(trash_error("路径包含 NUL"));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(trash_errno(display_path(path), errno));
    fs::path absolute = fs::absolute(path).lexically_normal();
    auto pick = pick_trash(absolute);
    if (!pick) return fail(pick.error());

    std::string stored = absolute.string();
    if (!pick->topdir.empty()) {
        fs::path rel = absolute.lexically_relative(pick->topdir);
        if (!rel.empty() && rel.native().rfind("..", 0) != 0) stored = rel.string();
    }
    const std::string info = "[Trash Info]\nPath=" + trash_encode_path(stored) +
                             "\nDeletionDate=" + deletion_date() + "\n";

    const std::string base = absolute.filename().string();
    for (int n = 1; n < 100000; ++n) {
        std::string name = trash_name(base, n);
        TrashSlot slot{pick->dir / "files" / name, pick->dir / "info" / (name + ".trashinfo")};
        int fd = ::open(slot.info_path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(trash_errno(display_path(slot.info_path), errno));
        }
        struct stat taken {};
        if (::lstat(slot.files_path.c_str(), &taken) == 0) {
            // A file without its info file: leave it alone and take the next name.
            ::close(fd);
            ::unlink(slot.info_path.c_str());
            continue;
        }
        // Not flushed: the journal, not the info file, is what brings a file back.
        bool written = write_all(fd, info);
        int err = errno;
        ::close(fd);
        if (!written) {
            ::unlink(slot.info_path.c_str());
            return fail(trash_errno(display_path(slot.info_path), err));
        }
        return slot;
    }
    return fail(trash_error("废纸篓里同名文件太多"));
}

Status move_into_trash_slot(const fs::path& path, const TrashSlot& slot) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, slot.files_path.c_str(), RENAME_NOREPLACE) !=
        0) {
        int err = errno;
        ::unlink(slot.info_path.c_str());
        return fail(trash_errno(display_path(path), err));
    }
    return {};
}

Result<fs::path> move_to_trash(const fs::path& path) {
    auto slot = reserve_trash_slot(path);
    if (!slot) return fail(slot.error());
    if (auto moved = move_into_trash_slot(path, *slot); !moved) return fail(moved.error());
    return slot->files_path;
}

Status remove_trash_entry(const fs::path& files_path) {
    if (::unlink(files_path.c_str()) != 0 && errno != ENOENT) return fail(AppError::io_errno(errno));
    return discard_trash_info(files_path);
}

Status discard_trash_info(const fs::path& files_path) {
    if (::unlink(trash_info_path(files_path).c_str()) != 0 && errno != ENOENT)
        return fail(AppError::io_errno(errno));
    return {};
}

}  // namespace tavrin::fsops
