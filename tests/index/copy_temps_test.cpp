// The journal of copies' temporary files: start-up removes exactly the files it
// names, only in the very folder each was made in (by device, inode and birth
// time), only while the name holds the file that was made there, and nothing
// else. A name whose folder cannot be looked into (not at its path, another
// disk at its place) stays journalled for a later start.

#include "index/copy_temps.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "fsops/temp_files.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

int64_t rows(AppState& state) {
    auto db = lock_db(state);
    return db ? (*db)->query_int64("SELECT count(*) FROM copy_temp_journal")->value_or(-1) : -1;
}

}  // namespace

TEST(CopyTemps, StartUpRemovesExactlyTheJournalledFilesInTheirOwnFolders) {
    testkit::TempDir tmp;
    const fs::path top = fs::canonical(tmp.path());
    auto conn = index::open_library_db(top / "library.sqlite");
    ASSERT_TRUE(conn);
    AppState state(std::move(*conn), top / "library.sqlite", top / "thumbs");
    const fsops::TempJournal journal = index::copy_temp_journal(state);

    // A copy killed half-way in each folder: its file is made and journalled.
    auto killed_copy = [&](const fs::path& folder) {
        fs::create_directories(folder);
        auto dir = fsops::open_dir_beneath(fsops::Anchor::as_given(folder), folder, fsops::Missing::Refuse);
        EXPECT_TRUE(dir);
        auto made = fsops::make_temp_file(*dir, "copy", ".jpg", journal);
        EXPECT_TRUE(made);
        EXPECT_EQ(::write(made->fd.get(), "half", 4), 4);
        return folder / made->name;
    };
    const fs::path swept = killed_copy(top / "a");
    const fs::path in_replaced = killed_copy(top / "b");
    const fs::path now_a_link = killed_copy(top / "c");
    const fs::path put_over = killed_copy(top / "d");
    const fs::path in_remade = killed_copy(top / "e");
    const fs::path on_another_disk = killed_copy(top / "f");
    const fs::path in_folder_away = killed_copy(top / "g");
    // The user's own files beside them, one of exactly our shape.
    const std::vector<fs::path> users = {top / "a/.tavrin-notes.txt", top / "a/.IMG_1.JPG.tavrin-copy",
                                         top / "a/.tavrin-copy-999999999-0123456789abcdef.jpg"};
    for (const auto& p : users) testkit::write_file(p, "the user's");
    // A name that is not ours in the journal (an older library's, say): left alone.
    {
        auto db = lock_db(state);
        ASSERT_TRUE(db);
        ASSERT_TRUE(index::record_copy_temp(**db, users[1].string(), fsops::FolderMark{{1, 2}, std::nullopt}, 0));
        // The folder e as if deleted and made again with its old inode number:
        // the same device and inode, another birth time.
        ASSERT_TRUE((*db)->execute("UPDATE copy_temp_journal SET folder_birth = COALESCE(folder_birth, 0) + 1 WHERE path = ?1",
                                       in_remade.string()));
        // The folder f on another card of the same camera at the same place:
        // another volume id.
        ASSERT_TRUE((*db)->execute("UPDATE copy_temp_journal SET folder_volume = 'uuid:0000-0001' WHERE path = ?1",
                                   on_another_disk.string()));
    }
    // The folder g renamed away: nothing at its path.
    fs::rename(top / "g", top / "g-away");
    // Another program's file put over the one made under d's name.
    testkit::write_file(top / "d-other", "another program's");
    fs::rename(top / "d-other", put_over);
    // The folder b replaced by another one holding a file of that very name; the
    // name in c now a link.
    fs::rename(top / "b", top / "b-real");
    testkit::write_file(in_replaced, "another folder's");
    fs::remove(now_a_link);
    fs::create_symlink(swept, now_a_link);
    EXPECT_EQ(rows(state), 8);

    {
        auto db = lock_db(state);
        ASSERT_TRUE(db);
        ASSERT_TRUE(index::settle_copy_temps(**db, 0));
    }
    EXPECT_FALSE(fs::exists(swept));
    EXPECT_EQ(testkit::read_file(in_replaced), "another folder's");
    EXPECT_TRUE(fs::exists(top / "b-real" / in_replaced.filename()));
    EXPECT_TRUE(fs::is_symlink(now_a_link));
    EXPECT_EQ(testkit::read_file(put_over), "another program's");
    EXPECT_EQ(testkit::read_file(in_remade), "half");
    for (const auto& p : users) EXPECT_EQ(testkit::read_file(p), "the user's") << p;
    EXPECT_EQ(testkit::read_file(on_another_disk), "half");
    EXPECT_EQ(rows(state), 2);
    // With the folder back, the next start removes its file.
    fs::rename(top / "g-away", top / "g");
    {
        auto db = lock_db(state);
        ASSERT_TRUE(db);
        ASSERT_TRUE(index::settle_copy_temps(**db, 0));
    }
    EXPECT_FALSE(fs::exists(in_folder_away));
    EXPECT_EQ(rows(state), 1);
}
