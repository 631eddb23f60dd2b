// A photo is the library's by what it holds. Photos whose times moved while
// their bytes did not (touched, dated by a backup tool, copied back without
// their times, synced by a new file under the name), and photos dated before
// 1970 with a fraction of a second, take a date write, an edit burnt in, the
// Trash and a move plan in a library just scanned: no duplicate analysis, no
// rescan. A cloned card whose photo was replaced by another picture
// padded to the same size, its time set back, gets none of the four, on ext4 and
// on exFAT through FUSE.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/sidecars.hpp"
#include "lib/time.hpp"
#include "media/edit_writeback.hpp"
#include "media/indexed_photo.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "support/loop_disk.hpp"
#include "support/media_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace photo_identity {

// The four acts that change a photo file, each on its own photos.
enum class Act { Date, Edit, Trash, Move };
constexpr Act kActs[] = {Act::Date, Act::Edit, Act::Trash, Act::Move};
const char* name_of(Act a) {
    switch (a) {
        case Act::Date: return "date";
        case Act::Edit: return "edit";
        case Act::Trash: return "trash";
        case Act::Move: return "move";
    }
    return "";
}

void set_times(const fs::path& path, const struct timespec& t) {
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// A library of the photos under `folder`, scanned; the photos of the edit act
// carry a saved edit, and those of the move act a confirmed plan.
struct Library {
    LibraryApp app;
    std::map<Act, std::vector<int64_t>> ids;
    std::optional<int64_t> plan;
    int64_t db_int(const std::string& sql) { return app.lock()->query_int64(sql)->value_or(-1); }
    int64_t id_of(const fs::path& photo) {
        return db_int(fmt::format("SELECT id FROM assets WHERE path = '{}'", photo.string()));
    }

    Library(const fs::path& top, const fs::path& folder, const std::map<Act, std::vector<fs::path>>& photos,
            const fs::path& sorted)
        : app(top) {
        EXPECT_TRUE(commands::roots_add(app.context(), folder.string()));
        EXPECT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
        EXPECT_TRUE(wait_for_scans());
        for (const auto& [act, files] : photos)
            for (const auto& f : files) ids[act].push_back(id_of(f));
        for (int64_t id : ids[Act::Edit]) {
            auto db = app.lock();
            EXPECT_TRUE(index::save_edit_recipe(*db, id, domain::EditRecipe{90, std::nullopt}, 100));
        }
        if (ids[Act::Move].empty()) return;
        organize::PlanRequest request;
        request.kind = organize::PlanKind::Move;
        domain::AssetScope scope;
        scope.kind = domain::AssetScope::Kind::Assets;
        scope.ids = ids[Act::Move];
        request.scope = scope;
        request.destination_root = sorted.string();
        fs::create_directories(sorted);
        auto made = organize::plan_create_blocking(*app.state(), request, std::nullopt);
        EXPECT_TRUE(made) << made.error().debug();
        if (!made) return;
        EXPECT_EQ(made->items.size(), ids[Act::Move].size());
        EXPECT_TRUE(organize::confirm_plan(*app.state(), made->id));
        plan = made->id;
    }

    // Runs `act` on its photos: what was done, and each refusal's words.
    std::pair<std::size_t, std::vector<std::string>> run(Act act) {
        std::vector<std::string> refused;
        std::size_t done = 0;
        switch (act) {
            case Act::Date: {
                std::vector<commands::DateChange> changes;
                for (int64_t id : ids[act]) changes.push_back({id, 1562265005, "user_override"});
                auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, changes);
                EXPECT_TRUE(r) << r.error().debug();
                if (!r) break;
                done = r->written;
                for (const auto& f : r->failures) refused.push_back(f.message);
                break;
            }
            case Act::Edit:
                for (int64_t id : ids[act]) {
                    auto r = media::write_edit_to_original(*app.state(), id, domain::EditRecipe{90, std::nullopt});
                    if (r)
                        ++done;
                    else
                        refused.push_back(r.error().text());
                }
                break;
            case Act::Trash: {
                auto r = trash::execute_trash(*app.state(), app.jobs.trash, ids[act], now_unix_secs(), "organize",
                                              false);
                if (!r) {
                    refused.push_back(r.error().text());
                    break;
                }
                done = r->files;
                for (const auto& f : r->failures) refused.push_back(f.message);
                break;
            }
            case Act::Move: {
                EXPECT_TRUE(plan);
                if (!plan) break;
                auto r = organize::execute_plan(*app.state(), app.jobs.batch, *plan, {});
                EXPECT_TRUE(r) << r.error().debug();
                if (!r) break;
                done = std::size_t(r->done);
                for (const auto& f : r->failures) refused.push_back(f.message);
                break;
            }
        }
        return {done, refused};
    }
};

}  // namespace photo_identity

using namespace photo_identity;

TEST(PhotoIdentity, PhotosWhoseTimesAloneMovedAreWrittenTrashedAndMoved) {
    TempDir dir;
    const fs::path top = fs::canonical(dir.path());
    setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
    const fs::path folder = top / "photos";
    fs::create_directories(folder);
    // What another program does to a photo's times without changing a byte,
    // and a photo whose own time lies before 1970 with a fraction of a second.
    struct Way {
        const char* name;
        std::function<void(const fs::path&)> apply;
        std::optional<struct timespec> indexed_at = std::nullopt;
    };
    const Way ways[] = {
        {"dated 1969-12-31 23:59:58.6 when indexed", [](const fs::path&) {},
         std::optional<struct timespec>({-2, 600000000})},
        {"touched", [](const fs::path& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }},
        {"dated by touch -d", [](const fs::path& p) { set_times(p, {981173106, 500000000}); }},
        {"copied back without its times",
         [](const fs::path& p) {
             const fs::path aside = p.parent_path().parent_path() / "aside.jpg";
             fs::copy_file(p, aside, fs::copy_options::overwrite_existing);
             fs::copy_file(aside, p, fs::copy_options::overwrite_existing);
         }},
        {"synced as a new file under its name",
         [](const fs::path& p) {
             const fs::path partial = p.parent_path() / ("." + p.filename().string() + ".part");
             fs::copy_file(p, partial);
             fs::rename(partial, p);
         }},
    };
    std::map<Act, std::vector<fs::path>> photos;
    int n = 0;
    for (const Act act : kActs)
        for (std::size_t i = 0; i < std::size(ways); ++i) {
            const fs::path p = folder / fmt::format("IMG_{:04}.JPG", ++n);
            write_file(p, encode_jpeg(64 + n, 48, 80));
            set_times(p, ways[i].indexed_at.value_or(timespec{1500000000 + n, 250000000}));
            photos[act].push_back(p);
        }
    Library lib(top, folder, photos, top / "sorted");
    ASSERT_FALSE(HasFailure());
    for (const Act act : kActs)
        for (std::size_t i = 0; i < std::size(ways); ++i) {
            const fs::path& p = photos[act][i];
            const std::string before = read_file(p);
            const ino_t inode = stat_of(p).st_ino;
            ways[i].apply(p);
            ASSERT_EQ(read_file(p), before) << ways[i].name;
            if (std::string_view(ways[i].name) == "synced as a new file under its name") {
                ASSERT_NE(stat_of(p).st_ino, inode);
            }
        }
    for (const Act act : kActs) {
        SCOPED_TRACE(name_of(act));
        auto [done, refused] = lib.run(act);
        EXPECT_EQ(done, std::size(ways));
        EXPECT_TRUE(refused.empty()) << refused.front();
    }
    // Written into, moved to the Trash, moved into the sorted folder.
    for (const fs::path& p : photos[Act::Date]) EXPECT_NE(read_file(p).find("2019:07:04 18:30:05"), std::string::npos);
    for (const fs::path& p : photos[Act::Trash]) EXPECT_FALSE(fs::exists(p));
    for (const fs::path& p : photos[Act::Move]) EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(lib.db_int("SELECT count(*) FROM sidecars"), 0) << "every edit was burnt in";
}

TEST(PhotoIdentity, AClonedCardsOtherPictureOfTheSameSizeAndTimeIsNeverWritten) {
    for (const auto kind : {LoopDisk::Kind::Ext4, LoopDisk::Kind::ExfatFuse}) {
        SCOPED_TRACE(kind == LoopDisk::Kind::Ext4 ? "ext4" : "exFAT through FUSE");
        TempDir dir;
        const fs::path top = fs::canonical(dir.path());
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        LoopDisk card(kind, top / "card", 8);
        TAVRIN_REQUIRE_DISK(card);
        const fs::path folder = card.path() / "DCIM/100CANON";
        fs::create_directories(folder);
        std::map<Act, std::vector<fs::path>> photos;
        int n = 0;
        for (const Act act : kActs) {
            const fs::path p = folder / fmt::format("IMG_{:04}.JPG", ++n);
            write_file(p, encode_jpeg(64, 48, 90));
            photos[act].push_back(p);
        }
        Library lib(top, card.path(), photos, top / "sorted");
        ASSERT_FALSE(HasFailure());
        // The clone holds another picture at each photo's path, padded to the
        // photo's size, its time set back to the photo's.
        std::map<fs::path, std::string> clone;
        for (const Act act : kActs) {
            const fs::path& p = photos[act][0];
            const struct stat was = stat_of(p);
            std::string other = encode_jpeg(64, 48, 30);
            ASSERT_LT(other.size(), std::size_t(was.st_size));
            other.resize(std::size_t(was.st_size), '\0');
            write_file(p, other);
            set_times(p, was.st_mtim);
            ASSERT_EQ(stat_of(p).st_size, was.st_size);
            ASSERT_EQ(stat_of(p).st_mtim.tv_sec, was.st_mtim.tv_sec);
            clone[p] = other;
        }
        const int64_t rows = lib.db_int("SELECT count(*) FROM assets");
        const int64_t sizes = lib.db_int("SELECT sum(size) FROM assets");
        for (const Act act : kActs) {
            SCOPED_TRACE(name_of(act));
            auto [done, refused] = lib.run(act);
            EXPECT_EQ(done, 0u);
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_NE(refused[0].find(media::kNotTheIndexedPhoto), std::string::npos) << refused[0];
        }
        for (const auto& [p, bytes] : clone) EXPECT_EQ(read_file(p), bytes) << p;
        EXPECT_TRUE(!fs::exists(top / "sorted") || fs::is_empty(top / "sorted"));
        // The index keeps the photos it had, their edit and their dates.
        EXPECT_EQ(lib.db_int("SELECT count(*) FROM assets"), rows);
        EXPECT_EQ(lib.db_int("SELECT sum(size) FROM assets"), sizes);
        EXPECT_EQ(lib.db_int("SELECT count(*) FROM assets WHERE date_source_custom IS NOT NULL"), 0);
        EXPECT_EQ(lib.db_int("SELECT count(*) FROM sidecars"), 1);
        EXPECT_EQ(lib.db_int("SELECT count(*) FROM trash_journal WHERE ok = 1"), 0);
        EXPECT_EQ(lib.db_int("SELECT count(*) FROM journal WHERE ok = 1"), 0);
        if (HasFailure()) return;
    }
}
