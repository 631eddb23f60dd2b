#pragma once
// Readers of the texts and bytes that name a volume: the first bytes of a disk
// (its file system's own id), the kernel's table of mounts, and the device
// database the desktop keeps. What they read comes from outside the program (a
// card's boot sector is whatever the card holds, a FUSE mount's source is
// whatever its program named), so every length is checked before it is read.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::fsops {

// The id a file system writes into its first bytes, as the system's own tools
// (blkid, /dev/disk/by-uuid) show it, with "uuid:" before it: the UUID of
// ext2/3/4 (lower-case, 8-4-4-4-12), the serial number of FAT and exFAT
// ("ABCD-1234") and of NTFS (16 upper-case hexadecimal digits). `head`: the
// disk's first bytes (2048 hold every one of them). nullopt when the bytes are
// none of these, or the id is all zeros.
std::optional<std::string> volume_id_in_head(std::string_view head);

// The source of the mount of the device `major`:`minor` in the text of
// /proc/self/mountinfo (the first line that names it), its octal escapes
// decoded; nullopt when no line does.
std::optional<std::string> mount_source_in(std::string_view mountinfo, unsigned major, unsigned minor);

// The file system's UUID a device's udev record ("E:ID_FS_UUID=…" in
// /run/udev/data/b<major>:<minor>) holds, with "uuid:" before it; nullopt when
// it holds none.
std::optional<std::string> udev_volume_id(std::string_view record);

// Whether a name under /dev/disk/by-uuid is one this program takes as a
// volume's id: hexadecimal digits and dashes only (udev escapes anything else).
bool plain_uuid_name(std::string_view name);

}  // namespace tavrin::fsops
