#pragma once
// A disk made of an image file, attached through a loop device and mounted at a
// folder: ext4 through the kernel, or exFAT through FUSE, as a camera's card is
// on many desktops (no hard links, no no-replace rename, no file made without a
// name, no birth time, inode numbers given afresh on every mount). It can be
// taken out and put back under another device number, as a card or USB disk
// plugged in again is, and another card can take its place at the same mount
// point. Or a folder seen through bindfs (FUSE over a local folder: hard links,
// but no swap of two names, no no-replace rename, no file made without a name,
// no birth time). A test that needs one skips only where the machine cannot
// mount at all and the test command cannot change that (not root, no loop
// devices or no /dev/fuse, as in a container): `skip_reason` says why. Where
// it can, a tool missing (scripts/install-deps.sh installs them all) or a step
// that did not work is the test's failure: `failure` says what.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// In a test: skips it where the machine cannot mount the disk at all, and
// fails it where the disk could be mounted and was not.
#define TAVRIN_REQUIRE_DISK(disk)                                              \
    do {                                                                       \
        if (!(disk).skip_reason().empty()) GTEST_SKIP() << (disk).skip_reason(); \
        ASSERT_TRUE((disk).failure().empty()) << (disk).failure();             \
    } while (0)

namespace tavrin::testkit {

class LoopDisk {
  public:
    enum class Kind { Ext4, ExfatFuse, Bindfs };
    // Makes the image beside `mount_point` and mounts it there (the folder is made).
    LoopDisk(Kind kind, const std::filesystem::path& mount_point, int size_mb = 24);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;

    // Why this machine cannot mount a disk at all; else empty.
    const std::string& skip_reason() const { return skip_; }
    // What went wrong where it could: a tool missing, or the last step (a
    // format, a mount, a disk taken out or put back) that did not work.
    const std::string& failure() const { return failure_; }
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
    // After swap_card into another device: takes that card out and puts the
    // one before it back (through another loop device).
    bool swap_back();
    // An exFAT card through FUSE pulled out while in use: its FUSE program
    // ends at once (every call on the mount then fails with ENOTCONN), and
    // the dead mount is taken away, as a desktop does. plug() puts it back.
    bool yank();

  private:
    bool attach_and_mount();
    bool format(const std::string& target);
    bool mount_device();
    bool wait_until_mounted();
    bool wait_until_let_go(const std::string& device, const std::string& image);
    Kind kind_;
    int size_mb_ = 0;
    int cards_ = 1;
    std::filesystem::path mount_point_;
    std::filesystem::path image_;
    std::filesystem::path previous_image_;  // the card swap_card took out
    std::string device_;
    bool mounted_ = false;
    std::string skip_;
    std::string failure_;
};

}  // namespace tavrin::testkit
