// A date write, its undo and an edit's burn-in meet another program at the
// moment the new file takes the photo's place: a file put under the temporary
// name before it, a save of the photo right before the swap or right after it,
// a file put under the temporary name right after it, the photo's name
// deleted, a save right after the write was checked. Whatever it did, a file
// the writer did not verify is never put in the photo's place, the other
// program's latest file keeps the photo's name, no photo and no file of the
// other program ends under a hidden name, none is removed, the answer says
// what happened and where each file is (and counts what was written), and the
// index holds the file the photo's name holds. Start-up afterwards changes none of it. Where
// the file system cannot swap two names, the same is asked of the move of the
// photo aside and of the new file put in its place, here and on real disks
// that cannot (an exFAT card through FUSE, a folder through bindfs).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/photo_writers.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "fsops/beneath.hpp"
#include "fsops/files.hpp"
#include "fsops/unchanged.hpp"
#include "index/sidecars.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_replace.hpp"
#include "scan/runner.hpp"
#include "support/loop_disk.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// What the photo's folder holds afterwards, by the names the answer gives.
enum class Holds { Before, Written, Saved, Intruder, Nothing };

// What the other program does, and what must come of it.
struct Play {
    const char* name;
    bool exchange;     // the file system can swap two names
    const char* step;  // where the other program acts: "verified" (the test hook) or a kill point's step
    // Given the library folder, the temporary name and the hidden name the
    // photo was moved aside to (where names are not swapped).
    std::function<void(const fs::path& lib, const fs::path& temp, const fs::path& aside)> act;
    // The answer, given the photo, the temporary file and the first two names beside the photo.
    std::function<std::string(const fs::path& photo, const fs::path& temp, const fs::path& beside,
                              const fs::path& beside_too)>
        answer;
    Holds at_photo, at_temp, beside;
    bool written;  // the writer's file counts as the photo's (an edit's recipe goes)
    Holds beside_too = Holds::Nothing;  // the second name beside the photo
    // Played where no lease tells who holds the photo open to write (as on
    // FUSE): a program that opened it before would be found at the last look.
    bool without_leases = false;
    // "edit": played with the edit alone; "date": with the date write and its
    // undo alone; null: with all three.
    const char* only = nullptr;
    // Played where a rename cannot refuse to replace either: the new file gets
    // the photo's name as a second name, then loses the temporary one ("linked":
    // in between).
    bool link_road = false;
    // Played where names can be neither swapped nor linked, as on an exFAT
    // card through FUSE: the new file goes in as a copy made at the photo's name.
    bool copy_road = false;
    // Played on the disks with every writer, the undo too.
    bool every_writer = false;
};

// A save into the photo itself that keeps its size and modification time, as
// a tool that keeps the file's date makes it: one byte of the picture changed
// and the time put back. What it saved is left in saved.jpg beside the library.
void save_keeping_size_and_time(const fs::path& lib, const fs::path& photo) {
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    std::string bytes = read_file(photo);
    std::size_t at = bytes.size() / 2;
    while (at < bytes.size() && (uint8_t(bytes[at]) < 0x10 || uint8_t(bytes[at]) > 0xF0)) ++at;
    ASSERT_LT(at, bytes.size());
    bytes[at] = char(uint8_t(bytes[at]) ^ 0x01);
    write_file(lib.parent_path() / "saved.jpg", bytes);
    UniqueFd fd(::open(photo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data() + at, 1, off_t(at)), 1);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd.get(), times), 0);
}

// A save of the photo by rename, as an editor makes it.
void save_over(const fs::path& lib, const fs::path& at) {
    fs::copy_file(lib.parent_path() / "saved.jpg", lib / "saving.tmp");
    fs::rename(lib / "saving.tmp", at);
}

std::string taken_now(const fs::path& photo) {
    return "参数无效：" + std::string(media::kPhotoTakenByAnother) + photo.string() +
           "；它在改写的同一刻放进来，可能是它刚保存了这张照片；改写好的文件没有用上，已删掉";
}

std::string kept_beside(const fs::path& photo, const fs::path& beside) {
    return "参数无效：" + std::string(media::kPhotoTakenByAnother) +
           "在改写的同一刻放进来的（可能是别的程序刚保存了这张照片），它留在照片的名字上：" + photo.string() +
           "；改写前的照片放在了照片旁边：" + beside.string();
}

std::vector<Play> swap_plays() {
    auto put_intruder = [](const fs::path& lib, const fs::path& temp, const fs::path&) {
        fs::rename(temp, lib.parent_path() / "taken-aside.jpg");
        fs::copy_file(lib.parent_path() / "other.jpg", temp);
    };
    auto kept = [](const fs::path& photo, const fs::path& temp, const fs::path&, const fs::path&) {
        return "参数无效：改写照片用的临时文件在放进去之前被换成了别的文件，没有把它放到照片的位置，照片保持原样：" +
               photo.string() + "（那个文件留在临时文件名下：" + temp.string() + "）";
    };
    auto save_at_photo = [](const fs::path& lib, const fs::path&, const fs::path&) { save_over(lib, lib / "p.jpg"); };
    auto after = [](const fs::path& photo, const fs::path&, const fs::path& beside, const fs::path&) {
        return kept_beside(photo, beside);
    };
    auto now = [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) { return taken_now(photo); };
    // A save at the photo's name before the new file took it keeps it; the new
    // file and the photo as read go beside it.
    auto saved_first = [](const fs::path& photo, const fs::path&, const fs::path& beside, const fs::path& beside_too) {
        return "参数无效：" + std::string(media::kPhotoTakenByAnother) +
               "在改写的同一刻放进来的（可能是别的程序刚保存了这张照片），它留在照片的名字上：" + photo.string() +
               "；改写好的文件放在了照片旁边：" + beside.string() + "；改写前的照片放在了照片旁边：" +
               beside_too.string();
    };
    return {
        {"a file put under the temporary name before the swap", true, "verified", put_intruder, kept, Holds::Before,
         Holds::Intruder, Holds::Nothing, false},
        {"a file put under the temporary name before the rename", false, "verified", put_intruder, kept,
         Holds::Before, Holds::Intruder, Holds::Nothing, false},
        {"a save of the photo right after the swap", true, "exchanged", save_at_photo, after, Holds::Saved,
         Holds::Nothing, Holds::Before, false},
        {"the photo's name deleted right after the swap", true, "exchanged",
         [](const fs::path& lib, const fs::path&, const fs::path&) { fs::remove(lib / "p.jpg"); },
         [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) {
             return "参数无效：改写照片的同一刻，刚放到照片名字上的文件被别的程序删掉或移走了；原来的照片已放回原处，"
                    "没有改写：" + photo.string();
         },
         Holds::Before, Holds::Nothing, Holds::Nothing, false},
        {"the old photo taken away and a file put under the temporary name right after the swap", true, "exchanged",
         put_intruder, now, Holds::Intruder, Holds::Nothing, Holds::Nothing, false},
        {"a save of the photo right before the swap", true, "exchanging", save_at_photo, now, Holds::Saved,
         Holds::Nothing, Holds::Nothing, false},
        {"a save of the photo right after the written file was checked", true, "after_rename", save_at_photo,
         [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) {
             return "参数无效：" + std::string(media::kPhotoSavedMeanwhile) + photo.string();
         },
         Holds::Saved, Holds::Nothing, Holds::Nothing, true},
        // A file made again under the hidden name that held the old photo once
        // the swap was checked came after it: it is kept beside, and the photo
        // keeps what was written.
        {"a file made again at the temporary name once the swap was checked", true, "checked",
         [](const fs::path& lib, const fs::path& temp, const fs::path&) {
             fs::remove(temp);
             fs::copy_file(lib.parent_path() / "other.jpg", temp);
         },
         [](const fs::path& photo, const fs::path&, const fs::path& beside, const fs::path&) {
             return "参数无效：照片已改写；改写前的照片所在的临时文件名上，别的程序放进了它的文件，它放在了照片旁边：" +
                    beside.string() + "（照片：" + photo.string() + "）";
         },
         Holds::Written, Holds::Nothing, Holds::Intruder, true},
        {"a file made again at the name the photo was moved aside to, once the new file was checked", false,
         "checked",
         [](const fs::path& lib, const fs::path&, const fs::path& aside) {
             fs::remove(aside);
             fs::copy_file(lib.parent_path() / "other.jpg", aside);
         },
         [](const fs::path& photo, const fs::path&, const fs::path& beside, const fs::path&) {
             return "参数无效：照片已改写；改写前的照片移开时用的临时文件名上，别的程序放进了它的文件，它放在了照片旁边：" +
                    beside.string() + "（照片：" + photo.string() + "）";
         },
         Holds::Written, Holds::Nothing, Holds::Intruder, true},
        // Written, but the name holds nothing when the index reads it again: the
        // write counts, and the words say the index is behind.
        {"the photo's name deleted right after the written file was checked", true, "after_rename",
         [](const fs::path& lib, const fs::path&, const fs::path&) { fs::remove(lib / "p.jpg"); },
         [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) {
             return "文件已写入，但索引刷新失败：找不到：原文件不存在：" + photo.string();
         },
         Holds::Nothing, Holds::Nothing, Holds::Nothing, true, Holds::Nothing, false, "date"},
        {"the photo's name deleted right after the edit was checked", true, "after_rename",
         [](const fs::path& lib, const fs::path&, const fs::path&) { fs::remove(lib / "p.jpg"); },
         [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) {
             return "参数无效：编辑已写入照片文件，但索引刷新失败：找不到：原文件不存在：" + photo.string();
         },
         Holds::Nothing, Holds::Nothing, Holds::Nothing, true, Holds::Nothing, false, "edit"},
        // Where names cannot be swapped: a save by rename lands at the photo's
        // name right before the photo is moved aside (the move takes it along),
        // once the photo is aside (in the way of the new file), or right after
        // the new file is in place; a save into the photo itself once it is aside.
        {"a save of the photo right before it is moved aside", false, "aside",
         [](const fs::path& lib, const fs::path&, const fs::path& aside) {
             // The save replaced the photo by rename: the move took the save along.
             fs::remove(aside);
             save_over(lib, aside);
         },
         now, Holds::Saved, Holds::Nothing, Holds::Nothing, false},
        {"a save of the photo once it is moved aside", false, "aside", save_at_photo, saved_first, Holds::Saved, Holds::Nothing, Holds::Written, false, Holds::Before},
        {"a save into the photo itself once it is moved aside", false, "aside",
         [](const fs::path& lib, const fs::path&, const fs::path& aside) {
             UniqueFd fd(::open(aside.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
             ASSERT_TRUE(fd);
             ASSERT_TRUE(write_all(fd.get(), read_file(lib.parent_path() / "saved.jpg")));
         },
         [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) {
             return "参数无效：" + std::string(media::kPhotoSavedInPlace) + photo.string() +
                    "；它把保存写进了照片文件本身；改写好的文件没有用上，已删掉";
         },
         Holds::Saved, Holds::Nothing, Holds::Nothing, false, Holds::Nothing, true},
        {"a save of the photo right after the new file is put in its place", false, "exchanged", save_at_photo,
         after, Holds::Saved, Holds::Nothing, Holds::Before, false},
        // A save that keeps the photo's size and modification time, right
        // before the last look: a disk that keeps no change time (exFAT through
        // FUSE) shows no time moved, and the bytes tell.
        {"a save into the photo keeping its size and time, right before the last look", false, "exchanging",
         [](const fs::path& lib, const fs::path&, const fs::path&) {
             save_keeping_size_and_time(lib, lib / "p.jpg");
         },
         [](const fs::path& photo, const fs::path&, const fs::path&, const fs::path&) {
             return "参数无效：" + std::string(media::kPhotoSavedInPlace) + photo.string() +
                    "；它把保存写进了照片文件本身；改写好的文件没有用上，已删掉";
         },
         Holds::Saved, Holds::Nothing, Holds::Nothing, false, Holds::Nothing, false, nullptr, false, false, true},
        // Where the new file goes in as a copy made at the photo's name: a save
        // by rename right before the name is taken, or while the copy is made,
        // keeps the name; the new file and the photo as read go beside it.
        {"a save of the photo right before its name is taken for the copy", false, "placing", save_at_photo,
         saved_first, Holds::Saved, Holds::Nothing, Holds::Written, false, Holds::Before, false, nullptr, false,
         true, true},
        {"a save of the photo by rename over the copy being made", false, "copying", save_at_photo, saved_first,
         Holds::Saved, Holds::Nothing, Holds::Written, false, Holds::Before, false, nullptr, false, true, true},
        // A save put at the photo's name right after the new file was linked
        // there took the name from it: the new file, still under its own name,
        // is not left hidden.
        {"a save of the photo right after the new file is linked at its name", false, "linked",
         [](const fs::path& lib, const fs::path&, const fs::path&) { save_over(lib, lib / "p.jpg"); }, saved_first,
         Holds::Saved, Holds::Nothing, Holds::Written, false, Holds::Before, false, nullptr, true, false, true},
        // A file put by rename under the temporary name once the new file has
        // the photo's name too: it is not the new file, so that name stays on
        // it, and it goes beside the photo.
        {"a file put under the temporary name once the new file is linked at the photo's name", false, "linked",
         [](const fs::path& lib, const fs::path& temp, const fs::path&) {
             fs::copy_file(lib.parent_path() / "other.jpg", lib / "putting.tmp");
             fs::rename(lib / "putting.tmp", temp);
         },
         [](const fs::path& photo, const fs::path&, const fs::path& beside, const fs::path&) {
             return "参数无效：照片已改写；改写用的临时文件名上，别的程序放进了它的文件，它放在了照片旁边：" +
                    beside.string() + "（照片：" + photo.string() + "）";
         },
         Holds::Written, Holds::Nothing, Holds::Intruder, true, Holds::Nothing, false, nullptr, true},
    };
}

// Runs `op` with the other program playing `play`, in a library folder made at
// `lib`, and checks the folder, the answer and the index, before and after a start.
void run_swap_play(const Play& play, const PhotoWriterCase& o, const fs::path& lib) {
    SCOPED_TRACE(fmt::format("{}: {}", o.name, play.name));
    struct Leases {
        explicit Leases(bool off) { fsops::set_write_watch_unavailable_for_tests(off); }
        ~Leases() { fsops::set_write_watch_unavailable_for_tests(false); }
    } leases(play.without_leases);
    struct LinkRoad {
        explicit LinkRoad(bool on) { fsops::set_rename_noreplace_unsupported_for_tests(on); }
        ~LinkRoad() {
            fsops::set_rename_noreplace_unsupported_for_tests(false);
            fsops::set_after_link_hook_for_tests(nullptr);
        }
    } link_road(play.link_road);
    struct CopyRoad {
        explicit CopyRoad(bool on) {
            if (on) fsops::set_like_fuse_exfat_for_tests(true);
        }
        ~CopyRoad() { fsops::set_like_fuse_exfat_for_tests(false); }
    } copy_road(play.copy_road);
    TempDir dir;
    const fs::path photo = lib / "p.jpg";
    const fs::path beside = lib / "p-1.jpg";
    const fs::path beside_too = lib / "p-2.jpg";
    fs::create_directories(lib);
    fs::create_directories(dir / "state");
    save_image(photo, quadrant_pattern(96, 64));
    // The other program's files lie beside the library folder, on its disk.
    save_image(lib.parent_path() / "other.jpg", quadrant_pattern(40, 40));
    save_image(lib.parent_path() / "saved.jpg", quadrant_pattern(56, 48));
    LibraryApp app(dir / "state");
    ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
    ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
    ASSERT_EQ(app.count("SELECT id FROM assets"), 1);
    const std::string original = read_file(photo);
    const auto batch = prepare_photo_writer(app, o.op);
    ASSERT_TRUE(batch);
    const std::string before = read_file(photo);

    std::string temp_name;
    bool played = false;
    // The hidden names of the write besides the temporary one: the photo's, once moved aside.
    auto aside_now = [&]() {
        for (const auto& e : fs::directory_iterator(lib)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".tavrin-") && name != temp_name) return e.path();
        }
        return fs::path();
    };
    media::set_photo_verified_hook_for_tests([&](int, const std::string& temp) {
        temp_name = temp;
        if (std::string(play.step) == "verified" && !played) {
            played = true;
            play.act(lib, lib / temp, fs::path());
        }
    });
    if (std::string(play.step) == "linked")
        fsops::set_after_link_hook_for_tests([&](int, const char* name) {
            if (played || name != temp_name) return;
            played = true;
            play.act(lib, lib / temp_name, aside_now());
        });
    const std::string point = fmt::format("{}:{}", o.prefix, play.step);
    set_kill_point_observer_for_tests([&](std::string_view p) {
        if (p == point && !played) {
            played = true;
            play.act(lib, lib / temp_name, aside_now());
        }
    });
    const auto ran = run_photo_writer(app, o.op, *batch);
    ASSERT_TRUE(ran);
    const auto& [answer, written] = *ran;
    media::set_photo_verified_hook_for_tests(nullptr);
    set_kill_point_observer_for_tests({});
    ASSERT_TRUE(played);
    const fs::path temp = lib / temp_name;
    std::string expected = play.answer(photo, temp, beside, beside_too);
    // A date written (or given back) is no refusal: its words carry no refusal's kind.
    const std::string refusal_kind = "参数无效：";
    if (play.written && o.op != PhotoWriter::EditApply && expected.starts_with(refusal_kind))
        expected.erase(0, refusal_kind.size());
    EXPECT_EQ(answer, expected);
    // What the writer wrote counts, whatever else happened.
    if (o.op != PhotoWriter::EditApply) EXPECT_EQ(written, play.written ? 1u : 0u);

    // Each file where the answer says it is, and nothing else of the writer's
    // or the other program's under a hidden name.
    const std::map<Holds, std::string> bytes = {{Holds::Before, before},
                                                {Holds::Saved, read_file(lib.parent_path() / "saved.jpg")},
                                                {Holds::Intruder, read_file(lib.parent_path() / "other.jpg")}};
    auto expect_holds = [&](const fs::path& at, Holds holds, const char* label) {
        if (holds == Holds::Nothing) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << label;
        } else if (holds == Holds::Written) {
            ASSERT_TRUE(fs::exists(at)) << label;
            EXPECT_NE(read_file(at), before) << label;
            EXPECT_NE(read_file(at), bytes.at(Holds::Saved)) << label;
        } else {
            EXPECT_TRUE(read_file(at) == bytes.at(holds)) << label;
        }
    };
    auto expect_folder = [&](const char* when) {
        SCOPED_TRACE(when);
        expect_holds(photo, play.at_photo, "the photo's name");
        expect_holds(temp, play.at_temp, "the temporary name");
        expect_holds(beside, play.beside, "beside the photo");
        expect_holds(beside_too, play.beside_too, "second beside the photo");
        for (const auto& [name, content] : folder_bytes(lib))
            if (lib / name != temp) EXPECT_FALSE(name.starts_with(".")) << name;
        // The other program's own moves stay its own.
        if (fs::exists(lib.parent_path() / "taken-aside.jpg"))
            EXPECT_FALSE(read_file(lib.parent_path() / "taken-aside.jpg").empty());
        // The index holds the file the photo's name holds.
        struct stat st {};
        if (::stat(photo.c_str(), &st) == 0) {
            EXPECT_EQ(app.count("SELECT size FROM assets WHERE id = 1"), int64_t(st.st_size));
            EXPECT_EQ(app.count("SELECT mtime FROM assets WHERE id = 1"), int64_t(st.st_mtim.tv_sec));
        }
        EXPECT_EQ(app.count("SELECT count(*) FROM edit_apply_journal"), 0);
    };
    expect_folder("right after");
    if (o.op == PhotoWriter::EditApply)
        EXPECT_EQ(app.count("SELECT count(*) FROM sidecars WHERE asset_id = 1 AND has_edit = 1"), play.written ? 0 : 1);

    // Start-up finds nothing of this write to settle: every file stays where
    // the answer said. An undo left open waits for the user's next undo, which
    // gives the very bytes back.
    const auto on_disk = folder_bytes(lib);
    services::settle_open_journals(*app.state());
    EXPECT_EQ(folder_bytes(lib), on_disk);
    if (o.op == PhotoWriter::DateUndo && !play.written && play.at_photo == Holds::Before) {
        auto again = commands::undo_metadata_batch(*app.state(), app.jobs.batch, *batch);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->failures.empty());
        EXPECT_TRUE(read_file(photo) == original);
    }
}

}  // namespace

TEST(PhotoSwaps, NoFileEndsHiddenOrLostWhenAnotherProgramMeetsTheSwap) {
    for (const Play& play : swap_plays()) {
        media::set_rename_exchange_unsupported_for_tests(!play.exchange);
        for (const PhotoWriterCase& o : kPhotoWriters) {
            if (play.only && (o.op == PhotoWriter::EditApply) != (std::string_view(play.only) == "edit")) continue;
            TempDir dir;
            run_swap_play(play, o, fs::canonical(dir.path()) / "lib");
        }
    }
    media::set_rename_exchange_unsupported_for_tests(false);
}

// The plays where names cannot be swapped, on disks that cannot: an exFAT
// card through FUSE (no hard link either: the new file goes in by a rename
// right after its name is found free) and a folder through bindfs (a hard
// link puts it in place). A date write and an edit burn-in; no save is lost.
TEST(PhotoSwaps, OnDisksThatCannotSwapNamesNoSaveIsLost) {
    using Kind = LoopDisk::Kind;
    for (Kind kind : {Kind::ExfatFuse, Kind::Bindfs}) {
        SCOPED_TRACE(kind == Kind::ExfatFuse ? "an exFAT card through FUSE" : "a folder through bindfs");
        TempDir dir;
        LoopDisk disk(kind, fs::canonical(dir.path()) / "disk");
        ASSERT_TRUE(disk.failure().empty()) << disk.failure();
        if (!disk.skip_reason().empty()) {
            std::cout << "[ skip  ] " << disk.skip_reason() << "\n";
            continue;
        }
        int n = 0;
        for (const Play& play : swap_plays()) {
            // An exFAT card through FUSE takes no second name for a file.
            if (play.exchange || (play.link_road && kind == Kind::ExfatFuse) || (play.copy_road && kind == Kind::Bindfs))
                continue;
            for (const PhotoWriterCase& o : kPhotoWriters) {
                if (!play.every_writer && o.op == PhotoWriter::DateUndo) continue;
                const fs::path folder = disk.path() / fmt::format("case{}", n++);
                fs::create_directories(folder);
                run_swap_play(play, o, folder / "lib");
            }
        }
    }
}
