#include "fsops/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fsops/files.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

AppError trash_error(std::string_view reason) {
    return AppError::internal("移入废纸篓失败：" + std::string(reason));
}

AppError trash_errno(std::string_view what, int err) {
    // A full or write-protected disk is the user's to mend, not the Trash's failure.
    const std::error_code ec(err, std::generic_category());
    if (err == ENOSPC || err == EDQUOT)
        return AppError::io(ec, std::string(kDiskFullWords) + "，没有移入废纸篓（腾出空间后再试）：" + std::string(what));
    if (err == EROFS)
        return AppError::io(ec, std::string(kDiskReadOnlyWords) +
                                    "（存储卡可能拨到了写保护），没有移入废纸篓：" + std::string(what));
    return trash_error(std::string(what) + ": " + std::strerror(err));
}

// The file to move, by the path shown: gone from its name is not a failure of
// the Trash.
AppError file_errno(const std::string& shown, int err) {
    if (err == ENOENT) return not_moved_to_trash(shown);
    return trash_errno(shown, err);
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

// The mount a folder's descriptor lies on.
Result<MountId> mount_of_dir(int dir_fd) {
    struct statx sx {};
    if (::statx(dir_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0)
        return fail(AppError::io_errno(errno));
    MountId id;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.mnt_id = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return id;
}

Result<TrashPick> pick_trash(const fs::path& path, int dir_fd) {
    auto mount = mount_of(path);
    if (dir_fd >= 0) {
        // The Trash is chosen by the path; the file lies in the folder that was
        // reached and checked. Should the path lead elsewhere now (a folder on the
        // way swapped for a link), no Trash is made or used there: a refusal of
        // ours, not a failure of the Trash.
        auto held = mount_of_dir(dir_fd);
        if (!held) return fail(trash_error(held.error().text()));
        if (!mount || !(*held == *mount))
            return fail(AppError::invalid_argument("路径在处理过程中被换掉了：" + display_path(path)));
    }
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

}  // namespace

AppError not_moved_to_trash(const std::string& path) {
    return AppError::not_found("文件已不在原位置，没有移入废纸篓：" + path);
}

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

Result<TrashSlot> reserve_trash_slot(const fs::path& path, const TrashRecorder& record,
                                     int dir_fd) {
    if (path.native().find('\0') != std::string::npos) return fail(trash_error("路径包含 NUL"));
    struct stat st {};
    // The file in the folder that was reached, when one was: not what its path
    // leads to now.
    const int seen = dir_fd >= 0 ? ::fstatat(dir_fd, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat(path.c_str(), &st);
    if (seen != 0) return fail(file_errno(display_path(path), errno));
    fs::path absolute = fs::absolute(path).lexically_normal();
    auto pick = pick_trash(absolute, dir_fd);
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
        struct stat free_name {};
        if (::lstat(slot.files_path.c_str(), &free_name) == 0 ||
            ::lstat(slot.info_path.c_str(), &free_name) == 0)
            continue;
        if (record)
            if (auto r = record(slot.files_path); !r) return fail(r.error());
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

Status move_into_trash_slot(const Entry& entry, const TrashSlot& slot,
                            const std::optional<FileId>& expected) {
    const fs::path trash = slot.files_path.parent_path().parent_path();
    auto files = open_dir_beneath(Anchor::as_given(trash), slot.files_path.parent_path(), Missing::Refuse);
    int err = 0;
    if (!files) {
        ::unlink(slot.info_path.c_str());
        return fail(trash_error(files.error().text()));
    }
    const std::string name = slot.files_path.filename().native();
    if (expected)
        if (auto same = ensure_same_file(entry, *expected); !same) {
            ::unlink(slot.info_path.c_str());
            return same;
        }
    // Without replacing: a no-replace rename, a hard link, or (an exFAT card
    // through FUSE has neither) a rename by name right after the name is
    // checked free, the slot's info file already holding the name.
    if (rename_noreplace_at(entry.dir.fd.get(), entry.name.c_str(), files->fd.get(), name.c_str()) != 0) {
        err = errno;
        ::unlink(slot.info_path.c_str());
        return fail(file_errno(display_path(entry.path()), err));
    }
    return {};
}

Status move_into_trash_slot(const fs::path& path, const TrashSlot& slot) {
    auto entry = open_entry({{}, path}, Missing::Refuse);
    if (!entry) {
        ::unlink(slot.info_path.c_str());
        return fail(trash_error(entry.error().text()));
    }
    return move_into_trash_slot(*entry, slot);
}

Result<fs::path> move_entry_to_trash(const Entry& entry, const TrashRecorder& record,
                                     const std::optional<FileId>& expected) {
    auto slot = reserve_trash_slot(entry.path(), record, entry.dir.fd.get());
    if (!slot) return fail(slot.error());
    kill_point("trash-slot-made");
    if (auto moved = move_into_trash_slot(entry, *slot, expected); !moved)
        return fail(moved.error());
    return slot->files_path;
}

Result<fs::path> move_to_trash(const Beneath& target, const TrashRecorder& record) {
    auto entry = open_entry(target, Missing::Refuse);
    if (!entry) return fail(trash_error(entry.error().text()));
    return move_entry_to_trash(*entry, record);
}

Result<fs::path> move_to_trash(const fs::path& path) {
    return move_to_trash(Beneath{{}, path});
}

Result<Entry> open_trash_file(const fs::path& files_path) {
    const fs::path files_dir = files_path.parent_path();
    if (files_dir.filename() != "files")
        return fail(AppError::invalid_argument("这不是废纸篓里的位置：" + display_path(files_path)));
    auto entry = open_entry({Anchor::as_given(files_dir.parent_path()), files_path}, Missing::Refuse);
    if (!entry) return fail(entry.error());
    auto st = stat_entry(*entry);
    if (!st) return fail(st.error());
    if (*st && !S_ISREG((*st)->st_mode))
        return fail(AppError::invalid_argument("废纸篓里的这一项不是普通文件，不会还原：" +
                                               display_path(files_path)));
    return entry;
}

Status restore_from_trash(const fs::path& files_path, const Beneath& dst, const TempJournal& journal,
                          std::optional<int64_t> expected_size) {
    auto from = open_trash_file(files_path);
    if (!from) return fail(from.error());
    // What is checked is what goes back: the entry as it is now, by its identity.
    auto seen = stat_entry(*from);
    if (!seen) return fail(seen.error());
    if (!*seen)
        return fail(AppError::not_found("废纸篓里已经找不到这个文件（可能已清空废纸篓）"));
    if (expected_size && (*seen)->st_size != *expected_size)
        return fail(AppError::invalid_argument("废纸篓里的文件大小与记录不符，未还原"));
    const FileId id{static_cast<uint64_t>((*seen)->st_dev), static_cast<uint64_t>((*seen)->st_ino)};
    auto to = open_entry(dst, Missing::Create);
    if (!to) return fail(to.error());
    auto renamed = rename_entry(*from, *to, id);
    if (!renamed) {
        if (renamed.error().kind() != ErrorKind::Io || renamed.error().io_code().value() != EXDEV)
            return renamed;
        FileId copied_id{};
        if (auto copied = copy_entry_verified(*from, *to, journal, &copied_id); !copied) return copied;
        if (!(copied_id == id))
            return fail(AppError::invalid_argument("文件在处理过程中被换掉了，没有动它：" +
                                                   display_path(from->path())));
        // The verified copy is in place: the Trash entry has done its work (when
        // the entry is still the file that was copied).
        if (!ensure_same_file(*from, copied_id)) return {};
        if (auto removed = remove_file_entry(*from); !removed) return removed;
    }
    (void)discard_trash_info(files_path);
    return {};
}

Status remove_trash_entry(const fs::path& files_path) {
    if (::unlink(files_path.c_str()) != 0 && errno != ENOENT) return fail(AppError::io_errno(errno));
    return discard_trash_info(files_path);
}

Status discard_trash_info(const fs::path& files_path) {
    const fs::path info = trash_info_path(files_path);
    auto entry = open_entry({Anchor::as_given(info.parent_path().parent_path()), info}, Missing::Refuse);
    if (!entry) {
        if (entry.error().kind() == ErrorKind::NotFound) return {};
        return fail(entry.error());
    }
    return remove_file_entry(*entry);
}

}  // namespace tavrin::fsops
