#include "fsops/volume_ids.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "fsops/files.hpp"
#include "fsops/volume_text.hpp"
#include "lib/fd.hpp"

namespace tavrin::fsops {

namespace {

constexpr unsigned long kExt = 0xEF53;
constexpr unsigned long kBcachefs = 0xCA451A4EUL;
constexpr unsigned long kNtfs3 = 0x7366746EUL;

// Reads up to `n` bytes from the start of what `fd` holds.
std::string read_head(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        const ssize_t got = retry_eintr([&] { return ::pread(fd, out.data() + have, n - have, off_t(have)); });
        if (got <= 0) break;
        have += std::size_t(got);
    }
    out.resize(have);
    return out;
}

// A small text file of the system's, whole (the table of mounts, a udev record).
std::optional<std::string> read_text(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        out.append(buf, std::size_t(got));
        if (out.size() > (std::size_t(4) << 20)) return std::nullopt;
    }
    return out;
}

// The id of the block device `rdev` in the desktop's device database: udev's
// record of it, else the name of its link under /dev/disk/by-uuid.
std::optional<std::string> id_in_device_database(dev_t rdev) {
    const std::string record = fmt::format("/run/udev/data/b{}:{}", major(rdev), minor(rdev));
    if (auto text = read_text(record.c_str()))
        if (auto id = udev_volume_id(*text)) return id;
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (!dir) return std::nullopt;
    std::optional<std::string> out;
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!plain_uuid_name(name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)
            continue;
        out = "uuid:" + std::string(name);
        break;
    }
    ::closedir(dir);
    return out;
}

// The id of the disk a mount names as its source (a device, or an image a
// FUSE program reads): from its first bytes where it can be read, else from
// the device database.
std::optional<std::string> id_of_source(const std::string& source) {
    if (source.empty() || source.front() != '/') return std::nullopt;
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd) {
        if (::fstat(fd.get(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return std::nullopt;
        if (auto id = volume_id_in_head(read_head(fd.get(), 4096))) return id;
        if (!S_ISBLK(st.st_mode)) return std::nullopt;
    } else if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    return id_in_device_database(st.st_rdev);
}

std::string volume_of(int fd, const struct statfs& info, dev_t dev) {
    const unsigned long type = static_cast<unsigned long>(info.f_type);
    if (type == kExt || type == BTRFS_SUPER_MAGIC) {
        // Their file system id is a digest of the UUID they were made with.
        uint32_t parts[2];
        static_assert(sizeof parts == sizeof info.f_fsid);
        std::memcpy(parts, &info.f_fsid, sizeof parts);
        if (parts[0] == 0 && parts[1] == 0) return {};
        return fmt::format("fsid:{:08x}{:08x}", parts[0], parts[1]);
    }
    if (type == MSDOS_SUPER_MAGIC) {
        UniqueFd dir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        uint32_t serial = 0;
        if (dir && ::ioctl(dir.get(), FAT_IOCTL_GET_VOLUME_ID, &serial) == 0 && serial != 0)
            return fmt::format("uuid:{:04X}-{:04X}", serial >> 16, serial & 0xFFFF);
    }
    if (type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || type == kNtfs3 || type == FUSE_SUPER_MAGIC) {
        const auto table = read_text("/proc/self/mountinfo");
        if (!table) return {};
        const auto source = mount_source_in(*table, major(dev), minor(dev));
        if (!source) return {};
        return id_of_source(*source).value_or("");
    }
    return {};
}

// The folder's birth time where its file system keeps a true one in the
// folder's own record. Not FAT or exFAT: the top folder has no entry to keep
// it in (the kernel makes one up at mount), and the others' times are local
// times read through the machine's time zone, which may have moved since;
// their volume id tells the disk. Not a file system that makes its folders
// anew (an overlay copies a folder up when it is first written into).
std::optional<int64_t> birth_of_folder(int fd, unsigned long type) {
    if (like_fuse_exfat_for_tests()) return std::nullopt;
    if (type != kExt && type != BTRFS_SUPER_MAGIC && type != XFS_SUPER_MAGIC && type != F2FS_SUPER_MAGIC &&
        type != kBcachefs && type != kNtfs3)
        return std::nullopt;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return int64_t(sx.stx_btime.tv_sec) * 1000000000 + int64_t(sx.stx_btime.tv_nsec);
}

}  // namespace

Result<FolderPin> folder_pin_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(AppError::io_errno(errno));
    FolderPin pin;
    pin.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return pin;
    pin.fs_type = static_cast<uint64_t>(static_cast<unsigned long>(info.f_type));
    pin.birth_ns = birth_of_folder(fd, static_cast<unsigned long>(info.f_type));
    pin.volume = volume_of(fd, info, st.st_dev);
    return pin;
}

PinVerdict compare_pins(const FolderPin& recorded, const FolderPin& now) {
    const bool births = recorded.birth_ns && now.birth_ns;
    const bool other_birth = births && *recorded.birth_ns != *now.birth_ns;
    if (!recorded.volume.empty() && !now.volume.empty()) {
        if (recorded.volume != now.volume) return PinVerdict::AnotherDisk;
        return other_birth ? PinVerdict::AnotherFolder : PinVerdict::Agrees;
    }
    // No volume id on one side: a disk of another kind is another disk (the
    // same card read once by the kernel and once through FUSE included: a
    // rescan takes it again), and another birth time is nothing this disk is
    // known to have.
    if (recorded.fs_type != 0 && now.fs_type != 0 && recorded.fs_type != now.fs_type)
        return PinVerdict::AnotherDisk;
    if (other_birth) return PinVerdict::AnotherDisk;
    if (births) return PinVerdict::Agrees;
    return PinVerdict::Unknown;
}

}  // namespace tavrin::fsops
