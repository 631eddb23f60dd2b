#include "commands/refusal_words.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "fsops/beneath.hpp"
#include "media/indexed_photo.hpp"
#include "organize/planner.hpp"

using namespace tavrin;

// Every case the page words itself is known by the program's own words, with
// the prefix of its kind or the words of the road before them, and names the
// file or folder it concerns by its name alone.
TEST(RefusalWords, KnowsEachCaseByTheProgramsWordsAndNamesItsFile) {
    const AppError full = AppError::io_errno(ENOSPC);
    const AppError read_only = AppError::io_errno(EROFS);
    struct Row {
        std::string message;
        const char* reason;
        const char* name;
    };
    const Row rows[] = {
        {AppError::invalid_argument(std::string(media::kNotTheIndexedPhoto) + "/card/DCIM/IMG_0001.JPG").display(),
         "not_the_photo", "IMG_0001.JPG"},
        {AppError::invalid_argument(fsops::kAnchorMoved + std::string("/home/me/Photos/")).display(), "folder_changed",
         "Photos"},
        {"移入废纸篓失败：" + AppError::not_found(fsops::kAnchorOtherDisk + std::string("/media/me/CARD")).display(),
         "other_disk", "CARD"},
        {AppError::not_found(fsops::kAnchorVolumeAbsent + std::string("/media/me/CARD")).display(), "disk_away", "CARD"},
        {AppError::not_found(fsops::kAnchorMissing + std::string("/home/me/Trip")).display(), "folder_gone", "Trip"},
        {AppError::invalid_argument(std::string(organize::kNothingOnline)).display(), "nothing_online", ""},
        // The system's words of a full or read-only disk are not said at all.
        {full.display(), "disk_full", ""},
        {read_only.display(), "disk_read_only", ""},
        {"照片所在的磁盘空间不足（可用 1.0 MB），照片没有改动：/card/DCIM/a.jpg", "disk_full", "a.jpg"},
        {"照片所在的磁盘是只读的，不能改写：/card/DCIM/b.jpg", "disk_read_only", "b.jpg"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        auto words = commands::refusal_words(r.message);
        ASSERT_TRUE(words);
        EXPECT_EQ(words->reason, r.reason);
        EXPECT_EQ(words->name, r.name);
    }
    EXPECT_EQ(full.display().find("No space"), std::string::npos);
    EXPECT_EQ(read_only.display().find("Read-only"), std::string::npos);
    EXPECT_FALSE(commands::refusal_words("参数无效：没有要修改的照片"));
    EXPECT_FALSE(commands::refusal_words(AppError::io_errno(EIO).display()));

    // An entry that knows its file names it, whatever path the words carry (a
    // Trash on a full card names its own folder).
    Json entry{{"path", "/card/DCIM/IMG_0002.JPG"}};
    commands::add_refusal_words(entry, "文件系统错误：磁盘空间不足，没有移入废纸篓（腾出空间后再试）：/card/.Trash-0",
                                "/card/DCIM/IMG_0002.JPG");
    EXPECT_EQ(entry["reason"], "disk_full");
    EXPECT_EQ(entry["name"], "IMG_0002.JPG");
    Json plain{{"message", "x"}};
    commands::add_refusal_words(plain, "x");
    EXPECT_FALSE(plain.contains("reason"));
}
