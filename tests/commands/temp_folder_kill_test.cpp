// A date or edit write killed while its new file lay beside the photo, then
// started again: the file it left is removed only in the very folder it was made
// in. A folder put in that one's place since (a copy of it, holding a file of
// the same name) keeps every file it holds. Killed right after the swap of
// names that put another program's file (put over the new one) at the photo's
// name and the photo under the hidden name: the photo gets its place back,
// that file goes beside it, and nothing is removed or left hidden.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "fsops/files.hpp"
#include "index/sidecars.hpp"
#include "lib/kill_point.hpp"
#include "media/byte_edits.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_replace.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/loop_disk.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace temp_folder_kill {

constexpr const char* kTempFolderDirEnv = "TAVRIN_TEMP_FOLDER_DIR";
constexpr const char* kTempFolderOpEnv = "TAVRIN_TEMP_FOLDER_OP";
constexpr const char* kTempFolderIntruderEnv = "TAVRIN_TEMP_FOLDER_INTRUDER";
constexpr const char* kTempFolderLikeFuseEnv = "TAVRIN_TEMP_FOLDER_LIKE_FUSE";
constexpr const char* kTempFolderStretchEnv = "TAVRIN_TEMP_FOLDER_STRETCH";
constexpr const char* kTempFolderBatchEnv = "TAVRIN_TEMP_FOLDER_BATCH";
constexpr const char* kTempFolderWordEnv = "TAVRIN_TEMP_FOLDER_WORD";

// The first column of the first row `sql` finds, as text ("" for none).
std::string text_of(LibraryApp& app, const std::string& sql) {
    auto db = app.lock();
    auto st = db->prepare(sql);
    if (!st) return "";
    auto has = st->step();
    return has && *has ? st->opt_text(0).value_or("") : "";
}

// The names of files beside photos the journals still keep.
int64_t kept_names(LibraryApp& app) {
    auto db = app.lock();
    return db->query_int64("SELECT (SELECT count(*) FROM meta_journal WHERE temp_path <> '' OR temp_aside <> '') + "
                           "(SELECT count(*) FROM edit_apply_journal)")
        ->value_or(-1);
}

// The files of a folder by name, with a digest of their bytes (short enough
// to read in a failure).
std::map<std::string, std::size_t> folder_files(const fs::path& folder) {
    std::map<std::string, std::size_t> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = std::hash<std::string>{}(read_file(e.path()));
    return out;
}

// The photo's folder holds the photo and nothing under a hidden name.
void expect_nothing_hidden(const fs::path& sub, const std::string& photo, const std::string& when) {
    for (const auto& [name, digest] : folder_files(sub)) {
        EXPECT_FALSE(name.starts_with(".")) << when << ": " << name;
        if (name == "p.jpg") EXPECT_EQ(digest, std::hash<std::string>{}(photo)) << when;
    }
    EXPECT_TRUE(fs::exists(sub / "p.jpg")) << when;
}

// The quadrants with noise over them: a photo of some tens of kilobytes, many
// pages of a file.
media::RgbImage noisy_pattern(uint32_t width, uint32_t height) {
    media::RgbImage img = quadrant_pattern(width, height);
    uint32_t x = 2463534242u;
    for (auto& p : img.pixels) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        p = uint8_t(std::clamp(int(p) + int(x % 61) - 30, 0, 255));
    }
    return img;
}

// lib/sub/p.jpg in `dir` (or in `at`), indexed under the library folder lib
// by the library in `dir`, with a recipe saved for an edit, its date written
// for an undo (the batch's id in `batch`); a large photo when asked.
void index_photo_folder(const fs::path& dir, const std::string& op, std::string* batch = nullptr,
                        const fs::path& at = {}, bool large = false) {
    const fs::path lib = fs::canonical(at.empty() ? dir : at) / "lib";
    fs::create_directories(lib / "sub");
    save_image(lib / "sub" / "p.jpg", large ? noisy_pattern(320, 240) : quadrant_pattern(96, 64));
    if (fs::canonical(at.empty() ? dir : at) != fs::canonical(dir)) fs::create_directories(dir);
    LibraryApp app(dir);
    ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
    ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
    if (op == "undo") {
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, 1562265005, "user_override"}});
        ASSERT_TRUE(r && r->written == 1);
        if (batch) *batch = r->batch_id;
        return;
    }
    auto db = app.lock();
    ASSERT_EQ(db->query_int64("SELECT id FROM assets")->value_or(0), 1);
    if (op == "edit") ASSERT_TRUE(index::save_edit_recipe(*db, 1, domain::EditRecipe{90, std::nullopt}, 100));
}

}  // namespace temp_folder_kill

using namespace temp_folder_kill;

TEST(TempFolderKillChild, Run) {
    const char* dir = std::getenv(kTempFolderDirEnv);
    if (!dir) GTEST_SKIP() << "runs only as the child of the kill test";
    LibraryApp app(dir);
    const std::string op = std::getenv(kTempFolderOpEnv);
    // The photo's folder like an exFAT card through FUSE: no file made
    // without a name, no hard link, no swap of two names, no birth time.
    if (std::getenv(kTempFolderLikeFuseEnv)) {
        fsops::set_like_fuse_exfat_for_tests(true);
        media::set_rename_exchange_unsupported_for_tests(true);
    }
    if (const char* stretch = std::getenv(kTempFolderStretchEnv)) fsops::set_fill_stretch_for_tests(std::atoi(stretch));
    // Another program's file put over the new file right before the swap of
    // names (after its last check): the swap puts it at the photo's name.
    if (const char* intruder = std::getenv(kTempFolderIntruderEnv)) {
        const std::string point = op == "date" ? "date_write:exchanging" : "edit_apply:exchanging";
        set_kill_point_observer_for_tests([point, from = fs::path(intruder)](std::string_view p) {
            if (p != point) return;
            for (const auto& e : fs::directory_iterator(from.parent_path() / "lib" / "sub"))
                if (e.path().filename().string().starts_with(".tavrin-")) {
                    fs::copy_file(from, from.parent_path() / "intruder.tmp");
                    fs::rename(from.parent_path() / "intruder.tmp", e.path());
                }
        });
    }
    if (op == "date") {
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, 1562265005, "user_override"}});
        ASSERT_TRUE(r) << r.error().debug();
    } else if (op == "undo") {
        commands::UndoConfirm word;
        word.all = std::getenv(kTempFolderWordEnv) != nullptr;
        auto r = commands::undo_metadata_batch(*app.state(), app.jobs.batch, std::getenv(kTempFolderBatchEnv), word);
        ASSERT_TRUE(r) << r.error().debug();
    } else {
        auto r = media::write_edit_to_original(*app.state(), 1, domain::EditRecipe{90, std::nullopt});
        ASSERT_TRUE(r) << r.error().debug();
    }
    std::_Exit(0);
}

TEST(TempFolderKills, TheLeftoverGoesOnlyFromTheFolderItWasMadeIn) {
    struct Case {
        const char* op;
        const char* point;
        const char* kind;
    };
    const Case cases[] = {
        {"date", "date_write:copied", "date"},
        {"date", "date_write:before_rename", "date"},
        {"edit", "edit_apply:temp_written", "edit"},
        {"edit", "edit_apply:before_rename", "edit"},
    };
    for (const Case& c : cases) {
        for (bool replaced : {false, true}) {
            const std::string when = fmt::format("{} killed at {}{}", c.op, c.point,
                                                 replaced ? ", its folder replaced" : "");
            SCOPED_TRACE(when);
            TempDir dir;
            const fs::path lib = fs::canonical(dir.path()) / "lib";
            const fs::path sub = lib / "sub";
            ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), c.op));
            const std::string photo = read_file(sub / "p.jpg");
            const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                        {kTempFolderOpEnv, c.op},
                                                                        {"TAVRIN_TEST_KILL_AT", std::string(c.point) + ":1"}});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            std::string leftover;
            for (const auto& [name, bytes] : folder_files(sub))
                if (name.starts_with(fmt::format(".tavrin-{}-", c.kind))) leftover = name;
            ASSERT_FALSE(leftover.empty());

            std::map<std::string, std::size_t> in_new_folder;
            if (replaced) {
                // The folder moved aside, and a copy of it (the leftover's name
                // included) put in its place.
                fs::rename(sub, lib / "sub-moved");
                fs::create_directories(sub);
                for (const auto& e : fs::directory_iterator(lib / "sub-moved"))
                    fs::copy_file(e.path(), sub / e.path().filename());
                write_file(sub / leftover, "another folder's file");
                in_new_folder = folder_files(sub);
            }
            {
                LibraryApp app(dir.path());
                services::settle_open_journals(*app.state());
                auto db = app.lock();
                EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
                EXPECT_EQ(db->query_int64("SELECT count(*) FROM meta_batches WHERE state = 'applying'")->value_or(-1),
                          0);
            }
            EXPECT_TRUE(read_file(sub / "p.jpg") == photo);
            if (replaced) {
                // Every file of the folder now at the path is as it was; the
                // leftover in the folder moved away is not looked for.
                EXPECT_EQ(folder_files(sub), in_new_folder);
                EXPECT_TRUE(fs::exists(lib / "sub-moved" / leftover));
            } else {
                EXPECT_EQ(folder_files(sub),
                          (std::map<std::string, std::size_t>{{"p.jpg", std::hash<std::string>{}(photo)}}));
            }
        }
    }
}

// A name an older version journalled has neither its folder's mark nor the
// inodes of the files: a file under it goes only when the library folder above
// it (still the folder chosen) leads to it and its bytes prove it one of the
// write's two files, the new file, or the old photo while the photo holds the
// new one. The old photo with another file at the photo's name goes beside it;
// what nothing proves stays, named in the log. The rows end either way.
TEST(TempFolderKills, AnOlderVersionsLeftoverGoesOnlyWhenItsBytesProveIt) {
    const std::string old_photo = "the photo as it was", written = "the photo with its edit";
    const struct {
        const char* name;
        bool under_root;
        std::string at_temp, at_photo;
        bool temp_stays;
        const char* beside;  // what goes beside the photo ("" for nothing)
    } cases[] = {
        {"bytes nothing proves", true, "half a photo, or another folder's file", written, true, ""},
        {"the new file, never put in place", true, written, old_photo, false, ""},
        {"the old photo, the photo holding the new file", true, old_photo, written, false, ""},
        {"the old photo, another file at the photo's name", true, old_photo, "another program's save", false,
         "the photo as it was"},
        {"outside every library folder", false, written, old_photo, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = fs::canonical(dir.path()) / "lib";
        fs::create_directories(folder);
        const fs::path temp = folder / ".tavrin-edit-1-0123456789abcdef.jpg";
        write_file(temp, c.at_temp);
        write_file(folder / "p.jpg", c.at_photo);
        LibraryApp app(dir.path());
        if (c.under_root) ASSERT_TRUE(commands::roots_add(app.context(), folder.string()));
        auto db = app.lock();
        ASSERT_TRUE(db->execute("INSERT INTO edit_apply_journal (asset_id, path, temp_path, sha_before, sha_after, "
                                "created_at) VALUES (1, ?1, ?2, ?3, ?4, 1)",
                                (folder / "p.jpg").string(), temp.string(),
                                index::Blob{media::sha256_bytes(old_photo).data(), 32},
                                index::Blob{media::sha256_bytes(written).data(), 32}));
        ASSERT_TRUE(media::settle_open_edit_applies(*db, 2));
        EXPECT_EQ(fs::exists(temp), c.temp_stays);
        if (c.temp_stays) EXPECT_EQ(read_file(temp), c.at_temp);
        EXPECT_EQ(read_file(folder / "p.jpg"), c.at_photo);
        if (*c.beside)
            EXPECT_EQ(read_file(folder / "p-1.jpg"), c.beside);
        else
            EXPECT_FALSE(fs::exists(folder / "p-1.jpg"));
        EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
    }
}

TEST(TempFolderKills, AKillRightAfterSwappingInAnotherProgramsFileLosesNothing) {
    for (const char* op : {"date", "edit"}) {
        SCOPED_TRACE(op);
        TempDir dir;
        const fs::path sub = fs::canonical(dir.path()) / "lib" / "sub";
        ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), op));
        save_image(dir / "intruder.jpg", quadrant_pattern(40, 40));
        const std::string photo = read_file(sub / "p.jpg");
        const std::string intruder = read_file(dir / "intruder.jpg");
        const std::string point = std::string(op) == "date" ? "date_write:exchanged" : "edit_apply:exchanged";
        const int status = run_own_test("TempFolderKillChild.Run",
                                        {{kTempFolderDirEnv, dir.path().string()},
                                         {kTempFolderOpEnv, op},
                                         {kTempFolderIntruderEnv, (fs::canonical(dir.path()) / "intruder.jpg").string()},
                                         {"TAVRIN_TEST_KILL_AT", point + ":1"}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The kill came with the other program's file at the photo's name.
        ASSERT_TRUE(read_file(sub / "p.jpg") == intruder);
        {
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
            auto db = app.lock();
            EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
            EXPECT_EQ(db->query_int64("SELECT count(*) FROM meta_batches WHERE state = 'applying'")->value_or(-1), 0);
            // The edit was not written: its recipe stays.
            if (std::string(op) == "edit")
                EXPECT_EQ(db->query_int64("SELECT count(*) FROM sidecars WHERE has_edit = 1")->value_or(-1), 1);
        }
        // A file at the photo's name after the swap cannot be told from a save
        // by rename that landed right then: as another program's latest file it
        // keeps the name, and the photo goes beside it.
        std::map<std::string, std::size_t> expected = {{"p.jpg", std::hash<std::string>{}(intruder)},
                                                       {"p-1.jpg", std::hash<std::string>{}(photo)}};
        EXPECT_EQ(folder_files(sub), expected);
    }
}

// Where no file can be made without a name (an exFAT card through FUSE), a
// write killed between the making of its named file and the record of which
// file that is leaves an empty file under a journalled name; killed later, a
// whole one whose size and time the journal kept. The next start leaves
// neither, and the photo as it was.
TEST(TempFolderKills, WithoutUnnamedFilesNothingStaysHidden) {
    const struct {
        const char* op;
        const char* point;
    } cases[] = {
        {"date", "temp-created"}, {"date", "date_write:before_rename"},
        {"edit", "temp-created"}, {"edit", "edit_apply:before_rename"},
    };
    for (const auto& c : cases) {
        const std::string when = fmt::format("{} killed at {}", c.op, c.point);
        SCOPED_TRACE(when);
        TempDir dir;
        const fs::path sub = fs::canonical(dir.path()) / "lib" / "sub";
        ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), c.op));
        const std::string photo = read_file(sub / "p.jpg");
        const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                    {kTempFolderOpEnv, c.op},
                                                                    {kTempFolderLikeFuseEnv, "1"},
                                                                    {"TAVRIN_TEST_KILL_AT", std::string(c.point) + ":1"}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        bool left = false;
        for (const auto& [name, digest] : folder_files(sub)) left = left || name.starts_with(".tavrin-");
        ASSERT_TRUE(left);
        {
            fsops::set_like_fuse_exfat_for_tests(true);
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
            fsops::set_like_fuse_exfat_for_tests(false);
        }
        expect_nothing_hidden(sub, photo, when);
    }
}

// A write killed with its whole new file beside the photo on a disk that is
// then taken out and plugged in again, under another device number (and, for
// a card through FUSE, with its folders' inode numbers given afresh): the
// folder at the same path, reached without a link, is the one the file was
// made in, and the next start removes the file.
TEST(TempFolderKills, ALeftoverOnADiskPluggedInAgainGoes) {
    using Kind = LoopDisk::Kind;
    for (Kind kind : {Kind::Ext4, Kind::ExfatFuse}) {
        for (const char* op : {"date", "edit"}) {
            const std::string when =
                fmt::format("{} on {}", op, kind == Kind::Ext4 ? "an ext4 disk" : "an exFAT card through FUSE");
            SCOPED_TRACE(when);
            TempDir dir;
            LoopDisk disk(kind, fs::canonical(dir.path()) / "lib");
            TAVRIN_REQUIRE_DISK(disk);
            const fs::path sub = disk.path() / "sub";
            ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), op));
            const std::string photo = read_file(sub / "p.jpg");
            const std::string point = std::string(op) == "date" ? "date_write:before_rename" : "edit_apply:before_rename";
            const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                        {kTempFolderOpEnv, op},
                                                                        {"TAVRIN_TEST_KILL_AT", point + ":1"}});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            struct stat before {};
            ASSERT_EQ(::stat(sub.c_str(), &before), 0);
            ASSERT_TRUE(disk.unplug()) << disk.failure();
            ASSERT_TRUE(disk.plug()) << disk.failure();
            struct stat after {};
            ASSERT_EQ(::stat(sub.c_str(), &after), 0);
            ASSERT_NE(before.st_dev, after.st_dev);
            {
                LibraryApp app(dir.path());
                services::settle_open_journals(*app.state());
                auto db = app.lock();
                EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
            }
            expect_nothing_hidden(sub, photo, when);
        }
    }
}

// On disks that keep no birth time (an exFAT card through FUSE, which also
// gives inode numbers afresh on every mount, and a folder through bindfs), a
// date write, its undo and an edit killed while the new file is being filled,
// or right after it is whole, leave nothing of theirs after the next start:
// the file cut short is known by the bytes the journal noted before each
// stretch of it went in. Killed once the photo was moved aside (these disks
// cannot swap two names), before or after the new file took its place, the
// same, and where the new file goes in as a copy made at the photo's name
// (exFAT), killed before, at or while that copy is made. None goes beside the
// photo under a visible name and none stays hidden; the card is plugged in
// again after a kill in the fill.
TEST(TempFolderKills, OnADiskWithoutBirthTimesAFillKilledLeavesNothing) {
    using Kind = LoopDisk::Kind;
    const struct {
        Kind kind;
        const char* op;
        const char* point;
        bool edited = false;  // the edit was in place: the next start keeps it
    } cases[] = {
        {Kind::ExfatFuse, "date", "temp-filled:2"},      {Kind::ExfatFuse, "date", "date_write:copied:1"},
        {Kind::ExfatFuse, "undo", "temp-filled:3"},      {Kind::ExfatFuse, "edit", "temp-filled:2"},
        {Kind::ExfatFuse, "edit", "edit_apply:temp_written:1"}, {Kind::ExfatFuse, "date", "date_write:aside:1"},
        {Kind::ExfatFuse, "undo", "date_write:exchanged:1"}, {Kind::ExfatFuse, "edit", "edit_apply:checked:1", true},
        // The new file going in as a copy made at the photo's name: killed once
        // that is journalled, once the name is taken (an empty file there),
        // and halfway through the copy.
        {Kind::ExfatFuse, "date", "date_write:placing:1"}, {Kind::ExfatFuse, "undo", "date_write:reserved:1"},
        {Kind::ExfatFuse, "date", "date_write:copying:1"}, {Kind::ExfatFuse, "edit", "edit_apply:copying:1"},
        {Kind::Bindfs, "date", "date_write:copied:1"},   {Kind::Bindfs, "edit", "edit_apply:temp_written:1"},
        {Kind::Bindfs, "date", "date_write:exchanged:1"},
    };
    TempDir disks;
    LoopDisk card(Kind::ExfatFuse, fs::canonical(disks.path()) / "card");
    LoopDisk bound(Kind::Bindfs, fs::canonical(disks.path()) / "bound");
    const std::string pristine = [] {
        TempDir d;
        save_image(d / "p.jpg", noisy_pattern(320, 240));
        return read_file(d / "p.jpg");
    }();
    int n = 0;
    for (const auto& c : cases) {
        const std::string when = fmt::format("{} killed at {} on {}", c.op, c.point,
                                             c.kind == Kind::ExfatFuse ? "an exFAT card through FUSE" : "bindfs");
        SCOPED_TRACE(when);
        LoopDisk& disk = c.kind == Kind::ExfatFuse ? card : bound;
        ASSERT_TRUE(disk.failure().empty()) << disk.failure();
        if (!disk.skip_reason().empty()) {
            std::cout << "[ skip  ] " << disk.skip_reason() << "\n";
            continue;
        }
        TempDir dir;
        const fs::path at = disk.path() / fmt::format("case{}", n++);
        fs::create_directories(at);
        const fs::path sub = at / "lib" / "sub";
        std::string batch;
        ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), c.op, &batch, at, true));
        // A date write and an edit leave the photo as it was; an undo is
        // finished by the start, which gives the photo back as it was before
        // its date was written.
        const std::string photo = std::string(c.op) == "undo" ? pristine : read_file(sub / "p.jpg");
        ASSERT_GT(photo.size(), std::size_t(3 * 8192));
        const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                    {kTempFolderOpEnv, c.op},
                                                                    {kTempFolderBatchEnv, batch},
                                                                    {kTempFolderStretchEnv, "8192"},
                                                                    {"TAVRIN_TEST_KILL_AT", c.point}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        bool left = false;
        for (const auto& [name, digest] : folder_files(sub)) left = left || name.starts_with(".tavrin-");
        ASSERT_TRUE(left);
        if (c.kind == Kind::ExfatFuse && std::string_view(c.point).starts_with("temp-filled")) {
            ASSERT_TRUE(disk.unplug()) << disk.failure();
            ASSERT_TRUE(disk.plug()) << disk.failure();
        }
        {
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
            auto db = app.lock();
            EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
            EXPECT_EQ(db->query_int64("SELECT count(*) FROM meta_batches WHERE state IN ('applying', 'undoing')")
                          ->value_or(-1),
                      0);
        }
        if (c.edited) {
            const auto files = folder_files(sub);
            EXPECT_EQ(files.size(), 1u);
            ASSERT_TRUE(files.contains("p.jpg"));
            EXPECT_NE(files.at("p.jpg"), std::hash<std::string>{}(photo));
        } else {
            EXPECT_EQ(folder_files(sub),
                      (std::map<std::string, std::size_t>{{"p.jpg", std::hash<std::string>{}(photo)}}));
        }
    }
}

// A write killed once the photo was moved aside (disks that cannot swap two
// names) or right after the swap (ext4: the photo as it was under the hidden
// name), then one start while the library folder is not at its path, or
// while another card of the same camera (the same folders, another volume)
// stands at the card's place: that start cannot look into the folder the
// names were made in, and keeps them. With the folder or the card back, the
// next start settles them: the photo at its name as it was, whole, nothing
// hidden and nothing beside it, and a rescan finds it there.
TEST(TempFolderKills, NamesWaitWhileTheirFolderIsAway) {
    using Kind = LoopDisk::Kind;
    enum class Away { Renamed, OtherCard };
    const struct {
        Kind kind;
        const char* op;
        const char* point;
        Away away;
    } cases[] = {
        {Kind::ExfatFuse, "date", "date_write:aside:1", Away::Renamed},
        {Kind::ExfatFuse, "edit", "edit_apply:aside:1", Away::Renamed},
        {Kind::Bindfs, "date", "date_write:aside:1", Away::Renamed},
        {Kind::Ext4, "date", "date_write:exchanged:1", Away::Renamed},
        {Kind::ExfatFuse, "date", "date_write:aside:1", Away::OtherCard},
        {Kind::ExfatFuse, "edit", "edit_apply:aside:1", Away::OtherCard},
    };
    for (const auto& c : cases) {
        const char* disk_name = c.kind == Kind::ExfatFuse ? "an exFAT card through FUSE"
                                : c.kind == Kind::Bindfs  ? "bindfs"
                                                          : "ext4";
        const std::string when = fmt::format("{} killed at {} on {}, {}", c.op, c.point, disk_name,
                                             c.away == Away::Renamed ? "the library folder renamed away"
                                                                     : "another card in its place");
        SCOPED_TRACE(when);
        TempDir dir;
        LoopDisk disk(c.kind, fs::canonical(dir.path()) / "card");
        TAVRIN_REQUIRE_DISK(disk);
        const fs::path lib = disk.path() / "lib", sub = lib / "sub";
        ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), c.op, nullptr, disk.path()));
        const std::string photo = read_file(sub / "p.jpg");
        const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                    {kTempFolderOpEnv, c.op},
                                                                    {"TAVRIN_TEST_KILL_AT", c.point}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_FALSE(read_file(sub / "p.jpg") == photo) << "the photo is not at its name as it was";

        if (c.away == Away::Renamed) {
            fs::rename(lib, disk.path() / "lib-away");
        } else {
            ASSERT_TRUE(disk.swap_card(false)) << disk.failure();
            fs::create_directories(sub);
        }
        {
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
            EXPECT_EQ(kept_names(app), 1);
        }
        if (c.away == Away::OtherCard) {
            EXPECT_TRUE(fs::is_empty(sub)) << "the other card is written into";
            ASSERT_TRUE(disk.swap_back()) << disk.failure();
        } else {
            fs::rename(disk.path() / "lib-away", lib);
        }
        {
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
            EXPECT_EQ(kept_names(app), 0);
            ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
            ASSERT_TRUE(testkit::wait_for_scans());
            EXPECT_EQ(text_of(app, "SELECT status FROM assets WHERE id = 1"), "ok");
            auto db = app.lock();
            EXPECT_EQ(db->query_int64("SELECT count(*) FROM meta_batches WHERE state IN ('applying', 'undoing')")
                          ->value_or(-1),
                      0);
        }
        EXPECT_EQ(folder_files(sub), (std::map<std::string, std::size_t>{{"p.jpg", std::hash<std::string>{}(photo)}}));
    }
}

// An undo the user gave the word for (the photo saved again since the date was
// written, nothing proving it the photo) killed right after the file it wrote
// took the photo's name: the file swapped out is the one the user was shown,
// and the next start proves it by that file's digest. It goes; nothing stays
// beside the photo or hidden, and the undo is done.
TEST(TempFolderKills, AConfirmedUndoKilledAfterItsSwapLeavesNothingBeside) {
    ASSERT_TRUE(tool_available("mogrify")) << "mogrify, a test dependency, is not installed";
    using Kind = LoopDisk::Kind;
    for (Kind kind : {Kind::Ext4, Kind::ExfatFuse, Kind::Bindfs}) {
        const char* disk_name = kind == Kind::ExfatFuse ? "an exFAT card through FUSE"
                                : kind == Kind::Bindfs  ? "bindfs"
                                                        : "ext4";
        SCOPED_TRACE(disk_name);
        TempDir dir;
        LoopDisk disk(kind, fs::canonical(dir.path()) / "card");
        TAVRIN_REQUIRE_DISK(disk);
        const fs::path sub = disk.path() / "lib" / "sub";
        std::string batch;
        ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), "undo", &batch, disk.path()));
        // Encoded again by another program: its date kept, its picture not the one written.
        ASSERT_EQ(std::system(fmt::format("mogrify -quality 60 '{}'", (sub / "p.jpg").string()).c_str()), 0);
        {
            LibraryApp app(dir.path());
            auto r = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch);
            ASSERT_TRUE(r) << r.error().debug();
            ASSERT_EQ(text_of(app, "SELECT wait_reason FROM meta_journal WHERE batch_id = '" + batch + "'"), "changed");
        }
        const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                    {kTempFolderOpEnv, "undo"},
                                                                    {kTempFolderBatchEnv, batch},
                                                                    {kTempFolderWordEnv, "1"},
                                                                    {"TAVRIN_TEST_KILL_AT", "date_write:exchanged:1"}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        {
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
            EXPECT_EQ(kept_names(app), 0);
            EXPECT_EQ(text_of(app, "SELECT file_step FROM meta_journal WHERE batch_id = '" + batch + "'"), "restored");
        }
        const auto files = folder_files(sub);
        EXPECT_EQ(files.size(), 1u);
        EXPECT_TRUE(files.contains("p.jpg"));
    }
}

// A card pulled out in the middle of a date batch (its FUSE program gone
// while a new file was being filled): the batch ends applied with that photo
// failed in the program's own words, the name of the new file stays
// journalled, and the next start after the card is back settles it: every
// photo at its name as it was, nothing hidden.
TEST(TempFolderKills, ACardPulledOutDuringABatchLeavesNothingAfterTheNextStart) {
    TempDir dir;
    LoopDisk card(LoopDisk::Kind::ExfatFuse, fs::canonical(dir.path()) / "card");
    TAVRIN_REQUIRE_DISK(card);
    const fs::path sub = card.path() / "lib" / "sub";
    ASSERT_NO_FATAL_FAILURE(index_photo_folder(dir.path(), "date", nullptr, card.path(), true));
    const std::string photo = read_file(sub / "p.jpg");
    {
        LibraryApp app(dir.path());
        fsops::set_fill_stretch_for_tests(8192);
        bool pulled = false;
        set_kill_point_observer_for_tests([&](std::string_view point) {
            if (point != "temp-filled" || pulled) return;
            pulled = true;
            EXPECT_TRUE(card.yank()) << card.failure();
        });
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, 1562265005, "user_override"}});
        set_kill_point_observer_for_tests({});
        fsops::set_fill_stretch_for_tests(0);
        ASSERT_TRUE(pulled);
        ASSERT_TRUE(r) << r.error().debug();
        EXPECT_EQ(r->written, 0u);
        ASSERT_EQ(r->failures.size(), 1u);
        EXPECT_EQ(r->failures[0].message.find("os error"), std::string::npos) << r->failures[0].message;
        EXPECT_NE(r->failures[0].message.find("磁盘"), std::string::npos) << r->failures[0].message;
        EXPECT_EQ(kept_names(app), 1);
    }
    ASSERT_TRUE(card.plug()) << card.failure();
    {
        LibraryApp app(dir.path());
        services::settle_open_journals(*app.state());
        EXPECT_EQ(kept_names(app), 0);
    }
    EXPECT_EQ(folder_files(sub), (std::map<std::string, std::size_t>{{"p.jpg", std::hash<std::string>{}(photo)}}));
}
