#pragma once
// A disk made of an image file, attached through a loop device and mounted at a
// folder: ext4 through the kernel, or exFAT through FUSE, as a camera's card is
// on many desktops (no hard links, no no-replace rename, no file made without a
// name, no birth time, inode numbers given afresh on every mount). It can be
// taken out and put back under another device number, as a card or USB disk
// plugged in again is, and another card can take its place at the same mount
// point. Or a folder seen through bindfs (FUSE over a local folder: hard links,
// but no swap of two names, no no-replace rename, no file made without a name,
// no birth time). A test that needs one skips when the machine cannot (not
// root, no loop device, no /dev/fuse in a container, the tools missing):
// `skip_reason` says why.

#include <filesystem>
#include <string>

namespace tavrin::testkit {

class LoopDisk {
  public:
    enum class Kind { Ext4, ExfatFuse, Bindfs };
    // Makes the image beside `mount_point` and mounts it there (the folder is made).
    LoopDisk(Kind kind, const std::filesystem::path& mount_point, int size_mb = 24);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;

    // Empty when the disk is mounted; else why it could not be.
    const std::string& skip_reason() const { return skip_; }
    const std::filesystem::path& path() const { return mount_point_; }

    // Takes the disk out (its mount point left empty, as a card's is).
    bool unplug();
    // Puts it back through another loop device than before: another device number.
    bool plug();
    // Takes this card out and puts another one in at the same mount point: a
    // file system of the same kind, empty, with an id of its own, through the
    // same loop device (the same device number, as a card put in the same
    // reader slot) or through another one.
    bool swap_card(bool same_device);

  private:
    bool attach_and_mount();
    bool format(const std::string& target);
    bool mount_device();
    Kind kind_;
    int size_mb_ = 0;
    int cards_ = 1;
    std::filesystem::path mount_point_;
    std::filesystem::path image_;
    std::string device_;
    bool mounted_ = false;
    std::string skip_;
};

}  // namespace tavrin::testkit
