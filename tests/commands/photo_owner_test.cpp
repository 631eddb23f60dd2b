// A photo rewritten in a shared folder (group-writable, no set-group-id bit)
// keeps its owner and group: a date written, its undo and an edit burned in each
// put a new file in its place, made by whoever runs the program. The
// administrator gives the new file the photo's owner and group; a member of the
// photo's group who is not its owner keeps the group (the system lets nobody
// else give a file away). Mode and extended attributes stay in both cases. The
// tests run as root: the member's run is a child under another user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "commands/metadata.hpp"
#include "media/edit_writeback.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace photo_owner {

constexpr uid_t kOwner = 5555;
constexpr gid_t kGroup = 2345;
constexpr uid_t kMember = 1234;
constexpr const char* kFolderEnv = "TAVRIN_PHOTO_OWNER_FOLDER";
const char* const kAttr = "user.tavrin.test";

// The family folder and one photo in it, both the owner's and the group's.
// Answers whether the photo carries an extended attribute (not every file
// system takes one).
bool make_folder(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path photo = dir / "family.jpg";
    const std::string tiff = TiffBuilder().ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00").build();
    fs::path plain = dir / "plain.jpg";
    save_image(plain, quadrant_pattern(48, 32));
    write_file(photo, with_exif(read_file(plain), tiff));
    fs::remove(plain);
    EXPECT_EQ(::chown(dir.c_str(), kOwner, kGroup), 0);
    EXPECT_EQ(::chmod(dir.c_str(), 0775), 0);
    EXPECT_EQ(::chown(photo.c_str(), kOwner, kGroup), 0);
    EXPECT_EQ(::chmod(photo.c_str(), 0664), 0);
    return ::setxattr(photo.c_str(), kAttr, "kept", 4, 0) == 0;
}

// Each rewrite in turn, and after each the photo's owner, group, mode and attribute.
void rewrite_and_check(const fs::path& dir, uid_t owner_after, bool with_attr) {
    ThumbEnv env;
    const fs::path photo = dir / "family.jpg";
    const int64_t id = env.add_indexed(photo);
    const std::string original = read_file(photo);
    auto check = [&](const char* step) {
        struct stat st {};
        ASSERT_EQ(::stat(photo.c_str(), &st), 0) << step;
        EXPECT_EQ(st.st_uid, owner_after) << step;
        EXPECT_EQ(st.st_gid, kGroup) << step;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << step;
        if (with_attr) {
            char value[8] = {};
            EXPECT_EQ(::getxattr(photo.c_str(), kAttr, value, sizeof value), 4) << step;
            EXPECT_EQ(std::string(value), "kept") << step;
        }
    };
    auto r = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, 1562265005, "user_override"}});
    ASSERT_TRUE(r && r->written == 1) << (r ? (r->failures.empty() ? "" : r->failures[0].message) : r.error().debug());
    check("date written");
    auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, r->batch_id);
    ASSERT_TRUE(u && u->written == 1) << (u ? (u->failures.empty() ? "" : u->failures[0].message) : u.error().debug());
    EXPECT_TRUE(read_file(photo) == original);
    check("date undone");
    auto e = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
    ASSERT_TRUE(e) << e.error().debug();
    check("edit burned in");
}

}  // namespace photo_owner

TEST(PhotoOwnerChild, Run) {
    const char* dir = std::getenv(photo_owner::kFolderEnv);
    if (!dir) GTEST_SKIP() << "runs only as the child of the photo owner test";
    photo_owner::rewrite_and_check(dir, ::getuid(), std::getenv("TAVRIN_PHOTO_OWNER_ATTR") != nullptr);
}

TEST(PhotoOwner, IsKeptByTheAdministratorAndTheGroupByAMember) {
    if (::geteuid() != 0) GTEST_SKIP() << "making photos of other users needs the administrator";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    {
        const fs::path dir = tmp / "as_root";
        const bool attr = photo_owner::make_folder(dir);
        photo_owner::rewrite_and_check(dir, photo_owner::kOwner, attr);
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    const fs::path dir = tmp / "as_member";
    const bool attr = photo_owner::make_folder(dir);
    pid_t pid = fork();
    if (pid == 0) {
        // The child test runs whole, whatever shard of the suite this one runs in.
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        setenv(photo_owner::kFolderEnv, dir.c_str(), 1);
        if (attr) setenv("TAVRIN_PHOTO_OWNER_ATTR", "1", 1);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) _exit(99);
        const std::string uid = "--reuid=" + std::to_string(photo_owner::kMember);
        const std::string gid = "--regid=" + std::to_string(photo_owner::kMember);
        const std::string groups = "--groups=" + std::to_string(photo_owner::kGroup);
        execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), groups.c_str(), self,
              "--gtest_filter=PhotoOwnerChild.Run", nullptr);
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the member's checks failed";
}
