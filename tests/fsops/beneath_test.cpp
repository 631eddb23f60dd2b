// Folders reached from an anchor without following links, the operations made
// relative to them, the Trash's restore of regular files only, and the sweep of
// the temporary names a killed write leaves.

#include "fsops/beneath.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/trash.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::fsops;
namespace fs = std::filesystem;

namespace {

void put_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Beneath_ : ::testing::Test {
    testkit::TempDir tmp;
    fs::path root, outside;
    void SetUp() override {
        root = fs::canonical(tmp.path()) / "root";
        outside = fs::canonical(tmp.path()) / "outside";
        fs::create_directories(root / "a/b");
        fs::create_directories(outside);
        // A folder inside the root swapped for a link to a place outside it.
        fs::create_symlink(outside, root / "a/link");
    }
    void TearDown() override { set_openat2_unsupported_for_tests(false); }
};

}  // namespace

TEST_F(Beneath_, WalksRefuseLinksAndClimbingOnBothRoads) {
    for (bool fallback : {false, true}) {
        set_openat2_unsupported_for_tests(fallback);
        SCOPED_TRACE(fallback ? "component by component" : "openat2");
        auto ok = open_dir_beneath(Anchor::as_given(root), root / "a/b", Missing::Refuse);
        ASSERT_TRUE(ok) << ok.error().debug();
        EXPECT_EQ(ok->path, root / "a/b");

        for (const fs::path& dir : {root / "a/link", root / "a/link/deeper"}) {
            auto r = open_dir_beneath(Anchor::as_given(root), dir, Missing::Create);
            ASSERT_FALSE(r) << dir;
            EXPECT_EQ(r.error().display(), "参数无效：路径里有符号链接，拒绝经过：" + dir.string());
        }
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(open_dir_beneath(Anchor::as_given(root), root / "a/../../etc", Missing::Refuse).error().display(),
                  "参数无效：路径离开了所选的文件夹：" + (root / "a/../../etc").string());
        EXPECT_FALSE(open_dir_beneath(Anchor::as_given(root), tmp.path() / "elsewhere", Missing::Refuse));
        EXPECT_EQ(open_dir_beneath(Anchor::as_given(root), root / "a/none", Missing::Refuse).error().code(),
                  "not_found");

        // Missing folders below the anchor are made; a missing anchor one level deep too.
        auto made = open_dir_beneath(Anchor::as_given(root), root / "new/x/y", Missing::Create);
        ASSERT_TRUE(made) << made.error().debug();
        EXPECT_TRUE(fs::is_directory(root / "new/x/y"));
        auto fresh = open_dir_beneath(Anchor::as_given(root / "fresh"), root / "fresh/z", Missing::Create);
        ASSERT_TRUE(fresh) << fresh.error().debug();
        fs::remove_all(root / "new");
        fs::remove_all(root / "fresh");
    }
}

TEST_F(Beneath_, OperationsStayInTheFolderThatWasChecked) {
    put_file(root / "a/b/photo.jpg", "PHOTO");
    auto from = open_entry({Anchor::as_given(root), root / "a/b/photo.jpg"}, Missing::Refuse);
    ASSERT_TRUE(from);
    auto to = open_entry({Anchor::as_given(root), root / "c/photo.jpg"}, Missing::Create);
    ASSERT_TRUE(to);
    // The checked folder is swapped for a link after the walk: the write still
    // lands in the folder that was checked (now under its new name).
    fs::rename(root / "c", root / "c-moved");
    fs::create_symlink(outside, root / "c");
    ASSERT_TRUE(copy_entry_verified(*from, *to));
    EXPECT_EQ(testkit::read_file(root / "c-moved/photo.jpg"), "PHOTO");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(root / "c-moved/.photo.jpg.tavrin-copy"));

    // A source that is a link is no source.
    fs::create_symlink(root / "a/b/photo.jpg", root / "a/b/alias.jpg");
    auto alias = open_entry({Anchor::as_given(root), root / "a/b/alias.jpg"}, Missing::Refuse);
    auto target = open_entry({Anchor::as_given(root), root / "a/b/copy.jpg"}, Missing::Refuse);
    ASSERT_TRUE(alias && target);
    EXPECT_EQ(copy_entry_verified(*alias, *target).error().code(), "not_found");

    // Renames never replace.
    auto onto = open_entry({Anchor::as_given(root), root / "c-moved/photo.jpg"}, Missing::Refuse);
    ASSERT_TRUE(onto);
    EXPECT_EQ(rename_entry(*from, *onto).error().display(),
              "参数无效：目标文件已存在，拒绝覆盖：" + (root / "c-moved/photo.jpg").string());

    // A file that took the name since it was checked is not the one renamed.
    struct stat seen {};
    ASSERT_EQ(::stat((root / "a/b/photo.jpg").c_str(), &seen), 0);
    const FileId checked{static_cast<uint64_t>(seen.st_dev), static_cast<uint64_t>(seen.st_ino)};
    put_file(root / "a/b/other.jpg", "OTHER");
    fs::rename(root / "a/b/photo.jpg", root / "a/b/photo-kept.jpg");
    fs::rename(root / "a/b/other.jpg", root / "a/b/photo.jpg");
    auto free_name = open_entry({Anchor::as_given(root), root / "a/b/moved.jpg"}, Missing::Refuse);
    ASSERT_TRUE(free_name);
    EXPECT_EQ(rename_entry(*from, *free_name, checked).error().display(),
              "参数无效：文件在处理过程中被换掉了，没有动它：" + (root / "a/b/photo.jpg").string());
    EXPECT_FALSE(fs::exists(root / "a/b/moved.jpg"));
}

// The anchor itself: the folder recorded when it was chosen, or a refusal, at
// whatever depth a link or another folder took its place.
TEST_F(Beneath_, APinnedAnchorIsTheFolderChosenOrNothing) {
    const fs::path top = fs::canonical(tmp.path());
    const fs::path home = top / "home", lib = home / "lib";
    fs::create_directories(lib / "a");
    for (const fs::path& mirror : {top / "evil/home/lib/a", top / "evil/lib/a"})
        fs::create_directories(mirror);
    auto pin = pin_folder(lib);
    ASSERT_TRUE(pin) << pin.error().debug();
    EXPECT_EQ(pin_folder(root / "a/link").error().display(),
              "参数无效：路径里有符号链接，拒绝经过：" + (root / "a/link").string());
    const Anchor anchor = Anchor::pinned(lib, *pin);
    ASSERT_TRUE(open_dir_beneath(anchor, lib / "a", Missing::Refuse));
    EXPECT_EQ(anchor_state(anchor), AnchorState::Present);

    struct Case {
        const char* what;
        std::function<void()> swap, back;
        AnchorState state;
        std::string message;
    };
    const std::string moved = std::string("参数无效：") + kAnchorMoved + lib.string();
    const Case cases[] = {
        {"the root a link", [&] { fs::rename(lib, home / "lib-real"); fs::create_symlink(top / "evil/lib", lib); },
         [&] { fs::remove(lib); fs::rename(home / "lib-real", lib); }, AnchorState::Moved, moved},
        {"the folder above a link",
         [&] { fs::rename(home, top / "home-real"); fs::create_symlink(top / "evil/home", home); },
         [&] { fs::remove(home); fs::rename(top / "home-real", home); }, AnchorState::Moved, moved},
        {"another folder in its place",
         [&] { fs::rename(lib, home / "lib-real"); fs::create_directories(lib / "a"); },
         [&] { fs::remove_all(lib); fs::rename(home / "lib-real", lib); }, AnchorState::Moved, moved},
        {"gone", [&] { fs::rename(lib, home / "lib-real"); }, [&] { fs::rename(home / "lib-real", lib); },
         AnchorState::Missing, "找不到：文件夹不存在：" + lib.string()},
    };
    for (const auto& c : cases) {
        c.swap();
        auto r = open_dir_beneath(anchor, lib / "a", Missing::Create);
        EXPECT_EQ(anchor_state(anchor), c.state) << c.what;
        c.back();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display(), c.message) << c.what;
        EXPECT_TRUE(fs::is_empty(top / "evil/lib/a") && fs::is_empty(top / "evil/home/lib/a")) << c.what;
        ASSERT_TRUE(open_dir_beneath(anchor, lib / "a", Missing::Refuse)) << c.what;
    }

    // The anchor a walk starts from: a pinned folder before a deeper one without
    // identity, the deeper of two pinned ones, "/" without any.
    const std::vector<Anchor> anchors = {Anchor::link_free(lib / "a"), anchor,
                                         Anchor::pinned(home, *pin_folder(home))};
    EXPECT_EQ(anchor_for(lib / "a/x.jpg", anchors).path(), lib);
    EXPECT_EQ(anchor_for(home / "y.jpg", anchors).path(), home);
    EXPECT_EQ(anchor_for(outside / "x", anchors).path(), fs::path("/"));
    EXPECT_EQ(anchor_for(outside / "x", anchors).trust(), Anchor::Trust::LinkFree);
}

// A disk that is not attached is told from a folder that is gone: the folder
// recorded on it is missing while the folder above it is on another device.
TEST_F(Beneath_, AnAnchorOnAnUnpluggedDiskIsWaitedFor) {
    const fs::path top = fs::canonical(tmp.path());
    const fs::path store = fs::path("/dev/shm") / ("tavrin-beneath-" + std::to_string(::getpid()));
    const fs::path disk = top / "disk";
    fs::create_directories(store / "photos");
    fs::create_directories(disk);
    if (::mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fs::remove_all(store);
        GTEST_SKIP() << "no permission to mount";
    }
    const Anchor photos = Anchor::pinned(disk / "photos", *pin_folder(disk / "photos"));
    const Anchor whole = Anchor::pinned(disk, *pin_folder(disk));
    EXPECT_EQ(anchor_state(photos), AnchorState::Present);
    ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0);
    EXPECT_EQ(anchor_state(photos), AnchorState::VolumeAbsent);
    EXPECT_EQ(anchor_state(whole), AnchorState::VolumeAbsent);
    EXPECT_EQ(open_dir_beneath(photos, disk / "photos/x", Missing::Create).error().display(),
              std::string("找不到：") + kAnchorVolumeAbsent + (disk / "photos").string());
    EXPECT_TRUE(fs::is_empty(disk)) << "nothing made where the disk belongs";
    ASSERT_EQ(::mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(anchor_state(photos), AnchorState::Present);
    EXPECT_EQ(anchor_state(whole), AnchorState::Present);
    ::umount2(disk.c_str(), MNT_DETACH);
    fs::remove_all(store);
}

// The steps of a rewrite in place: a temporary file made beside the photo in its
// checked folder, then renamed over it.
TEST_F(Beneath_, ARewriteInPlaceStaysInItsFolder) {
    put_file(root / "a/b/photo.jpg", "OLD");
    auto photo = open_entry({Anchor::as_given(root), root / "a/b/photo.jpg"}, Missing::Refuse);
    ASSERT_TRUE(photo);
    auto fd = create_file_in(photo->dir, ".tavrin-edit-1-photo.jpg");
    ASSERT_TRUE(fd) << fd.error().debug();
    ASSERT_EQ(::write(fd->get(), "NEW", 3), 3);
    fd->reset();
    EXPECT_EQ(create_file_in(photo->dir, "photo.jpg").error().code(), "invalid_argument");
    Entry temp{OpenDir{UniqueFd(::dup(photo->dir.fd.get())), photo->dir.path},
               ".tavrin-edit-1-photo.jpg"};
    ASSERT_TRUE(replace_entry(temp, *photo));
    sync_dir(photo->dir);
    EXPECT_EQ(testkit::read_file(root / "a/b/photo.jpg"), "NEW");
    auto read = open_file_entry(*photo, O_RDONLY);
    ASSERT_TRUE(read);
    EXPECT_EQ(*sha256_fd_hex(read->get()), *sha256_file_hex(root / "a/b/photo.jpg"));
}

TEST_F(Beneath_, TheTrashGivesBackOnlyRegularFiles) {
    const char* old = std::getenv("XDG_DATA_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    struct Restore {
        std::optional<std::string>& saved;
        ~Restore() {
            if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
            else unsetenv("XDG_DATA_HOME");
        }
    } restore{saved};
    put_file(root / "a/b/keep.jpg", "KEEP");
    auto trashed = move_to_trash(Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"});
    ASSERT_TRUE(trashed) << trashed.error().debug();

    // A link planted in the Trash under the name of the entry is refused, and
    // the place it points at is left alone.
    put_file(outside / "secret.jpg", "KEEP");
    fs::rename(*trashed, root / "real");
    fs::create_symlink(outside / "secret.jpg", *trashed);
    auto r = restore_from_trash(*trashed, Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "参数无效：废纸篓里的这一项不是普通文件，不会还原：" + trashed->string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "a/b/keep.jpg")));
    EXPECT_EQ(testkit::read_file(outside / "secret.jpg"), "KEEP");

    // The real entry comes back, never through a folder swapped for a link.
    fs::remove(*trashed);
    fs::rename(root / "real", *trashed);
    fs::rename(root / "a/b", root / "a/b-real");
    fs::create_symlink(outside, root / "a/b");
    EXPECT_FALSE(restore_from_trash(*trashed, Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"}));
    EXPECT_FALSE(fs::exists(outside / "keep.jpg"));
    fs::remove(root / "a/b");
    fs::rename(root / "a/b-real", root / "a/b");
    ASSERT_TRUE(restore_from_trash(*trashed, Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"}));
    EXPECT_EQ(testkit::read_file(root / "a/b/keep.jpg"), "KEEP");
    EXPECT_FALSE(fs::exists(trash_info_path(*trashed)));
}

TEST(TempFiles, NamesAndTheSweep) {
    struct Case {
        const char* name;
        bool temp;
    } cases[] = {{".IMG_1.JPG.tavrin-copy", true},  {".tavrin-edit-1-00ff-1.jpg", true},
                 {".tavrin-x", true},               {"IMG_1.JPG", false},
                 {".tavrin-", false},               {".tavrin-report-ab.json.tmp-1-2", false},
                 {"a.tavrin-copy", false},          {".hidden.jpg", false}};
    for (const auto& c : cases) EXPECT_EQ(is_temp_name(c.name), c.temp) << c.name;

    testkit::TempDir tmp;
    const std::string mine = ".tavrin-edit-" + std::to_string(::getpid()) + "-00ff-1.jpg";
    for (const char* n : {".a.jpg.tavrin-copy", ".tavrin-edit-999999999-00ff-1.jpg", "a.jpg"})
        put_file(tmp / n, "x");
    put_file(tmp / mine, "in use");
    put_file(tmp / ".c.jpg.tavrin-copy", "being copied");
    fs::create_symlink(tmp / "a.jpg", tmp / ".b.jpg.tavrin-copy");
    {
        // A copy this process is writing stays until it is done.
        const TempInUse copying(".c.jpg.tavrin-copy");
        EXPECT_EQ(sweep_temp_files(tmp.path()), 2u);
        EXPECT_TRUE(fs::exists(tmp / ".c.jpg.tavrin-copy"));
    }
    EXPECT_EQ(sweep_temp_files(tmp.path()), 1u);
    EXPECT_FALSE(fs::exists(tmp / ".a.jpg.tavrin-copy"));
    EXPECT_FALSE(fs::exists(tmp / ".tavrin-edit-999999999-00ff-1.jpg"));
    // A name of a process still running, a link and a photo stay.
    EXPECT_TRUE(fs::exists(tmp / mine));
    EXPECT_TRUE(fs::is_symlink(tmp / ".b.jpg.tavrin-copy"));
    EXPECT_TRUE(fs::exists(tmp / "a.jpg"));
}
