// A photo the user may not write (mode 0444 in a folder the user may write) is
// refused by the edit burn-in and the date write-back before anything is
// rewritten, and counted as failed in a batch. The tests run as root, which may
// write anything: the commands then run in a child under an unprivileged user,
// and once more as root, who is refused a photo without any write bit too.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "commands/dispatch.hpp"
#include "commands/metadata.hpp"
#include "index/sidecars.hpp"
#include "lib/blocking_pool.hpp"
#include "media/edit_writeback.hpp"
#include "support/json_value.hpp"
#include "support/loop_disk.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPhotosEnv = "TAVRIN_READ_ONLY_PHOTOS";
constexpr uid_t kNobody = 65534;

// Photos in a folder anyone may write: one read-only, one writable.
void make_photos(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string tiff = TiffBuilder().ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00").build();
    for (const char* name : {"locked.jpg", "open.jpg"}) {
        fs::path plain = dir / "plain.jpg";
        save_image(plain, quadrant_pattern(40, 20));
        write_file(dir / name, with_exif(read_file(plain), tiff));
        fs::remove(plain);
    }
    ::chmod(dir.c_str(), 0777);
    ::chmod((dir / "locked.jpg").c_str(), 0444);
    ::chmod((dir / "open.jpg").c_str(), 0666);
}

// The commands as the page sends them; every expectation is checked here.
void refuse_read_only(const fs::path& dir) {
    ThumbEnv env;
    BlockingPool pool{2};
    Dispatcher dispatcher{env, env.jobs, pool, [](uint32_t) { return ChannelPtr{}; }};
    const fs::path locked = dir / "locked.jpg", open = dir / "open.jpg";
    const int64_t locked_id = env.add_indexed(locked), open_id = env.add_indexed(open);
    const std::string message = "文件系统错误：照片是只读的，不能改写：" + locked.string();

    Reply one = dispatcher.invoke("edit_apply", json_of(R"({"assetId":1,"recipe":[90]})"));
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error()->display(), message);

    Reply many = dispatcher.invoke("edit_apply_many", Json{{"assetIds", {locked_id, open_id}}, {"recipe", {90}}});
    ASSERT_TRUE(many.ok()) << many.to_wire().dump();
    EXPECT_EQ(many.value()["done"], 1);
    EXPECT_EQ(many.value()["failed"], 1);
    EXPECT_EQ(many.value()["failures"][0]["assetId"], locked_id);
    EXPECT_EQ(many.value()["failures"][0]["message"], message);

    Json changes = Json::array();
    for (int64_t id : {locked_id, open_id})
        changes.push_back(Json{{"assetId", id}, {"capturedAtLocal", 1562265005}, {"source", "user_override"}});
    Reply dates = dispatcher.invoke("metadata_apply_dates", Json{{"changes", changes}});
    ASSERT_TRUE(dates.ok()) << dates.to_wire().dump();
    EXPECT_EQ(dates.value()["written"], 1);
    ASSERT_EQ(dates.value()["failures"].size(), 1u);
    EXPECT_EQ(dates.value()["failures"][0]["assetId"], locked_id);
    EXPECT_EQ(dates.value()["failures"][0]["message"], message);
    // No temporary file was left beside the photos.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << e.path();
}

}  // namespace

TEST(ReadOnlyPhotoChild, Run) {
    const char* dir = std::getenv(kPhotosEnv);
    if (!dir) GTEST_SKIP() << "runs only as the child of the read-only test";
    refuse_read_only(dir);
}

TEST(ReadOnlyPhoto, IsRefusedBeforeAnyRewrite) {
    TempDir tmp;
    const fs::path dir = tmp / "photos";
    make_photos(dir);
    const std::string locked_before = read_file(dir / "locked.jpg");
    const std::string open_before = read_file(dir / "open.jpg");
    if (::geteuid() != 0) {
        refuse_read_only(dir);
    } else {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
        ::chmod(tmp.path().c_str(), 0755);
        pid_t pid = fork();
        if (pid == 0) {
            // The child test runs whole, whatever shard of the suite this one runs in.
            unsetenv("GTEST_TOTAL_SHARDS");
            unsetenv("GTEST_SHARD_INDEX");
            setenv(kPhotosEnv, dir.c_str(), 1);
            char self[4096] = {};
            if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) _exit(99);
            const std::string uid = "--reuid=" + std::to_string(kNobody);
            const std::string gid = "--regid=" + std::to_string(kNobody);
            execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups", self,
                  "--gtest_filter=ReadOnlyPhotoChild.Run", nullptr);
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged child's checks failed";
    }
    // The read-only photo is as it was; the other one took the edit and the date.
    EXPECT_EQ(read_file(dir / "locked.jpg"), locked_before);
    EXPECT_NE(read_file(dir / "open.jpg"), open_before);
}

// Root's access checks pass over the mode bits: the photo's lack of any write
// bit is what refuses it.
TEST(ReadOnlyPhoto, IsRefusedToTheAdministratorToo) {
    TempDir tmp;
    const fs::path dir = tmp / "photos";
    make_photos(dir);
    const std::string locked_before = read_file(dir / "locked.jpg");
    refuse_read_only(dir);
    EXPECT_EQ(read_file(dir / "locked.jpg"), locked_before);
}

// A disk that is full, or mounted read-only since the photo was indexed, is
// said in the program's own words, once: no system text, no second prefix.
TEST(ReadOnlyPhoto, AFullOrReadOnlyDiskIsSaidInWordsOfItsOwnOnce) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "a full disk" : "a read-only disk");
        TempDir dir;
        LoopDisk disk(LoopDisk::Kind::Ext4, fs::canonical(dir.path()) / "disk", 8);
        TAVRIN_REQUIRE_DISK(disk);
        ThumbEnv env;
        const fs::path photo = disk.path() / "p.jpg";
        save_image(photo, quadrant_pattern(96, 64));
        const int64_t id = env.add_indexed(photo);
        {
            auto db = lock_db(*env.state());
            ASSERT_TRUE(db);
            ASSERT_TRUE(index::save_edit_recipe(**db, id, domain::EditRecipe{90, std::nullopt}, 100));
        }
        const std::string said = full ? "文件系统错误：照片所在的磁盘空间不足" : "文件系统错误：照片所在的磁盘是只读的，不能改写：";
        if (full) {
            // Filled to the last block, the reserve included.
            std::ofstream fill(disk.path() / "fill", std::ios::binary);
            const std::string block(1 << 16, 'x');
            while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
            }
        } else {
            ASSERT_EQ(std::system(("mount -o remount,ro " + disk.path().string()).c_str()), 0);
        }
        auto dated = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, 1562265005, "user_override"}});
        ASSERT_TRUE(dated);
        ASSERT_EQ(dated->failures.size(), 1u);
        auto edited = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
        ASSERT_FALSE(edited);
        for (const std::string& answer : {dated->failures.front().message, edited.error().display()}) {
            EXPECT_TRUE(answer.starts_with(said)) << answer;
            EXPECT_EQ(answer.find("文件系统错误：", 1), std::string::npos) << answer;
            EXPECT_EQ(answer.find("os error"), std::string::npos) << answer;
            EXPECT_NE(answer.find(photo.string()), std::string::npos) << answer;
        }
        for (const auto& e : fs::directory_iterator(disk.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << e.path();
    }
}
