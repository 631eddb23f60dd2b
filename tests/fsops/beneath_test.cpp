// Folders reached from an anchor without following links, the operations made
// relative to them, the Trash's restore of regular files only, and the
// temporary files of a write: journalled before they are made, never a name
// someone else holds.

#include "fsops/beneath.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/trash.hpp"
#include "lib/kill_point.hpp"
#include "support/loop_disk.hpp"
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
    ASSERT_TRUE(copy_entry_verified(*from, *to, TempJournal{}));
    EXPECT_EQ(testkit::read_file(root / "c-moved/photo.jpg"), "PHOTO");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "c-moved"), fs::directory_iterator()), 1);

    // A source that is a link is no source.
    fs::create_symlink(root / "a/b/photo.jpg", root / "a/b/alias.jpg");
    auto alias = open_entry({Anchor::as_given(root), root / "a/b/alias.jpg"}, Missing::Refuse);
    auto target = open_entry({Anchor::as_given(root), root / "a/b/copy.jpg"}, Missing::Refuse);
    ASSERT_TRUE(alias && target);
    EXPECT_EQ(copy_entry_verified(*alias, *target, TempJournal{}).error().code(), "not_found");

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
         AnchorState::Missing, std::string("找不到：") + kAnchorMissing + lib.string()},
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

// A disk put back at the same place comes back under another device number, and
// a file system that numbers its inodes as it meets them (a card through FUSE)
// gives the folder another inode too: reached at its path without a link, it is
// the folder chosen. On a file system whose inodes last, a folder with another
// inode at the path is another folder.
TEST_F(Beneath_, ADiskPutBackIsTheSameFolder) {
    const fs::path disk = fs::canonical(tmp.path()) / "card";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "no permission to mount";
    fs::create_directories(disk / "DCIM");
    put_file(disk / "DCIM/IMG_0001.JPG", "A");
    const auto pin = pin_folder(disk / "DCIM");
    ASSERT_TRUE(pin);
    const Anchor dcim = Anchor::pinned(disk / "DCIM", *pin);
    ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0);
    // Another disk attached meanwhile takes the device number the card had.
    const fs::path other = fs::canonical(tmp.path()) / "other";
    fs::create_directories(other);
    ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr), 0);
    ::umount2(other.c_str(), MNT_DETACH);
    fs::create_directories(disk / "MISC");
    fs::create_directories(disk / "DCIM");
    put_file(disk / "DCIM/IMG_0001.JPG", "A");
    const auto now = pin_folder(disk / "DCIM");
    ASSERT_TRUE(now);
    ASSERT_NE(now->dev, pin->dev);
    if (now->ino == pin->ino) {
        ::umount2(disk.c_str(), MNT_DETACH);
        GTEST_SKIP() << "the inode came back the same";
    }
    EXPECT_EQ(anchor_state(dcim), AnchorState::Moved);
    set_renumbering_file_system_for_tests(0x01021994UL);  // tmpfs, taken as a card through FUSE
    EXPECT_EQ(anchor_state(dcim), AnchorState::Present);
    EXPECT_TRUE(open_dir_beneath(dcim, disk / "DCIM", Missing::Refuse));
    set_renumbering_file_system_for_tests(0);
    ::umount2(disk.c_str(), MNT_DETACH);
}

// A chosen folder whose device and inode answer as recorded, but whose disk
// is another (a card of the same camera in the same slot): another volume id
// is another disk, not attached, and nothing is made in it; another birth time
// on the same volume is another folder put in its place.
TEST_F(Beneath_, AFolderOnAnotherDiskIsNotTheOneChosen) {
    auto pin = pin_folder_whole(root);
    ASSERT_TRUE(pin) << pin.error().debug();
    ASSERT_TRUE(pin->knows_disk());
    EXPECT_EQ(anchor_state(Anchor::pinned(root, *pin)), AnchorState::Present);

    FolderPin card_a = *pin;
    card_a.volume = "uuid:0000-0001";
    card_a.fs_type = pin->fs_type;
    if (pin->volume.empty()) card_a.fs_type = pin->fs_type + 1;  // a disk that gives no id: its kind tells
    const Anchor other = Anchor::pinned(root, card_a);
    EXPECT_EQ(anchor_state(other), AnchorState::OtherDisk);
    auto refused = open_dir_beneath(other, root / "new", Missing::Create);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kAnchorOtherDisk + root.string());
    EXPECT_TRUE(folder_not_there(refused.error()));
    EXPECT_FALSE(fs::exists(root / "new"));

    // Where the temporary folder's file system keeps no birth time or no id,
    // an ext4 disk image keeps both.
    fs::path folder = root;
    FolderPin kept = *pin;
    std::optional<testkit::LoopDisk> disk;
    if (!pin->birth_ns || pin->volume.empty()) {
        disk.emplace(testkit::LoopDisk::Kind::Ext4, fs::canonical(tmp.path()) / "ext4", 8);
        TAVRIN_REQUIRE_DISK(*disk);
        folder = disk->path() / "chosen";
        fs::create_directories(folder);
        auto on_disk = pin_folder_whole(folder);
        ASSERT_TRUE(on_disk) << on_disk.error().debug();
        ASSERT_TRUE(on_disk->birth_ns && !on_disk->volume.empty()) << "an ext4 disk keeps a birth time and an id";
        kept = *on_disk;
        EXPECT_EQ(anchor_state(Anchor::pinned(folder, kept)), AnchorState::Present);
    }
    FolderPin made_again = kept;
    *made_again.birth_ns += 1;
    EXPECT_EQ(anchor_state(Anchor::pinned(folder, made_again)), AnchorState::Moved);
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
    auto r = restore_from_trash(*trashed, Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"}, TempJournal{});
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
    EXPECT_FALSE(restore_from_trash(*trashed, Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"}, TempJournal{}));
    EXPECT_FALSE(fs::exists(outside / "keep.jpg"));
    fs::remove(root / "a/b");
    fs::rename(root / "a/b-real", root / "a/b");
    ASSERT_TRUE(restore_from_trash(*trashed, Beneath{Anchor::as_given(root), root / "a/b/keep.jpg"}, TempJournal{}));
    EXPECT_EQ(testkit::read_file(root / "a/b/keep.jpg"), "KEEP");
    EXPECT_FALSE(fs::exists(trash_info_path(*trashed)));
}

TEST(TempFiles, OnlyTheExactGeneratedShapeIsOurs) {
    for (const char* kind : {"copy", "date", "edit"})
        for (const char* ext : {"", ".jpg", ".HEIC"}) {
            const std::string name = temp_file_name(kind, ext);
            EXPECT_TRUE(is_generated_temp_name(name, kind)) << name;
            EXPECT_EQ(is_generated_temp_name(name, "copy"), std::string(kind) == "copy") << name;
        }
    // Two names are never the same: the random part is not the process's.
    EXPECT_NE(temp_file_name("copy", ".jpg"), temp_file_name("copy", ".jpg"));
    // An extension that would make the name too long is left off.
    EXPECT_EQ(temp_file_name("copy", "." + std::string(40, 'x')).find('x'), std::string::npos);

    // Users' names that merely start or end the same way, and near misses.
    for (const char* name :
         {".tavrin-notes.txt", ".tavrin-config", ".tavrin-backup-2019.tar", ".holiday.jpg.tavrin-copy",
          ".tavrin-copy", ".tavrin-copy-", ".tavrin-copy-12-0123456789abcde", ".tavrin-copy-x-0123456789abcdef",
          ".tavrin-copy-12-0123456789ABCDEF", ".tavrin-copy-12-0123456789abcdef0", ".tavrin-copy-12-0123456789abcdef.",
          ".tavrin-copyx-12-0123456789abcdef", "tavrin-copy-12-0123456789abcdef", ".tavrin-copy--0123456789abcdef"})
        EXPECT_FALSE(is_generated_temp_name(name, "copy")) << name;
    EXPECT_TRUE(is_generated_temp_name(".tavrin-copy-12-0123456789abcdef.jpg", "copy"));
}

// A file written a stretch at a time, each noted before it went in, is known
// by its bytes wherever a kill cut it: at the start of the last stretch noted,
// at any page of it, or whole. Cut within a page, or holding other bytes of
// the same length anywhere, it is not.
TEST(TempFiles, AFileIsKnownByTheBytesNotedBeforeEachStretch) {
    testkit::TempDir dir;
    UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    std::string bytes(20000, '\0');
    uint32_t x = 88172645u;
    for (char& c : bytes) c = char((x ^= x << 13, x ^= x >> 17, x ^= x << 5) & 0xFF);
    std::vector<FillNote> notes;
    TempJournal journal;
    journal.filling = [&](const fs::path&, const FillNote& note) -> Status {
        notes.push_back(note);
        return {};
    };
    set_fill_stretch_for_tests(8192);
    {
        UniqueFd out(::open((dir / "f").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        TempFill fill(out.get(), journal, dir / "f");
        ASSERT_TRUE(fill.write(std::string_view(bytes).substr(0, 5000)));
        ASSERT_TRUE(fill.write(std::string_view(bytes).substr(5000)));
        ASSERT_TRUE(fill.finish());
        EXPECT_EQ(fill.written(), bytes.size());
    }
    set_fill_stretch_for_tests(0);
    ASSERT_EQ(notes.size(), 3u);
    const FillNote last = notes.back();
    EXPECT_EQ(last.at, 16384);
    EXPECT_EQ(last.end, 20000);
    EXPECT_EQ(decode_fill_note(encode_fill_note(last)), last);
    EXPECT_FALSE(decode_fill_note(encode_fill_note(last).substr(1)));
    EXPECT_TRUE(fill_proves(folder.get(), "f", last));
    auto flipped = [&](std::size_t at) {
        std::string b = bytes;
        b[at] = char(b[at] ^ 1);
        return b;
    };
    const struct {
        const char* name;
        std::string file;
        bool proven;
    } cases[] = {
        {"whole", bytes, true},
        {"cut where the last stretch starts", bytes.substr(0, 16384), true},
        {"cut at a page of the last stretch", bytes.substr(0, 16384 + 4096), true},
        {"cut within a page", bytes.substr(0, 16384 + 100), false},
        {"cut before the last stretch", bytes.substr(0, 8192), false},
        {"another byte before the stretch", flipped(100), false},
        {"another byte in the stretch", flipped(19999), false},
        {"longer", bytes + "x", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        testkit::write_file(dir / "g", c.file);
        EXPECT_EQ(fill_proves(folder.get(), "g", last), c.proven) << c.name;
    }
}

// The journal holds the name before the file exists; a name found taken is let
// go and the file holding it left alone; a copy leaves nothing journalled or
// beside the destination, and never touches the files a user keeps there.
TEST_F(Beneath_, ATemporaryFileIsJournalledBeforeItIsMadeAndNeverTakesAName) {
    std::vector<std::string> kept, forgotten;
    std::function<void(const fs::path&)> on_keep = [](const fs::path&) {};
    TempJournal journal;
    journal.keep = [&](const fs::path& temp, const FileId& folder) -> Status {
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << temp;
        struct stat st {};
        EXPECT_EQ(::stat(temp.parent_path().c_str(), &st), 0);
        EXPECT_EQ(folder, (FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}));
        kept.push_back(temp.string());
        on_keep(temp);
        return {};
    };
    journal.forget = [&](const fs::path& temp) { forgotten.push_back(temp.string()); };
    std::vector<std::pair<std::string, FileId>> made_files;
    journal.made = [&](const fs::path& temp, const FileId& file, const FileFacts&) -> Status {
        made_files.emplace_back(temp.string(), file);
        return {};
    };

    auto dir = open_dir_beneath(Anchor::as_given(root), root / "a/b", Missing::Refuse);
    ASSERT_TRUE(dir);
    // Someone else's file turns up by the first name: it is not opened, written or removed.
    on_keep = [&](const fs::path& temp) {
        if (kept.size() == 1) put_file(temp, "NOT OURS");
    };
    auto made = make_temp_file(*dir, "copy", ".jpg", journal);
    ASSERT_TRUE(made) << made.error().debug();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(forgotten, std::vector<std::string>{kept[0]});
    EXPECT_EQ(testkit::read_file(kept[0]), "NOT OURS");
    EXPECT_EQ(root / "a/b" / made->name, fs::path(kept[1]));
    {
        // The journal knows which file the name holds.
        struct stat st {};
        ASSERT_EQ(::stat(kept[1].c_str(), &st), 0);
        ASSERT_FALSE(made_files.empty());
        EXPECT_EQ(made_files.back().first, kept[1]);
        EXPECT_EQ(made_files.back().second, (FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}));
    }
    discard_temp_file(*dir, made->name, journal);
    EXPECT_FALSE(fs::exists(kept[1]));
    EXPECT_EQ(forgotten.back(), kept[1]);
    fs::remove(kept[0]);

    // A journal that cannot keep the name: nothing is made.
    TempJournal refusing;
    refusing.keep = [](const fs::path&, const FileId&) -> Status { return fail(AppError::internal("down")); };
    EXPECT_EQ(make_temp_file(*dir, "copy", "", refusing).error().text(), "down");
    EXPECT_TRUE(fs::is_empty(root / "a/b"));
    // One that cannot note which file was made: the file goes again, its name too.
    on_keep = [](const fs::path&) {};
    TempJournal forgetful = journal;
    forgetful.made = [](const fs::path&, const FileId&, const FileFacts&) -> Status {
        return fail(AppError::internal("full"));
    };
    kept.clear();
    forgotten.clear();
    EXPECT_EQ(make_temp_file(*dir, "copy", "", forgetful).error().text(), "full");
    EXPECT_TRUE(fs::is_empty(root / "a/b"));
    EXPECT_EQ(forgotten, kept);

    // A copy beside the user's own hidden files, of every shape ours used to have.
    on_keep = [](const fs::path&) {};
    kept.clear();
    forgotten.clear();
    const std::vector<std::string> users = {".photo.jpg.tavrin-copy", ".tavrin-notes.txt",
                                            ".tavrin-copy-999999999-0123456789abcdef.jpg"};
    for (const auto& n : users) put_file(root / "c" / n, "USER " + n);
    put_file(root / "a/b/photo.jpg", "PHOTO");
    auto from = open_entry({Anchor::as_given(root), root / "a/b/photo.jpg"}, Missing::Refuse);
    auto to = open_entry({Anchor::as_given(root), root / "c/photo.jpg"}, Missing::Create);
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(copy_entry_verified(*from, *to, journal));
    EXPECT_EQ(testkit::read_file(root / "c/photo.jpg"), "PHOTO");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(forgotten, kept);
    EXPECT_TRUE(is_generated_temp_name(fs::path(kept[0]).filename().native(), "copy"));
    for (const auto& n : users) EXPECT_EQ(testkit::read_file(root / "c" / n), "USER " + n);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "c"), fs::directory_iterator()), 4);
}

// Another program meets a copy: between its verification and its placing it
// takes the copy away from the temporary name (putting a file of its own
// there, or not), or right after the copy is placed it saves its own file at
// the destination, or deletes the copy. The destination never gets a file that
// is not the verified copy by the copy's doing, nothing another program put
// anywhere is moved under a hidden name or removed, the source stays, and the
// answer says what happened and where the other program's file is. On every
// road: the copy linked in place, renamed without replacing, and renamed by
// link and unlink where the file system lacks the no-replace rename.
TEST_F(Beneath_, ACopyPutsInPlaceOnlyTheFileItVerifiedAndHidesNothing) {
    const fs::path dst = root / "c/photo.jpg";
    const fs::path aside = root / "c/taken.jpg";
    enum class At { Verified, Placed };
    struct Case {
        const char* name;
        At at;
        // What the other program does, in the destination's folder.
        std::function<void(const fs::path& temp)> play;
        std::function<std::string(const fs::path& temp)> answer;
        const char* at_temp;  // what the temporary name holds afterwards ("" for nothing)
        const char* at_dst;   // and the destination
    };
    const Case cases[] = {
        {"another file with the same bytes put under the temporary name", At::Verified,
         [&](const fs::path& temp) {
             fs::rename(temp, aside);
             put_file(temp, "PHOTO");
         },
         [&](const fs::path& temp) {
             return "参数无效：复制用的临时文件在改名前被换成了别的文件，没有把它当作副本放到目标位置：" + dst.string() +
                    "（那个文件留在临时文件名下：" + temp.string() + "）";
         },
         "PHOTO", ""},
        {"a link to the source put under the temporary name", At::Verified,
         [&](const fs::path& temp) {
             fs::rename(temp, aside);
             fs::create_symlink(root / "a/b/photo.jpg", temp);
         },
         [&](const fs::path& temp) {
             return "参数无效：复制用的临时文件在改名前被换成了别的文件，没有把它当作副本放到目标位置：" + dst.string() +
                    "（那个文件留在临时文件名下：" + temp.string() + "）";
         },
         "PHOTO", ""},
        {"the copy taken away", At::Verified, [&](const fs::path& temp) { fs::rename(temp, aside); },
         [&](const fs::path&) {
             return "找不到：复制用的临时文件在放到目标位置前被别的程序移走了，没有复制成：" + dst.string();
         },
         "", ""},
        {"another program's save at the destination right after", At::Placed,
         [&](const fs::path&) {
             put_file(root / "c/saving", "SAVED");
             fs::rename(root / "c/saving", dst);
         },
         nullptr, "", "SAVED"},
        {"the copy deleted right after", At::Placed, [&](const fs::path&) { fs::remove(dst); },
         [&](const fs::path&) { return "找不到：复制好的文件刚放到目标位置就被别的程序移走了：" + dst.string(); },
         "", ""},
    };
    put_file(root / "a/b/photo.jpg", "PHOTO");
    const char* roads[] = {"linked", "renamed", "renamed by link and unlink"};
    for (int road = 0; road < 3; ++road) {
        set_hard_links_unsupported_for_tests(road > 0);
        set_rename_noreplace_unsupported_for_tests(road == 2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + roads[road]);
            fs::remove_all(root / "c");
            fs::create_directories(root / "c");
            std::vector<std::string> kept, forgotten;
            TempJournal journal;
            journal.keep = [&](const fs::path& temp, const FileId&) -> Status {
                kept.push_back(temp.string());
                return {};
            };
            journal.forget = [&](const fs::path& temp) { forgotten.push_back(temp.string()); };
            if (c.at == At::Verified)
                set_copy_verified_hook_for_tests([&](int, const std::string& name) { c.play(root / "c" / name); });
            else
                set_kill_point_observer_for_tests([&](std::string_view point) {
                    if (point == "copy-placed") c.play(kept.at(0));
                });
            auto from = open_entry({Anchor::as_given(root), root / "a/b/photo.jpg"}, Missing::Refuse);
            auto to = open_entry({Anchor::as_given(root), dst}, Missing::Refuse);
            ASSERT_TRUE(from && to);
            auto copied = copy_entry_verified(*from, *to, journal);
            set_copy_verified_hook_for_tests(nullptr);
            set_kill_point_observer_for_tests({});
            ASSERT_FALSE(copied);
            ASSERT_EQ(kept.size(), 1u);
            const fs::path temp = kept[0];
            if (c.answer) {
                EXPECT_EQ(copied.error().display(), c.answer(temp));
            } else {
                // A file system without hard links cannot tell a file put under
                // the temporary name before the rename from a save right after:
                // the words say both.
                EXPECT_EQ(copied.error().display(),
                          road == 0 ? "参数无效：复制好的文件刚放到目标位置，别的程序就在那里放了它自己的文件，"
                                      "没有复制成；那个文件留在目标位置：" + dst.string()
                                    : "参数无效：目标位置上现在是别的程序放进来的文件，不是校验过的副本（这个文件系统不能做硬链接，"
                                      "可能是别的程序在同一刻在那里保存了文件，或者复制用的临时文件在改名前被换掉了），"
                                      "没有复制成；那个文件留在目标位置：" + dst.string());
            }
            EXPECT_EQ(forgotten, kept);
            EXPECT_EQ(testkit::read_file(root / "a/b/photo.jpg"), "PHOTO");
            if (c.at == At::Verified) EXPECT_EQ(testkit::read_file(aside), "PHOTO");
            EXPECT_EQ(fs::exists(fs::symlink_status(temp)), *c.at_temp != '\0');
            if (*c.at_temp && !fs::is_symlink(temp)) EXPECT_EQ(testkit::read_file(temp), c.at_temp);
            EXPECT_EQ(fs::exists(fs::symlink_status(dst)), *c.at_dst != '\0');
            if (*c.at_dst) EXPECT_EQ(testkit::read_file(dst), c.at_dst);
            // Nothing else under a hidden name.
            for (const auto& e : fs::directory_iterator(root / "c"))
                if (e.path() != temp) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
        }
    }
    set_hard_links_unsupported_for_tests(false);
    set_rename_noreplace_unsupported_for_tests(false);
}
