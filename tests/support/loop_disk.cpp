#include "support/loop_disk.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tavrin::testkit {

namespace fs = std::filesystem;

namespace {

// Runs a shell command; its output (both streams) and whether it succeeded.
bool run_command(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return false;
    std::string text;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), int(buf.size()), pipe)) text += buf.data();
    const int status = ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (out) *out = text;
    return status == 0;
}

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool have_tool(const std::string& tool) {
    return run_command("command -v " + tool);
}

// Whether `mount_point` is the root of a file system of its own that answers:
// empty when it is, else what was found.
std::string not_mounted_yet(const fs::path& mount_point) {
    struct stat at {}, above {};
    if (::stat(mount_point.c_str(), &at) != 0) return std::string("the mount point: ") + std::strerror(errno);
    if (::stat(mount_point.parent_path().c_str(), &above) != 0)
        return std::string("the folder above the mount point: ") + std::strerror(errno);
    if (at.st_dev == above.st_dev) return "the mount point is still the empty folder under it";
    DIR* dir = ::opendir(mount_point.c_str());
    if (!dir) return std::string("the mounted folder cannot be listed: ") + std::strerror(errno);
    ::closedir(dir);
    return {};
}

// The image a loop device is bound to; empty when it is bound to none.
std::string backing_file_of(const std::string& device) {
    const fs::path bound = fs::path("/sys/block") / fs::path(device).filename() / "loop" / "backing_file";
    std::string backing;
    if (FILE* f = std::fopen(bound.c_str(), "r")) {
        std::array<char, 4096> buf{};
        if (std::fgets(buf.data(), int(buf.size()), f)) backing = buf.data();
        std::fclose(f);
    }
    while (!backing.empty() && backing.back() == '\n') backing.pop_back();
    return backing;
}

}  // namespace

// A card is put back only once nothing holds its old loop device any more:
// a FUSE daemon ends in the background after the unmount, and until it has
// closed the device it may still write what it held. `losetup -d` of a device
// still open leaves it bound to its image until its last user lets go.
bool LoopDisk::wait_until_let_go(const std::string& device, const std::string& image) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        // Unbound, or bound since to another image.
        if (image.empty() || backing_file_of(device) != image) return true;
        if (std::chrono::steady_clock::now() > give_up) {
            failure_ = "the disk's old loop device " + device + " was still in use two minutes after it was taken out";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A mount counts once the mount point is the root of another file system and
// can be listed: a test's next step looks for the folders it put on the disk,
// and a FUSE file system's daemon, which the mount command leaves running in
// the background, answers only once it runs (on a loaded machine a folder was
// found missing right after a card was put back). The limit only ends a mount
// that never comes.
bool LoopDisk::wait_until_mounted() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        const std::string found = not_mounted_yet(mount_point_);
        if (found.empty()) return true;
        if (std::chrono::steady_clock::now() > give_up) {
            failure_ = "the disk was mounted, but after two minutes " + found;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LoopDisk::LoopDisk(Kind kind, const fs::path& mount_point, int size_mb)
    : kind_(kind), mount_point_(mount_point), size_mb_(size_mb) {
    const std::vector<std::string> tools =
        kind == Kind::Ext4        ? std::vector<std::string>{"losetup", "mkfs.ext4", "mount", "umount"}
        : kind == Kind::ExfatFuse ? std::vector<std::string>{"losetup", "mkfs.exfat", "mount.exfat-fuse", "umount"}
                                  : std::vector<std::string>{"bindfs", "umount"};
    // The test command runs as root, where a fresh machine has loop devices and
    // /dev/fuse; without root, or in a container given neither, no disk can be
    // mounted whatever is installed.
    if (::geteuid() != 0) {
        skip_ = "mounting a disk image needs root";
        return;
    }
    if (kind != Kind::Bindfs && ::access("/dev/loop-control", F_OK) != 0) {
        skip_ = "no loop devices here (/dev/loop-control is missing)";
        return;
    }
    if (kind != Kind::Ext4 && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        skip_ = "no /dev/fuse here (a container without FUSE)";
        return;
    }
    for (const auto& tool : tools)
        if (!have_tool(tool)) {
            failure_ = tool + " is missing (scripts/install-deps.sh installs it)";
            return;
        }
    fs::create_directories(mount_point_);
    std::string out;
    if (kind == Kind::Bindfs) {
        // The folder behind the mount stands for the image.
        image_ = mount_point_.parent_path() / (mount_point_.filename().string() + ".behind");
        fs::create_directories(image_);
        attach_and_mount();
        return;
    }
    image_ = mount_point_.parent_path() / (mount_point_.filename().string() + ".img");
    if (!run_command("truncate -s " + std::to_string(size_mb) + "M " + quoted(image_), &out)) {
        failure_ = "no image file: " + out;
        return;
    }
    if (!format(image_.string())) return;
    if (!attach_and_mount()) return;
}

bool LoopDisk::format(const std::string& target) {
    const std::string mkfs = kind_ == Kind::Ext4 ? "mkfs.ext4 -q -F " : "mkfs.exfat ";
    std::string out;
    if (!run_command(mkfs + quoted(fs::path(target)), &out)) {
        failure_ = "the image could not be formatted: " + out;
        return false;
    }
    return true;
}

bool LoopDisk::mount_device() {
    const std::string mount = kind_ == Kind::Ext4 ? "mount -t ext4 " : "mount.exfat-fuse ";
    std::string out;
    if (!run_command(mount + device_ + " " + quoted(mount_point_), &out)) {
        failure_ = "the image could not be mounted: " + out;
        return false;
    }
    mounted_ = true;
    return wait_until_mounted();
}

bool LoopDisk::swap_card(bool same_device) {
    if (!unplug()) return false;
    if (same_device) return format(device_) && mount_device();
    // Another card: an image of its own, in another loop device.
    const fs::path old_image = image_;
    image_ = mount_point_.parent_path() / (mount_point_.filename().string() + "." + std::to_string(++cards_) + ".img");
    std::string out;
    if (!run_command("truncate -s " + std::to_string(size_mb_) + "M " + quoted(image_), &out)) {
        failure_ = "no image file: " + out;
        return false;
    }
    if (!format(image_.string()) || !attach_and_mount()) return false;
    std::error_code ec;
    if (!previous_image_.empty()) fs::remove(previous_image_, ec);
    previous_image_ = old_image;
    return true;
}

bool LoopDisk::swap_back() {
    if (previous_image_.empty()) {
        failure_ = "no card was taken out to be put back";
        return false;
    }
    if (!unplug()) return false;
    std::swap(image_, previous_image_);
    return attach_and_mount();
}

bool LoopDisk::yank() {
    if (kind_ != Kind::ExfatFuse || !mounted_) {
        failure_ = "only a mounted card through FUSE can be pulled out";
        return false;
    }
    // The FUSE program this disk started: the one whose command line names
    // this mount point and device.
    pid_t daemon = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((e.path() / "cmdline").c_str(), "r");
        if (!f) continue;
        std::string cmd;
        for (int c; (c = std::fgetc(f)) != EOF;) cmd.push_back(c == 0 ? ' ' : char(c));
        std::fclose(f);
        if (cmd.find("exfat") != std::string::npos && cmd.find(device_ + " ") != std::string::npos &&
            cmd.find(mount_point_.string()) != std::string::npos)
            daemon = pid_t(std::stol(name));
    }
    if (daemon == 0) {
        failure_ = "the FUSE program of the card was not found";
        return false;
    }
    if (::kill(daemon, SIGKILL) != 0) {
        failure_ = "the FUSE program of the card could not be ended";
        return false;
    }
    // The dead mount goes once the program is gone.
    for (int i = 0; i < 2000 && ::kill(daemon, 0) == 0; ++i) ::usleep(1000);
    if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
        failure_ = "the dead mount could not be taken away";
        return false;
    }
    mounted_ = false;
    return true;
}

bool LoopDisk::attach_and_mount() {
    std::string out;
    if (kind_ == Kind::Bindfs) {
        if (!run_command("bindfs " + quoted(image_) + " " + quoted(mount_point_), &out)) {
            failure_ = "the folder could not be mounted through bindfs: " + out;
            return false;
        }
        mounted_ = true;
        return wait_until_mounted();
    }
    if (!run_command("losetup -f --show " + quoted(image_), &out) || !out.starts_with("/dev/loop")) {
        failure_ = "no loop device could be attached: " + out;
        return false;
    }
    std::string previous = device_;
    device_ = out;
    if (!previous.empty()) {
        const std::string was = backing_file_of(previous);
        run_command("losetup -d " + previous);
        if (!wait_until_let_go(previous, was)) {
            run_command("losetup -d " + device_);
            device_.clear();
            return false;
        }
    }
    if (!mount_device()) {
        run_command("losetup -d " + device_);
        device_.clear();
        return false;
    }
    return true;
}

bool LoopDisk::unplug() {
    if (!mounted_) {
        failure_ = "the disk was not mounted to be taken out";
        return false;
    }
    std::string out;
    if (!run_command("umount " + quoted(mount_point_), &out)) {
        failure_ = "the disk could not be unmounted: " + out;
        return false;
    }
    mounted_ = false;
    return true;
}

bool LoopDisk::plug() {
    if (mounted_ || image_.empty()) {
        failure_ = mounted_ ? "the disk is already mounted" : "there is no disk to put back";
        return false;
    }
    // The old device stays attached until the new one is: they cannot share a number.
    return attach_and_mount();
}

LoopDisk::~LoopDisk() {
    if (mounted_) {
        if (!run_command("umount " + quoted(mount_point_))) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    if (!device_.empty()) run_command("losetup -d " + device_);
    std::error_code ec;
    if (!image_.empty()) fs::remove_all(image_, ec);
    if (!previous_image_.empty()) fs::remove(previous_image_, ec);
}

}  // namespace tavrin::testkit
