// A file system without hard links and without no-replace renames (an exFAT
// card through FUSE: a link gets EPERM, renameat2 RENAME_NOREPLACE EINVAL, a
// file without a name EOPNOTSUPP, and no birth time is kept): renames, copies,
// the Trash and its restore still work and never replace a file; and start-up
// removes a journalled temporary file only on proof beyond its inode number.
// The same on a real exFAT image through FUSE, and a disk put back under
// another device number, where the machine can mount one.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/magic.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "fsops/beneath.hpp"
#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/trash.hpp"
#include "support/loop_disk.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::fsops;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::size_t entries(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct LikeFuseExfat {
    LikeFuseExfat() { set_like_fuse_exfat_for_tests(true); }
    ~LikeFuseExfat() { set_like_fuse_exfat_for_tests(false); }
};

struct XdgData {
    std::optional<std::string> saved;
    explicit XdgData(const fs::path& dir) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~XdgData() {
        if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
};

// Renames, copies and the Trash as one user's day on a card, in `card` (the
// home Trash kept in `data`): every step works, and a name already taken is
// refused with both files as they were.
void card_day(const fs::path& card, const fs::path& elsewhere) {
    put(card / "DCIM/a.jpg", "A");
    put(card / "DCIM/b.jpg", "B");
    auto r = rename_no_overwrite(card / "DCIM/a.jpg", card / "DCIM/b.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效：目标文件已存在，拒绝覆盖：" + (card / "DCIM/b.jpg").string());
    EXPECT_EQ(testkit::read_file(card / "DCIM/a.jpg"), "A");
    EXPECT_EQ(testkit::read_file(card / "DCIM/b.jpg"), "B");
    ASSERT_TRUE(rename_no_overwrite(card / "DCIM/a.jpg", card / "DCIM/c.jpg"));
    EXPECT_FALSE(fs::exists(card / "DCIM/a.jpg"));
    EXPECT_EQ(testkit::read_file(card / "DCIM/c.jpg"), "A");

    // Copies onto the card and off it, verified; never over a file.
    put(elsewhere / "e.jpg", std::string(300000, 'e'));
    ASSERT_TRUE(copy_file_verified(elsewhere / "e.jpg", card / "in/e.jpg"));
    EXPECT_EQ(testkit::read_file(card / "in/e.jpg"), std::string(300000, 'e'));
    EXPECT_EQ(entries(card / "in"), 1u);
    ASSERT_TRUE(copy_file_verified(card / "DCIM/c.jpg", card / "in/c.jpg"));
    EXPECT_EQ(copy_file_verified(card / "DCIM/b.jpg", card / "in/c.jpg").error().code(), "invalid_argument");
    EXPECT_EQ(testkit::read_file(card / "in/c.jpg"), "A");
    ASSERT_TRUE(copy_file_verified(card / "DCIM/b.jpg", elsewhere / "out/b.jpg"));
    EXPECT_EQ(testkit::read_file(elsewhere / "out/b.jpg"), "B");

    // The Trash and back.
    auto trashed = move_to_trash(card / "DCIM/c.jpg");
    ASSERT_TRUE(trashed) << trashed.error().debug();
    EXPECT_FALSE(fs::exists(card / "DCIM/c.jpg"));
    EXPECT_EQ(testkit::read_file(*trashed), "A");
    EXPECT_TRUE(fs::exists(trash_info_path(*trashed)));
    put(card / "DCIM/c.jpg", "a new photo by the same name");
    EXPECT_FALSE(restore_from_trash(*trashed, Beneath{{}, card / "DCIM/c.jpg"}, TempJournal{}));
    EXPECT_EQ(testkit::read_file(card / "DCIM/c.jpg"), "a new photo by the same name");
    EXPECT_EQ(testkit::read_file(*trashed), "A");
    fs::remove(card / "DCIM/c.jpg");
    ASSERT_TRUE(restore_from_trash(*trashed, Beneath{{}, card / "DCIM/c.jpg"}, TempJournal{}));
    EXPECT_EQ(testkit::read_file(card / "DCIM/c.jpg"), "A");
    EXPECT_FALSE(fs::exists(*trashed));
    EXPECT_FALSE(fs::exists(trash_info_path(*trashed)));
}

// A temporary file made in `dir` as a writer makes it, with everything the
// journal kept of it.
struct Made {
    fs::path path;
    JournalledTemp temp;
};
Made made_temp(const fs::path& dir, const std::string& bytes, bool finished = true) {
    Made out;
    TempJournal journal;
    journal.keep = [&](const fs::path& temp, const FolderMark& folder) -> Status {
        out.temp.path = temp;
        out.temp.folder = folder;
        return {};
    };
    journal.made = [&](const fs::path&, const FileId& file, const FileFacts& facts) -> Status {
        out.temp.file_ino = file.ino;
        out.temp.file_facts = facts;
        return {};
    };
    journal.finished = [&](const fs::path&, const FileFacts& facts) -> Status {
        out.temp.file_facts = facts;
        return {};
    };
    auto opened = open_dir_beneath(Anchor::as_given(dir), dir, Missing::Refuse);
    EXPECT_TRUE(opened);
    auto made = make_temp_file(*opened, "copy", ".jpg", journal);
    EXPECT_TRUE(made) << made.error().debug();
    EXPECT_EQ(::write(made->fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    if (finished) EXPECT_TRUE(note_temp_finished(journal, out.temp.path, made->fd.get()));
    out.path = out.temp.path;
    return out;
}

}  // namespace

TEST(NoLinks, RenamesCopiesAndTheTrashWorkAndNeverReplace) {
    LikeFuseExfat fuse;
    testkit::TempDir tmp;
    const fs::path top = fs::canonical(tmp.path());
    XdgData data(top / "data");
    ASSERT_NO_FATAL_FAILURE(card_day(top / "card", top / "elsewhere"));
    // Every call met the file system's refusals: no second name was ever made.
    struct stat st {};
    ASSERT_EQ(::stat((top / "card/in/e.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

// Start-up removes a journalled temporary file only when the name still holds
// the file made there, proven beyond its inode number (which ext4 gives to the
// next file made once one is gone): by its birth time, or, where the file
// system keeps none, by the size and time the journal noted when it was made
// and when it was whole. A birth time is shared by the files made in one tick
// of the clock: a file noted whole must keep its size and time as well. An
// empty file under a journalled name holds nobody's data and goes, recorded or
// not.
TEST(NoLinks, ALeftoverGoesOnlyOnProofBeyondItsInodeNumber) {
    for (bool birth_times : {true, false}) {
        SCOPED_TRACE(birth_times ? "birth times kept" : "no birth times");
        std::optional<LikeFuseExfat> fuse;
        if (!birth_times) fuse.emplace();
        testkit::TempDir tmp;
        const fs::path dir = fs::canonical(tmp.path());

        // Whole, or cut short while written (then only a birth time proves it).
        const Made whole = made_temp(dir, "a whole copy");
        const Made half = made_temp(dir, "half a co", false);
        // Another program's file put under the name once ours was gone,
        // given our file's inode number.
        Made remade = made_temp(dir, "ours");
        fs::remove(remade.path);
        put(remade.path, "another program's file");
        struct stat st {};
        ASSERT_EQ(::stat(remade.path.c_str(), &st), 0);
        remade.temp.file_ino = uint64_t(st.st_ino);
        // The same, made within the clock tick ours was born in: one birth time.
        Made same_tick = made_temp(dir, "ours");
        fs::remove(same_tick.path);
        put(same_tick.path, "another program's file");
        ASSERT_EQ(::stat(same_tick.path.c_str(), &st), 0);
        same_tick.temp.file_ino = uint64_t(st.st_ino);
        if (birth_times) same_tick.temp.file_facts->birth_ns = file_facts_at(AT_FDCWD, same_tick.path)->birth_ns;
        // Made by name and killed before its record: empty, nothing noted of it.
        Made empty = made_temp(dir, "", false);
        empty.temp.file_ino.reset();
        empty.temp.file_facts.reset();
        // Not empty and nothing noted of it.
        Made unnoted = made_temp(dir, "bytes");
        unnoted.temp.file_ino.reset();
        unnoted.temp.file_facts.reset();

        EXPECT_EQ(sweep_journalled_temp(whole.temp, {"copy"}), TempSweep::Removed);
        EXPECT_EQ(sweep_journalled_temp(half.temp, {"copy"}), birth_times ? TempSweep::Removed : TempSweep::Nothing);
        EXPECT_EQ(sweep_journalled_temp(remade.temp, {"copy"}), TempSweep::Nothing);
        EXPECT_EQ(sweep_journalled_temp(same_tick.temp, {"copy"}), TempSweep::Nothing);
        EXPECT_EQ(testkit::read_file(same_tick.path), "another program's file");
        EXPECT_EQ(sweep_journalled_temp(empty.temp, {"copy"}), TempSweep::Removed);
        EXPECT_EQ(sweep_journalled_temp(unnoted.temp, {"copy"}), TempSweep::Nothing);
        EXPECT_FALSE(fs::exists(whole.path));
        EXPECT_EQ(fs::exists(half.path), !birth_times);
        EXPECT_EQ(testkit::read_file(remade.path), "another program's file");
        EXPECT_FALSE(fs::exists(empty.path));
        EXPECT_EQ(testkit::read_file(unnoted.path), "bytes");

        // Where inode numbers are given afresh on every mount, the number is
        // not asked for: the facts prove the file.
        Made renumbered = made_temp(dir, "a card's copy");
        renumbered.temp.file_ino = *renumbered.temp.file_ino + 1;
        EXPECT_EQ(sweep_journalled_temp(renumbered.temp, {"copy"}), TempSweep::Nothing);
        set_renumbering_file_system_for_tests(EXT4_SUPER_MAGIC);
        EXPECT_EQ(sweep_journalled_temp(renumbered.temp, {"copy"}), TempSweep::Removed);
        set_renumbering_file_system_for_tests(0);
    }
}

// A disk taken out while a temporary file lay on it comes back under another
// device number: its folder, at the same path and reached without a link, with
// the same inode and birth time, is the folder the file was made in, and the
// file goes. A folder made again at the path (another birth time) keeps it.
TEST(NoLinks, ALeftoverOnADiskPutBackGoes) {
    testkit::TempDir tmp;
    const fs::path top = fs::canonical(tmp.path());
    testkit::LoopDisk disk(testkit::LoopDisk::Kind::Ext4, top / "usb");
    TAVRIN_REQUIRE_DISK(disk);
    fs::create_directories(disk.path() / "DCIM");
    const Made kept = made_temp(disk.path() / "DCIM", "a whole copy");
    Made other_folder = made_temp(disk.path() / "DCIM", "another");
    other_folder.temp.folder->birth_ns = other_folder.temp.folder->birth_ns.value_or(0) + 1;
    const uint64_t dev_before = kept.temp.folder->dev;
    ASSERT_TRUE(disk.unplug()) << disk.failure();
    EXPECT_EQ(sweep_journalled_temp(kept.temp, {"copy"}), TempSweep::Waiting);
    ASSERT_TRUE(disk.plug()) << disk.failure();
    struct stat st {};
    ASSERT_EQ(::stat((disk.path() / "DCIM").c_str(), &st), 0);
    ASSERT_NE(uint64_t(st.st_dev), dev_before);
    EXPECT_EQ(sweep_journalled_temp(kept.temp, {"copy"}), TempSweep::Removed);
    EXPECT_FALSE(fs::exists(kept.path));
    EXPECT_EQ(sweep_journalled_temp(other_folder.temp, {"copy"}), TempSweep::Nothing);
    EXPECT_EQ(testkit::read_file(other_folder.path), "another");
}

// The same day on a real exFAT image through FUSE, and a copy's leftover there
// found again after the card was taken out and put back (another device
// number, the folder's inode number given afresh, no birth time): proven by the
// size and time the journal noted.
TEST(NoLinks, OnAnExfatCardThroughFuse) {
    testkit::TempDir tmp;
    const fs::path top = fs::canonical(tmp.path());
    testkit::LoopDisk card(testkit::LoopDisk::Kind::ExfatFuse, top / "card");
    TAVRIN_REQUIRE_DISK(card);
    XdgData data(top / "data");
    ASSERT_NO_FATAL_FAILURE(card_day(card.path(), top / "elsewhere"));
    // The card's own Trash held the file while it was there.
    EXPECT_TRUE(fs::is_directory(card.path() / (".Trash-" + std::to_string(::getuid())) / "files"));

    fs::create_directories(card.path() / "DCIM");
    const Made left = made_temp(card.path() / "DCIM", "a whole copy on the card");
    ASSERT_TRUE(card.unplug()) << card.failure();
    ASSERT_TRUE(card.plug()) << card.failure();
    EXPECT_EQ(sweep_journalled_temp(left.temp, {"copy"}), TempSweep::Removed);
    EXPECT_FALSE(fs::exists(left.path));
}
