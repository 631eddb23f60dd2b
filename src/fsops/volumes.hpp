#pragma once
// Where removable and extra disks appear on this system, and how to tell an
// empty folder that merely waits for a disk from a disk that is there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::fsops {

// The user's name: $USER, else the password database; empty when neither works.
std::string current_user_name();

// A folder that holds mounted volumes. The desktop mounts a user's removable
// disks in the per-user ones; the shared one (/mnt) also holds the system's own
// mounts, so a folder there is a user's disk only when it is one (see below).
struct VolumeBase {
    std::string path;
    bool shared = false;
};
// In the order they are proposed: /media/$USER, /run/media/$USER, /mnt (the first
// two only with a user name). TAVRIN_TEST_VOLUME_BASES replaces them with its
// list, separated by ":", where "shared=<path>" names a shared one.
std::vector<VolumeBase> volume_bases();
// Their paths.
std::vector<std::string> volume_base_dirs();
// Replaces the list above (tests point it at temporary folders); nullopt restores it.
void set_volume_bases_for_tests(std::optional<std::vector<VolumeBase>> bases);
// The same with per-user bases only.
void set_volume_base_dirs_for_tests(std::optional<std::vector<std::string>> dirs);

// Whether `dir`, a folder right inside `base`, is a disk of the user's: always in
// a per-user base; in the shared one, a disk mounted there (not the base's own
// device) of a real file system (not memory, an overlay or the kernel's own),
// readable, that holds files (an entry other than hidden ones and lost+found).
bool is_users_volume(const VolumeBase& base, const std::string& dir);
// True when the folder has an entry that is neither hidden nor lost+found.
bool holds_user_files(const std::string& dir);
// The folders inside the shared bases that are no disk of the user's.
std::vector<std::string> system_folders_in_volume_bases();
// Mount points named in /etc/fstab (second field, octal escapes decoded).
std::vector<std::string> fstab_mount_points(const std::string& fstab = "/etc/fstab");

// True when the folder has no entries at all; nullopt when it cannot be listed.
std::optional<bool> dir_is_empty(const std::string& dir);
// True when nothing is mounted on `dir` now (it sits on its parent's device) while it
// is a place where disks get mounted: named in fstab, or directly inside a volume base.
bool is_unmounted_mount_point(const std::string& dir);
// The same test with the two lists given (tests).
bool is_unmounted_mount_point(const std::string& dir, const std::vector<std::string>& bases,
                              const std::vector<std::string>& fstab_points);

// True when the path (or, when it does not exist, its nearest existing folder)
// lies on one of the kernel's own file systems (/proc, /sys, /dev and the like),
// where no photo lives and writing means talking to the system.
bool on_pseudo_filesystem(const std::string& path);

// The device id of the volume holding the path, from the path itself or, when it
// does not exist yet, from its nearest existing ancestor. Two paths are on the
// same volume exactly when their ids are equal.
Result<uint64_t> volume_id_of_path(const std::string& path);

}  // namespace tavrin::fsops
