/*
 * Builds a table of named actions that tests apply to a file, each a function given the file and a
 * spare folder. An action that puts times back reads them with stat_of before it touches the file
 * and hands them to set_times as its last step. A step that fails throws, so a test does not go on
 * as if the change had been made.
 */
#include "support/file_changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavrin::testkit {

namespace fs = std::filesystem;

namespace {

struct stat stat_of(const fs::path& f) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) throw std::runtime_error("stat " + f.string() + ": " + std::strerror(errno));
    return st;
}

// Only atime and mtime can be given; the kernel moves the change time itself, so even writing back
// the same values leaves a trace.
void set_times(const fs::path& f, const struct timespec& atime, const struct timespec& mtime) {
    const struct timespec times[2] = {atime, mtime};
    if (::utimensat(AT_FDCWD, f.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + f.string());
}

}  // namespace

const std::vector<FileChange>& file_changes() {
    static const std::vector<FileChange> changes = {
        {"a chmod", [](const fs::path& f, const fs::path&) {
             fs::permissions(f, fs::perms::group_write, fs::perm_options::add);
         }},
        {"a chown to the same owner", [](const fs::path& f, const fs::path&) {
             const struct stat st = stat_of(f);
             if (::chown(f.c_str(), st.st_uid, st.st_gid) != 0) throw std::runtime_error("chown " + f.string());
         }},
        {"an extended attribute", [](const fs::path& f, const fs::path&) {
             // The 3 is the length of "yes" without its ending zero.
             if (::setxattr(f.c_str(), "user.tagged", "yes", 3, 0) != 0)
                 throw std::runtime_error(std::string("setxattr: ") + std::strerror(errno));
         }},
        {"times set back", [](const fs::path& f, const fs::path&) {
             const struct stat st = stat_of(f);
             set_times(f, st.st_atim, st.st_mtim);
         }},
        {"an atime change", [](const fs::path& f, const fs::path&) {
             const struct stat st = stat_of(f);
             set_times(f, {st.st_atim.tv_sec - 3600, 0}, st.st_mtim);
         }},
        {"a hard link", [](const fs::path& f, const fs::path& spare) {
             // Throws if `spare` already holds that name, so a second run needs another folder.
             fs::create_hard_link(f, spare / "snapshot.jpg");
         }},
        {"a save of the same size, its times set back",
         [](const fs::path& f, const fs::path&) {
             const struct stat st = stat_of(f);
             const int fd = ::open(f.c_str(), O_RDWR | O_CLOEXEC);
             if (fd < 0) throw std::runtime_error("open " + f.string());
             char b = 0;
             // Flips the lowest bit of the middle byte: in a file of 1001 bytes that is offset
             // 500, where 0x41 becomes 0x40. An empty file has no byte to read and ends in the
             // throw below.
             const bool ok = ::pread(fd, &b, 1, st.st_size / 2) == 1 && (b = char(b ^ 0x01), true) &&
                             ::pwrite(fd, &b, 1, st.st_size / 2) == 1;
             ::close(fd);
             if (!ok) throw std::runtime_error("save " + f.string());
             // Comes last, since the write has moved the mtime.
             set_times(f, st.st_atim, st.st_mtim);
         },
         true},
    };
    return changes;
}

}  // namespace tavrin::testkit
