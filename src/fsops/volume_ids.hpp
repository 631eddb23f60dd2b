#pragma once
// What tells one disk from another at the same place. Cards of one camera
// carry the same label (so every one mounts at the same folder), the same
// folders and file names, and on most file systems the same inode numbers for
// them; a card put in the same reader slot gets the same device number, and a
// disk through FUSE numbers its inodes as it meets them. What differs is the
// volume's own id (the UUID or serial its file system was given when it was
// made) and the birth time of each folder, where the file system keeps one.
//
// The volume's id is read without privileges where the system allows: ext2/3/4
// and btrfs give it as the file system id of statfs (a digest of their UUID),
// FAT through the kernel answers an ioctl; for exFAT, NTFS and any disk through
// FUSE it comes from the disk's first bytes when the device (or image) the
// mount names can be read, else from the desktop's device database (udev's
// record of the device, or /dev/disk/by-uuid). What cannot be read is left
// empty, and the kind of file system still tells a card of one kind from
// another.

#include <optional>
#include <string>

#include "fsops/beneath.hpp"
#include "lib/error.hpp"

namespace tavrin::fsops {

// The pin of the folder open at `fd` (an O_PATH descriptor will do).
Result<FolderPin> folder_pin_of(int fd);

// How the folder at a pinned folder's path stands to the one recorded, by what
// both pins know beyond the device and inode.
enum class PinVerdict {
    Unknown,        // nothing comparable (a row of an older version, a disk that tells nothing)
    Agrees,         // everything both know agrees
    AnotherFolder,  // the same disk, but another folder (its birth time differs)
    AnotherDisk,    // another disk (its volume id or kind differs, or, with no
                    // volume id to tell, the folder's birth time)
};
PinVerdict compare_pins(const FolderPin& recorded, const FolderPin& now);

}  // namespace tavrin::fsops
