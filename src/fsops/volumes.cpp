/*
 * Tells a mounted disk from a plain folder by comparing the device number of a folder with that of
 * its parent, and sorts out the system's own mounts by their file system type. The list of bases
 * comes from the override when one is set, else from the environment, else from the user's name,
 * and the folder checks build on that list. The override is the one piece of state kept between
 * calls; mounts, fstab and folders are read afresh each time, so an answer holds just for the
 * moment it was asked.
 */
#include "fsops/volumes.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

namespace tavrin::fsops {

namespace {

// A lone "/" stays, so the root never turns into an empty path: "/mnt//" gives "/mnt", "//" gives
// "/".
std::string trim_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Works on the text alone and expects trailing slashes to be gone: "/mnt/usb" gives "/mnt", "/mnt"
// gives "/", and a bare "usb" gives ".".
std::string parent_of(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// fstab writes blanks inside a field as octal escapes (\040).
std::string decode_fstab_field(const std::string& f) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Three octal digits must follow the backslash within the field; otherwise the backslash
        // is copied as it stands.
        if (f[i] == '\\' && i + 3 < f.size() && oct(f[i + 1]) && oct(f[i + 2]) && oct(f[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            out.push_back(
                static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
            continue;
        }
        out.push_back(f[i]);
    }
    return out;
}

}  // namespace

std::string current_user_name() {
    // A USER that is set but empty counts as unset and falls through to the password database.
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

namespace {
std::mutex g_override_mu;
// Guarded by g_override_mu. An empty list is still an override and means no bases at all; nullopt
// alone brings the usual ones back.
std::optional<std::vector<VolumeBase>> g_override;

// "shared=/a:/b" gives /a as shared and /b as per-user. A variable that is set but empty gives an
// empty list, not nullopt, so it too replaces the defaults.
std::optional<std::vector<VolumeBase>> bases_from_environment() {
    const char* v = std::getenv("TAVRIN_TEST_VOLUME_BASES");
    if (!v) return std::nullopt;
    std::vector<VolumeBase> out;
    std::string_view rest = v;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view item = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        constexpr std::string_view kShared = "shared=";
        VolumeBase b;
        b.shared = item.starts_with(kShared);
        b.path = std::string(b.shared ? item.substr(kShared.size()) : item);
        // Drops the empty items that "::" or a bare "shared=" leave.
        if (!b.path.empty()) out.push_back(std::move(b));
    }
    return out;
}
}  // namespace

void set_volume_bases_for_tests(std::optional<std::vector<VolumeBase>> bases) {
    std::lock_guard lock(g_override_mu);
    g_override = std::move(bases);
}

void set_volume_base_dirs_for_tests(std::optional<std::vector<std::string>> dirs) {
    // nullopt has to be passed on as such: turned into an empty list, it would leave no bases
    // instead of restoring the defaults.
    if (!dirs) return set_volume_bases_for_tests(std::nullopt);
    std::vector<VolumeBase> bases;
    for (auto& d : *dirs) bases.push_back({std::move(d), false});
    set_volume_bases_for_tests(std::move(bases));
}

std::vector<VolumeBase> volume_bases() {
    {
        std::lock_guard lock(g_override_mu);
        // Returned as a copy made under the lock, so a later change of the override cannot touch
        // the caller's list.
        if (g_override) return *g_override;
    }
    if (auto given = bases_from_environment()) return *given;
    std::vector<VolumeBase> out;
    std::string user = current_user_name();
    // A name with a slash in it would make a path deeper than one folder below /media, so such a
    // name adds no per-user base.
    if (!user.empty() && user.find('/') == std::string::npos) {
        out.push_back({"/media/" + user, false});
        out.push_back({"/run/media/" + user, false});
    }
    out.push_back({"/mnt", true});
    return out;
}

std::vector<std::string> volume_base_dirs() {
    std::vector<std::string> out;
    for (auto& b : volume_bases()) out.push_back(std::move(b.path));
    return out;
}

std::vector<std::string> fstab_mount_points(const std::string& fstab) {
    std::vector<std::string> out;
    std::ifstream in(fstab);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, dir;
        if (!(fields >> source >> dir) || source.empty() || source[0] == '#') continue;
        dir = decode_fstab_field(dir);
        // Leaves out entries without a folder, such as swap's "none", and the root, which
        // is_unmounted_mount_point never reports.
        if (dir.empty() || dir[0] != '/' || dir == "/") continue;
        out.push_back(trim_slashes(dir));
    }
    return out;
}

std::optional<bool> dir_is_empty(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return std::nullopt;
    bool empty = true;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        empty = false;
        break;
    }
    closedir(d);
    return empty;
}

bool is_unmounted_mount_point(const std::string& dir, const std::vector<std::string>& bases,
                              const std::vector<std::string>& fstab_points) {
    std::string p = trim_slashes(dir);
    if (p == "/") return false;
    struct stat self {
    }, parent{};
    if (::stat(p.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    std::string up = parent_of(p);
    if (::stat(up.c_str(), &parent) != 0) return false;
    // Something is mounted here now: a disk that is really there, even if empty.
    if (self.st_dev != parent.st_dev) return false;
    // Paths are compared as text: an fstab entry must be the folder itself, a base must be its
    // direct parent. With the base /mnt, an unmounted /mnt/usb passes, while /mnt/usb/photos does
    // not unless fstab names it.
    for (const auto& f : fstab_points)
        if (trim_slashes(f) == p) return true;
    for (const auto& b : bases)
        if (trim_slashes(b) == up) return true;
    return false;
}

bool is_unmounted_mount_point(const std::string& dir) {
    return is_unmounted_mount_point(dir, volume_base_dirs(), fstab_mount_points());
}

bool holds_user_files(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be listed counts as holding nothing, where dir_is_empty keeps that case
    // apart as nullopt.
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n.empty() || n[0] == '.' || n == "lost+found") continue;
        found = true;
        break;
    }
    closedir(d);
    return found;
}

namespace {

// Memory, overlay and automount file systems, and the kernel's own: what the
// system mounts for itself, never a disk someone plugged in or set up.
bool system_filesystem(const std::string& dir) {
    if (on_pseudo_filesystem(dir)) return true;
    struct statfs info {};
    // When the type cannot be learned, the folder is taken for the system's, so is_users_volume
    // refuses it.
    if (::statfs(dir.c_str(), &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
        case TMPFS_MAGIC: case RAMFS_MAGIC: case OVERLAYFS_SUPER_MAGIC: case SQUASHFS_MAGIC:
        case AUTOFS_SUPER_MAGIC: case CRAMFS_MAGIC: case HUGETLBFS_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_users_volume(const VolumeBase& base, const std::string& dir) {
    // Nothing is looked up here, so a per-user base accepts even an empty or missing folder.
    if (!base.shared) return true;
    struct stat self {}, parent{};
    if (::stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    if (::stat(base.path.c_str(), &parent) != 0) return false;
    // A folder of the base's own device is no disk: the system's, or one left behind.
    if (self.st_dev == parent.st_dev) return false;
    if (system_filesystem(dir)) return false;
    // Listing a folder needs the read permission, reaching its entries the execute one.
    if (::access(dir.c_str(), R_OK | X_OK) != 0) return false;
    return holds_user_files(dir);
}

std::vector<std::string> system_folders_in_volume_bases() {
    std::vector<std::string> out;
    for (const auto& base : volume_bases()) {
        // Per-user bases could add nothing, as is_users_volume accepts whatever lies in them.
        if (!base.shared) continue;
        DIR* d = opendir(base.path.c_str());
        if (!d) continue;
        // The names are copied and the folder closed first, because the check of each name opens
        // folders of its own.
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        for (const auto& n : names) {
            if (n == "." || n == "..") continue;
            std::string dir = trim_slashes(base.path) + "/" + n;
            if (!is_users_volume(base, dir)) out.push_back(std::move(dir));
        }
    }
    return out;
}

// Climbs one component at a time until stat succeeds: for a missing /mnt/new/a.jpg it tries
// /mnt/new, then /mnt. A relative path whose first component cannot be found ends in the error, as
// the current folder is not tried.
Result<uint64_t> volume_id_of_path(const std::string& path) {
    std::string p = path;
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev);
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos) break;
        if (slash == 0) {
            // Without this stop, a root that fails stat would be tried forever.
            if (p == "/") break;
            p = "/";
        } else {
            p.resize(slash);
        }
    }
    return fail(AppError::not_found("路径不存在，也找不到它的所在卷：" + path));
}

bool on_pseudo_filesystem(const std::string& path) {
    // The system calls stop at a NUL, so they would judge a shorter path than the one given.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::string probe = path;
    struct statfs info {};
    while (::statfs(probe.c_str(), &info) != 0) {
        auto slash = probe.find_last_of('/');
        if (slash == std::string::npos || probe == "/") return false;
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    // The cast to unsigned lets magic numbers with the top bit of 32 set match where f_type is a
    // signed 32-bit type.
    switch (static_cast<unsigned long>(info.f_type)) {
        case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC: case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC:
        case SECURITYFS_MAGIC: case BPF_FS_MAGIC: case PSTOREFS_MAGIC: case EFIVARFS_MAGIC:
        case SELINUX_MAGIC: case SMACK_MAGIC: case BINFMTFS_MAGIC: case NSFS_MAGIC:
        case 0x62656570UL /* configfs */: case 0x65735543UL /* fusectl */:
            return true;
        default:
            break;
    }
    // devtmpfs reports itself as tmpfs: /dev is known by its place.
    char* real = ::realpath(probe.c_str(), nullptr);
    // realpath resolves links, so a link leading into /dev is recognised too; it allocates the
    // buffer, which is freed once copied.
    if (!real) return false;
    std::string r(real);
    std::free(real);
    // The slash in the prefix keeps a sibling such as /devices from matching.
    return r == "/dev" || r.starts_with("/dev/");
}

}  // namespace tavrin::fsops
