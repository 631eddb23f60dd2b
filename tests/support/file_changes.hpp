#pragma once
// What other programs do to a file without writing a byte of it, as taggers,
// sync clients, backup and snapshot tools do: each moves the file's change
// time. And one that does write: a save of the same size whose times are set
// back afterwards, so that only its bytes tell it.

#include <filesystem>
#include <functional>
#include <vector>

namespace tavrin::testkit {

struct FileChange {
    const char* name;
    // Changes `file`; `spare` is a folder of the same disk for what the change makes.
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& spare)> make;
    bool writes_bytes = false;
};

// A chmod, a chown to the same owner, an extended attribute ("user.tagged" =
// "yes"), times set back to their own values, an atime change, a hard link
// ("snapshot.jpg" in `spare`); then the save of the same size, its times set back.
const std::vector<FileChange>& file_changes();

}  // namespace tavrin::testkit
