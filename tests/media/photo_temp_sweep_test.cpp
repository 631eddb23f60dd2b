// What start-up does with the new file a date or edit write left beside a
// photo, by what the journal kept of it: the new file goes while the swap of
// names was not checked, the old photo only while the photo's name holds the
// new file; otherwise every file stays in sight (back at the photo's name, or
// beside it under a visible name) and nothing is removed. A file under the
// temporary name never takes the photo's name from the new file. A folder that
// is not the one the file was made in keeps everything. Where two names cannot be swapped, the photo
// moved aside is settled first, by the same rules.

#include "media/photo_replace.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "media/byte_edits.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

uint64_t sweep_ino(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return uint64_t(st.st_ino);
}

fsops::FileFacts sweep_facts(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << p;
    auto facts = fsops::file_facts_of(fd);
    ::close(fd);
    EXPECT_TRUE(facts) << p;
    return facts ? *facts : fsops::FileFacts{};
}

// The journal's row of a write in `lib` that left the temporary name `path`:
// the folder's mark (none where it cannot be taken), the new file's and the
// photo's inode and facts as they are at `made` and `swapped`.
fsops::JournalledTemp sweep_row(const fs::path& lib, const fs::path& path, const fs::path& made,
                                const fs::path& swapped, bool checked) {
    fsops::JournalledTemp temp;
    temp.path = path;
    auto dir = fsops::open_dir_beneath(fsops::Anchor::as_given(lib), lib, fsops::Missing::Refuse);
    EXPECT_TRUE(dir) << lib;
    if (dir) {
        auto mark = fsops::folder_mark_of(dir->fd.get());
        EXPECT_TRUE(mark) << lib;
        if (mark) temp.folder = *mark;
    }
    temp.file_ino = sweep_ino(made);
    temp.file_facts = sweep_facts(made);
    temp.swapped_ino = sweep_ino(swapped);
    temp.swapped_facts = sweep_facts(swapped);
    temp.swap_checked = checked;
    return temp;
}

}  // namespace

TEST(PhotoTempSweep, NothingIsRemovedThatTheJournalDoesNotProveAndNothingStaysHidden) {
    const std::string temp_name = ".tavrin-date-1-0123456789abcdef.jpg";
    struct Case {
        const char* name;
        const char* at_temp;   // "NEW" (the file made), "OLD" (the photo the swap moved), other bytes, "" for none
        const char* at_photo;  // likewise
        bool checked;
        bool other_folder_birth;  // the journal's folder mark names a folder made again since
        std::map<std::string, std::string> after;
        // What the journal holds of the file under the temporary name: the new
        // file's record (by default); its record, with the inode number of the
        // file now there (given again once the new file was gone); nothing
        // (made by name, killed before its record); the old photo's record, with
        // the inode number of the file now there (given again once the old
        // photo was gone).
        enum { Record, Reused, Unrecorded, ReusedOld } journal = Record;
        bool saved_in_place = false;  // another program wrote into the old photo after it was read
        bool cut_to_nothing = false;  // another program cut the old photo short, to write its save into it next
    };
    const Case cases[] = {
        {"the new file, never swapped in", "NEW", "OLD", false, false, {{"p.jpg", "OLD"}}},
        {"the old photo, the photo's name holding the new file", "OLD", "NEW", true, false, {{"p.jpg", "NEW"}}},
        {"the old photo, the swap made but not checked", "OLD", "NEW", false, false, {{"p.jpg", "NEW"}}},
        {"the old photo, the photo's name empty", "OLD", "", true, false, {{"p.jpg", "OLD"}}},
        {"the old photo, a file put at the photo's name in the moment of the swap", "OLD", "SAVE", false, false,
         {{"p.jpg", "SAVE"}, {"p-1.jpg", "OLD"}}},
        {"the old photo, a save at the photo's name after the swap was checked", "OLD", "SAVE", true, false,
         {{"p.jpg", "SAVE"}, {"p-1.jpg", "OLD"}}},
        // Another program's file under the temporary name: a save the swap
        // moved there cannot be told from a file put there while the program
        // was down (a backup restoring hidden files), whether or not the swap
        // was checked: it goes beside, and the photo keeps the new file.
        {"another program's file under the temporary name, the swap not checked", "OTHER", "NEW", false, false,
         {{"p.jpg", "NEW"}, {"p-1.jpg", "OTHER"}}},
        {"another program's file under the temporary name after the swap was checked", "OTHER", "NEW", true, false,
         {{"p.jpg", "NEW"}, {"p-1.jpg", "OTHER"}}},
        {"another program's file made at the temporary name with the old photo's inode number", "OTHER", "NEW", false,
         false, {{"p.jpg", "NEW"}, {"p-1.jpg", "OTHER"}}, Case::ReusedOld},
        {"the new file after the swap was checked", "NEW", "SAVE", true, false,
         {{"p.jpg", "SAVE"}, {"p-1.jpg", "NEW"}}},
        {"a folder made again in the folder's place", "NEW", "OLD", false, true,
         {{"p.jpg", "OLD"}, {temp_name, "NEW"}}},
        {"another program's file at the temporary name, given the new file's inode number", "OTHER", "OLD", false,
         false, {{"p.jpg", "OLD"}, {"p-1.jpg", "OTHER"}}, Case::Reused},
        {"an empty file at the temporary name, its record never made", "EMPTY", "OLD", false, false,
         {{"p.jpg", "OLD"}}, Case::Unrecorded},
        {"a file at the temporary name, its record never made", "OTHER", "OLD", false, false,
         {{"p.jpg", "OLD"}, {temp_name, "OTHER"}}, Case::Unrecorded},
        // Written into in place since it was read, the old photo is another
        // program's save, which cannot be told from a file made again there with
        // its inode number: it is kept beside, and the photo keeps the new file.
        {"the old photo written into in place since it was read, the photo's name holding the new file", "OLD",
         "NEW", true, false, {{"p.jpg", "NEW"}, {"p-1.jpg", "OLD and a save in place"}}, Case::Record, true},
        // Cut to nothing, the old photo is still another program's file (its
        // save goes into it next): an empty file goes only while the journal
        // has no record of the file made, before anything was swapped.
        {"the old photo cut to nothing since it was read, the swap not checked", "OLD", "NEW", false, false,
         {{"p.jpg", "NEW"}, {"p-1.jpg", ""}}, Case::Record, false, true},
        {"the old photo cut to nothing since it was read, the swap checked", "OLD", "NEW", true, false,
         {{"p.jpg", "NEW"}, {"p-1.jpg", ""}}, Case::Record, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir tmp;
        const fs::path top = fs::canonical(tmp.path());
        const fs::path lib = top / "lib";
        fs::create_directories(lib);
        auto conn = index::open_library_db(top / "library.sqlite");
        ASSERT_TRUE(conn);
        // The two files of the write, wherever they are now (a file kept
        // outside the folder stands for one that is at neither name).
        const fs::path gone = top / "gone";
        fs::create_directories(gone);
        auto place = [&](const std::string& what) {
            if (std::string(c.at_temp) == what) return lib / temp_name;
            if (std::string(c.at_photo) == what) return lib / "p.jpg";
            return gone / what;
        };
        for (const char* what : {"NEW", "OLD"}) testkit::write_file(place(what), what);
        for (const auto& [at, what] : {std::pair{lib / temp_name, c.at_temp}, std::pair{lib / "p.jpg", c.at_photo}})
            if (*what && std::string(what) != "NEW" && std::string(what) != "OLD")
                testkit::write_file(at, std::string(what) == "EMPTY" ? "" : what);
        fsops::JournalledTemp temp = sweep_row(lib, lib / temp_name, place("NEW"), place("OLD"), c.checked);
        ASSERT_TRUE(temp.folder);
        if (c.other_folder_birth) temp.folder->birth_ns = temp.folder->birth_ns.value_or(0) + 1;
        if (c.journal == Case::Reused) temp.file_ino = sweep_ino(lib / temp_name);
        if (c.journal == Case::ReusedOld) temp.swapped_ino = sweep_ino(lib / temp_name);
        if (c.saved_in_place) std::ofstream(lib / temp_name, std::ios::app) << " and a save in place";
        if (c.cut_to_nothing) fs::resize_file(lib / temp_name, 0);
        if (c.journal == Case::Unrecorded) {
            temp.file_ino.reset();
            temp.file_facts.reset();
        }

        (void)media::sweep_photo_temp(media::db_of(*conn), temp, lib / "p.jpg");
        EXPECT_EQ(testkit::folder_bytes(lib), c.after);
    }
}

// Where two names cannot be swapped, the photo was moved to a hidden name of
// its own while the new file took its place: start-up settles that name first.
// The photo as read goes only while the photo's name holds the new file; it
// gets its name back while that is empty, and goes beside another program's
// file there. Another file under the hidden name (a save the move took along)
// gets the photo's name only while it is empty. The same on a disk that keeps
// no birth time and numbers inodes afresh.
TEST(PhotoTempSweep, ThePhotoMovedAsideIsSettledFirst) {
    const std::string temp_name = ".tavrin-date-1-0123456789abcdef.jpg";
    const std::string aside_name = ".tavrin-date-1-fedcba9876543210.jpg";
    struct Case {
        const char* name;
        const char* at_aside;  // "OLD" (the photo as read), "NEW", other bytes, "" for none
        const char* at_temp;
        const char* at_photo;
        bool checked;
        std::map<std::string, std::string> after;
        bool saved_in_place = false;  // another program wrote into the old photo since it was read
    };
    const Case cases[] = {
        {"the photo aside, the new file in its place", "OLD", "", "NEW", true, {{"p.jpg", "NEW"}}},
        {"the photo aside, the new file in its place, not yet checked", "OLD", "", "NEW", false, {{"p.jpg", "NEW"}}},
        {"the photo aside, the new file not yet in place", "OLD", "NEW", "", false, {{"p.jpg", "OLD"}}},
        {"the photo aside, a save in the way of the new file", "OLD", "NEW", "SAVE", false,
         {{"p.jpg", "SAVE"}, {"p-1.jpg", "OLD"}}},
        {"a save the move took along, the photo's name empty", "SAVE", "NEW", "", false, {{"p.jpg", "SAVE"}}},
        {"another file under the hidden name, the new file in place", "OTHER", "", "NEW", true,
         {{"p.jpg", "NEW"}, {"p-1.jpg", "OTHER"}}},
        {"the photo aside written into since it was read, the new file in place", "OLD", "", "NEW", true,
         {{"p.jpg", "NEW"}, {"p-1.jpg", "OLD and a save in place"}}, true},
    };
    // The library is asked nothing for rows that keep their folder's mark.
    testkit::TempDir state;
    auto conn = index::open_library_db(state / "library.sqlite");
    ASSERT_TRUE(conn);
    for (const bool fuse : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fuse ? ", like a card through FUSE" : ""));
            testkit::TempDir tmp;
            const fs::path top = fs::canonical(tmp.path());
            const fs::path lib = top / "lib", gone = top / "gone";
            fs::create_directories(lib);
            fs::create_directories(gone);
            auto place = [&](const std::string& what) {
                for (const auto& [name, held] : {std::pair{aside_name, c.at_aside}, std::pair{temp_name, c.at_temp},
                                                 std::pair{std::string("p.jpg"), c.at_photo}})
                    if (held == what) return lib / name;
                return gone / what;
            };
            for (const char* what : {"NEW", "OLD"}) testkit::write_file(place(what), what);
            for (const auto& [name, held] : {std::pair{aside_name, c.at_aside}, std::pair{temp_name, c.at_temp},
                                             std::pair{std::string("p.jpg"), c.at_photo}})
                if (*held && std::string(held) != "NEW" && std::string(held) != "OLD") testkit::write_file(lib / name, held);
            if (fuse) {
                struct statfs info {};
                ASSERT_EQ(::statfs(lib.c_str(), &info), 0);
                fsops::set_like_fuse_exfat_for_tests(true);
                fsops::set_renumbering_file_system_for_tests(static_cast<unsigned long>(info.f_type));
            }
            fsops::JournalledTemp temp = sweep_row(lib, lib / temp_name, place("NEW"), place("OLD"), c.checked);
            ASSERT_TRUE(temp.folder);
            temp.aside = lib / aside_name;
            if (c.saved_in_place) std::ofstream(place("OLD"), std::ios::app) << " and a save in place";
            (void)media::sweep_photo_temp(media::db_of(*conn), temp, lib / "p.jpg",
                                          {media::sha256_bytes("NEW"), media::sha256_bytes("OLD")});
            fsops::set_like_fuse_exfat_for_tests(false);
            fsops::set_renumbering_file_system_for_tests(0);
            EXPECT_EQ(testkit::folder_bytes(lib), c.after);
        }
    }
}
