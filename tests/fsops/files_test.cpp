/*
 * Exercises renames, hashes, copies and moves on real files in a temporary folder, checking both
 * the result and what is left on disk after a refusal. Switches in the tested library force the
 * road that links and then unlinks, and a hook acts in the middle of it. These settings outlive a
 * single call, so the tests that set them also reset them. Cases that need a second volume or a
 * small full disk use /dev/shm or a mount, and are left out where the machine offers neither.
 */
#include "fsops/files.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fsops/beneath.hpp"
#include "fsops/trash.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::fsops;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends,
// and callers may rename, stat or read it at once. An existing file is truncated.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A folder on another mount than the temp folder: /dev/shm is a tmpfs of its own.
struct OtherVolume {
    OtherVolume() {
        // The process id keeps test processes running at the same time out of each other's folder.
        dir = fs::path("/dev/shm") / ("tavrin-files-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~OtherVolume() {
        // The error_code overloads keep a failed removal from throwing out of the destructor. A
        // file trashed from `dir` lands in the .Trash folder at the top of /dev/shm, outside
        // `dir`, so that folder is removed as well.
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid())), ec);
    }
    bool usable() const {
        auto a = mount_of(dir);
        auto b = mount_of(fs::temp_directory_path());
        // Both lookups must succeed before the mounts are compared; an unknown mount counts as
        // unusable, and the caller skips its check.
        return a && b && !(*a == *b);
    }
    fs::path dir;
};

}  // namespace

// Where a rename cannot refuse to replace, the file gets a second name and then
// loses its first: a save another program lands at the first name by rename in
// between is a file of its own, and stays there beside the one moved.
TEST(Files, ALinkRoadRenameLeavesASaveLandedAtTheSource) {
    testkit::TempDir tmp;
    set_rename_noreplace_unsupported_for_tests(true);
    write_file(tmp / "a.jpg", "AAA");
    write_file(tmp / "save.tmp", "SAVED");
    // The hook runs once b.jpg exists as a second name and before a.jpg is removed. Renaming
    // save.tmp over a.jpg there makes the first name point at a different file, which the rename
    // must then leave alone.
    set_after_link_hook_for_tests([&](int dir_fd, const char* name) {
        ::renameat(dir_fd, "save.tmp", dir_fd, name);
    });
    auto r = rename_no_overwrite(tmp / "a.jpg", tmp / "b.jpg");
    // Both settings are put back before the first ASSERT, which returns from the test on failure
    // and would leave them on for the tests after it.
    set_after_link_hook_for_tests(nullptr);
    set_rename_noreplace_unsupported_for_tests(false);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(testkit::read_file(tmp / "b.jpg"), "AAA");
    EXPECT_EQ(testkit::read_file(tmp / "a.jpg"), "SAVED");
}

TEST(Files, RenameRefusesEveryExistingTargetOnBothRoads) {
    testkit::TempDir tmp;
    for (bool link_road : {false, true}) {
        set_rename_noreplace_unsupported_for_tests(link_road);
        write_file(tmp / "a.jpg", "AAA");
        write_file(tmp / "b.jpg", "BBB");
        auto r = rename_no_overwrite(tmp / "a.jpg", tmp / "b.jpg");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "参数无效：目标文件已存在，拒绝覆盖：" + (tmp / "b.jpg").string());
        EXPECT_EQ(testkit::read_file(tmp / "a.jpg"), "AAA");
        EXPECT_EQ(testkit::read_file(tmp / "b.jpg"), "BBB");

        ASSERT_TRUE(rename_no_overwrite(tmp / "a.jpg", tmp / "c.jpg"));
        EXPECT_FALSE(fs::exists(tmp / "a.jpg"));
        EXPECT_EQ(testkit::read_file(tmp / "c.jpg"), "AAA");
        // The second pass needs c.jpg to be free again: left over from the first, it would make
        // the rename that should succeed be refused.
        fs::remove(tmp / "b.jpg");
        fs::remove(tmp / "c.jpg");
    }
    set_rename_noreplace_unsupported_for_tests(false);

    auto missing = rename_no_overwrite(tmp / "none", tmp / "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "not_found");
    // The NUL is added as a one-character string because appending a C string would stop in front
    // of it. A system call would likewise see only the part up to "a", so the path has to be
    // refused before it gets there.
    std::string nul = (tmp / "a").string() + std::string(1, '\0') + "b";
    EXPECT_EQ(rename_no_overwrite(nul, tmp / "x").error().display(), "参数无效：源路径包含 NUL");
    // The source exists here, so the error can only come from the target path.
    write_file(tmp / "s", "s");
    EXPECT_EQ(rename_no_overwrite(tmp / "s", nul).error().display(), "参数无效：目标路径包含 NUL");
}

TEST(Files, Sha256OfKnownInputs) {
    testkit::TempDir tmp;
    write_file(tmp / "empty", "");
    write_file(tmp / "abc", "abc");
    EXPECT_EQ(*sha256_file_hex(tmp / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*sha256_file_hex(tmp / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file is reported as "io" here, whereas rename_no_overwrite reports "not_found".
    EXPECT_EQ(sha256_file_hex(tmp / "none").error().code(), "io");
}

TEST(Files, CopyCreatesFoldersKeepsTheTimeAndNeverReplaces) {
    testkit::TempDir tmp;
    std::string big(700000, 'x');
    // Every 97th byte takes the low byte of its index, for example 'a' (97) at 97 and '#' (291 -
    // 256 = 35) at 291, so misplaced data shows up where a run of one letter would hide it.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
    write_file(tmp / "src.jpg", big);
    // The first entry is the access time and the second the modification time. They differ, so the
    // check below shows that the right one was carried over.
    struct timespec old[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "src.jpg").c_str(), old, 0), 0);

    fs::path dst = tmp / "d/e/f/copy.jpg";
    ASSERT_TRUE(copy_file_verified(tmp / "src.jpg", dst));
    EXPECT_EQ(testkit::read_file(dst), big);
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    // A single entry means that no temporary file stayed beside the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dst.parent_path()), fs::directory_iterator()), 1);

    write_file(tmp / "other.jpg", "keep me");
    auto refused = copy_file_verified(tmp / "src.jpg", tmp / "other.jpg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid_argument");
    EXPECT_EQ(testkit::read_file(tmp / "other.jpg"), "keep me");

    // The first copy created "d" as a folder; a folder given as the source is answered with
    // "not_found".
    EXPECT_EQ(copy_file_verified(tmp / "d", tmp / "x").error().code(), "not_found");

    // A user's file by the name copies once used beside the target is not ours to take.
    write_file(tmp / ".again.jpg.tavrin-copy", "the user's");
    ASSERT_TRUE(copy_file_verified(tmp / "src.jpg", tmp / "again.jpg"));
    EXPECT_EQ(testkit::read_file(tmp / "again.jpg"), big);
    EXPECT_EQ(testkit::read_file(tmp / ".again.jpg.tavrin-copy"), "the user's");
}

TEST(Files, CopyIntoAFullDiskLeavesNoFile) {
    testkit::TempDir tmp;
    fs::path small = tmp / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no permission to mount a small tmpfs";
    // Two MiB cannot fit into the 1 MiB tmpfs, so the copy fails while writing. The source lies
    // outside `small` and uses none of its space.
    write_file(tmp / "big.bin", std::string(2 * 1024 * 1024, 'z'));
    auto r = copy_file_verified(tmp / "big.bin", small / "big.bin");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error().code(), "io");
    EXPECT_TRUE(fs::is_empty(small));
    ::umount(small.c_str());
}

TEST(Files, MoveBackAcrossVolumesCopiesAndClearsTheTrashEntry) {
    OtherVolume other;
    if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a mount of its own";
    testkit::TempDir tmp;
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    // A file in the Trash of the other volume goes back into the temp folder.
    write_file(other.dir / "photo.jpg", "PIXELS");
    auto trashed = move_to_trash(other.dir / "photo.jpg");
    ASSERT_TRUE(trashed) << trashed.error().debug();
    ASSERT_TRUE(is_trash_entry(*trashed));

    // The plain rename has to fail with EXDEV first; this proves that the move below really
    // crosses volumes and must copy.
    auto across = rename_no_overwrite(*trashed, tmp / "x.jpg");
    ASSERT_FALSE(across);
    EXPECT_EQ(across.error().io_code().value(), EXDEV);

    ASSERT_TRUE(move_file_no_overwrite(*trashed, tmp / "back/photo.jpg"));
    EXPECT_EQ(testkit::read_file(tmp / "back/photo.jpg"), "PIXELS");
    EXPECT_FALSE(fs::exists(*trashed));
    EXPECT_FALSE(fs::exists(trash_info_path(*trashed)));
}

TEST(Files, ChooseFileOpRenamesOnlyWithinOneMount) {
    testkit::TempDir tmp;
    write_file(tmp / "a/src.jpg", "x");
    fs::create_directories(tmp / "b");
    // The folder new/deeper does not exist yet, and the answer must still be "rename".
    EXPECT_EQ(*choose_file_op("move", tmp / "a/src.jpg", tmp / "new/deeper/dst.jpg"), "rename");
    EXPECT_EQ(*choose_file_op("rename", tmp / "a/src.jpg", tmp / "a/other.jpg"), "rename");
    EXPECT_EQ(*choose_file_op("copy", tmp / "a/src.jpg", tmp / "a/other.jpg"), "copy");
    OtherVolume other;
    if (other.usable()) {
        EXPECT_EQ(*choose_file_op("move", tmp / "a/src.jpg", other.dir / "x/dst.jpg"), "move");
    }
    // A bind mount shares the device but not the mount: a rename would fail with EXDEV.
    if (::mount((tmp / "b").c_str(), (tmp / "a").c_str(), nullptr, MS_BIND, nullptr) == 0) {
        // While the bind mount is in place, a/ shows the contents of b/, so the file written as
        // b/in.jpg is also a/in.jpg. The target c.jpg lies on the outer mount.
        write_file(tmp / "b/in.jpg", "y");
        EXPECT_EQ(*choose_file_op("move", tmp / "a/in.jpg", tmp / "c.jpg"), "move");
        ::umount((tmp / "a").c_str());
    }
}
