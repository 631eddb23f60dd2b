// A library folder's removal killed at its steps and at random moments, then
// started again: the start finishes the removal (or it never began), and the
// library agrees with itself and the disk: no row of the folder is left, the
// other folder's rows and thumbnails are whole, every mark of the folder is
// archived once with the removal's one time, no thumbnail file outlives its row
// and none is gone before it, the counters and text indexes agree with the rows.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "domain/datetime.hpp"
#include "index/bulk_fill.hpp"
#include "index/home.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/time.hpp"
#include "scan/index_upkeep.hpp"
#include "scan/root_removal.hpp"
#include "support/process.hpp"

#include <fmt/format.h>

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRemovalDirEnv = "TAVRIN_ROOT_REMOVAL_DIR";
// Set: the removal counts as one of many rows and sets the indexes aside.
constexpr const char* kRemovalAsideEnv = "TAVRIN_ROOT_REMOVAL_ASIDE";
constexpr int kFolderRows = 400;
constexpr int kOtherRows = 30;
constexpr int64_t kBatchRows = 40;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomKills = 6;
#else
constexpr int kRandomKills = 20;
#endif

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(e.path().string());
    return out;
}

int64_t value(index::Connection& c, const std::string& sql) {
    return c.query_int64(sql)->value_or(-1);
}

class RootRemovalKills : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path home = dir / "home";
    fs::path pristine = dir / "pristine";
    std::string removed, kept;  // the folder removed and the one that stays
    int64_t removed_id = 0;
    std::string schema;  // every index and trigger, as the library has them

    // Two roots, a thumbnail file for every row, marks on every seventh row of
    // the folder to remove.
    void SetUp() override {
        removed = (dir / "lib/card").string();
        kept = (dir / "lib/main").string();
        fs::create_directories(removed);
        fs::create_directories(kept);
        fs::create_directories(home);
        {
            LibraryApp app(home);
            auto card = commands::roots_add(app.context(), removed);
            ASSERT_TRUE(card);
            removed_id = (*card)["id"].get<int64_t>();
            ASSERT_TRUE(commands::roots_add(app.context(), kept));
            const fs::path thumbs = home / "cache/thumbs";
            auto db = app.lock();
            auto rows = [&](const std::string& folder, int n, const char* marks) {
                ASSERT_TRUE(db->execute_batch(fmt::format(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
                    "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
                    "favorite, cull_state, place_override) SELECT '{0}/' || printf('%04d', i) || "
                    "'.jpg', printf('%04d', i) || '.jpg', i, 1, 0, 0, {2} FROM n",
                    folder, n, marks)));
            };
            rows(removed, kFolderRows, "i % 7 = 0, (i % 14 = 0) * 2, CASE WHEN i % 21 = 0 THEN 'Oslo' END");
            rows(kept, kOtherRows, "i % 2, 0, NULL");
            ASSERT_TRUE(db->execute_batch(
                "INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, generated_at) "
                "SELECT id, '256', '" + thumbs.string() + "/' || (id % 5) || '/' || id || '.jpg', "
                "1, 1, 1, 0 FROM assets"));
            auto st = db->prepare("SELECT cache_path FROM thumbs");
            while (*st->step()) write_file(st->text(0), "thumb");
            schema = schema_of(*db);
        }
        fs::copy(home, pristine, fs::copy_options::recursive);
    }

    // The library and its thumbnail files as SetUp made them, at their place.
    void restore_pristine() {
        fs::remove_all(home);
        fs::copy(pristine, home, fs::copy_options::recursive);
    }

    std::vector<std::pair<std::string, std::string>> child_env(const std::string& kill_at = "",
                                                                bool aside = false) {
        std::vector<std::pair<std::string, std::string>> env = {{kRemovalDirEnv, dir.path().string()}};
        if (!kill_at.empty()) env.emplace_back("TAVRIN_TEST_KILL_AT", kill_at);
        if (aside) env.emplace_back(kRemovalAsideEnv, "1");
        return env;
    }

    static std::string schema_of(index::Connection& c) {
        std::string out;
        auto st = c.prepare("SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', "
                            "'trigger') ORDER BY type, name");
        while (*st->step()) out += st->text(1) + ": " + st->opt_text(2).value_or("") + "\n";
        return out;
    }

    // What the next start leaves, once its upkeep has run.
    void check_after(const std::string& when) {
        SCOPED_TRACE(when);
        LibraryApp app(home);
        ASSERT_TRUE(scan::run_index_upkeep(*app.state()));
        auto db = app.lock();
        const std::string in_folder =
            "path >= '" + removed + "/' AND path < '" + removed + "0'";
        const bool began = value(*db, "SELECT COUNT(*) FROM roots WHERE id = " +
                                          std::to_string(removed_id)) == 0;
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM root_removals"), 0);
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM deferred_indexes"), 0);
        EXPECT_EQ(schema_of(*db), schema);
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM roots WHERE path = '" + kept + "'"), 1);
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM assets WHERE " + in_folder),
                  began ? 0 : kFolderRows);
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM assets"), kOtherRows + (began ? 0 : kFolderRows));
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM assets WHERE favorite = 1 AND NOT (" +
                                 in_folder + ")"),
                  kOtherRows / 2);
        // The folder's marks, each once, all with the one time of the removal.
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM detached_marks"), began ? kFolderRows / 7 : 0);
        if (began) {
            EXPECT_EQ(value(*db, "SELECT COUNT(DISTINCT detached_at) FROM detached_marks"), 1);
            EXPECT_EQ(value(*db, "SELECT SUM(cull_state = 2) + SUM(place_override = 'Oslo') FROM "
                                 "detached_marks"),
                      kFolderRows / 14 + kFolderRows / 21);
        }
        // Thumbnail rows and files agree, one to one.
        std::set<std::string> rows;
        auto st = db->prepare("SELECT cache_path FROM thumbs");
        while (*st->step()) rows.insert(st->text(0));
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(kOtherRows + (began ? 0 : kFolderRows)));
        EXPECT_EQ(files_under(home / "cache/thumbs"), rows);
        // The counters and the text indexes follow the rows.
        EXPECT_EQ(value(*db, "SELECT SUM(n) FROM library_counts"),
                  value(*db, "SELECT COUNT(*) FROM assets"));
        for (std::string table : {"assets_fts", "assets_place_fts"})
            EXPECT_TRUE(db->execute_batch("INSERT INTO " + table + "(" + table +
                                          ") VALUES('integrity-check')"))
                << table;
        EXPECT_EQ(value(*db, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH '\"card\"'"),
                  began ? 0 : kFolderRows);
    }
};

// Dates, places and positions on every row, so that Home and the groups read
// the indexes they name: trusted dates on today's date in three years and on
// other days, and some rows dated by their file time only.
void date_the_rows(const fs::path& home) {
    LibraryApp app(home);
    auto db = app.lock();
    const auto today = domain::local_time_of(now_unix_secs());
    ASSERT_TRUE(today);
    auto st = db->prepare(
        "UPDATE assets SET captured_at_local = ?2, date_source = ?3, place_city = ?4, "
        "gps_lat = ?5, gps_lon = ?5 WHERE id = ?1");
    ASSERT_TRUE(st);
    const int64_t rows = value(*db, "SELECT MAX(id) FROM assets");
    for (int64_t id = 1; id <= rows; ++id) {
        auto day = id % 4 == 0 ? index::day_range(2016 + 4 * static_cast<int32_t>(id % 3),
                                                  today->civil.month(), today->civil.day())
                               : index::day_range(2010 + static_cast<int32_t>(id % 9),
                                                  1 + static_cast<int32_t>(id % 12),
                                                  1 + static_cast<int32_t>(id % 28));
        ASSERT_TRUE(day);
        const char* place = id % 3 == 0 ? "Oslo" : id % 3 == 1 ? "Bergen" : nullptr;
        ASSERT_TRUE(st->reset());
        ASSERT_TRUE(st->bind_all(id, day->first + (id % 7) * 3600,
                                 id % 10 == 0 ? "file_modified" : "exif_original",
                                 place ? std::optional<std::string>(place) : std::nullopt,
                                 id % 2 == 0 ? std::optional<double>(59.9 + 0.001 * id)
                                             : std::nullopt));
        ASSERT_TRUE(st->run());
    }
}

// What the page's light commands answer now, each under its name; a refusal
// fails the test. A favourite is set and taken back on the way.
Json light_answers(commands::Dispatcher& d, int64_t plain_row) {
    const std::pair<const char*, Json> calls[] = {
        {"home_summary", Json::object()},
        {"home_places", Json::object()},
        {"roots_list", Json::object()},
        {"library_stats", Json::object()},
        {"time_tree", Json::object()},
        {"assets_groups", Json{{"kind", "day"}}},
        {"assets_groups", Json{{"kind", "place"}}},
        {"assets_browse",
         Json{{"request", {{"scope", {{"kind", "all"}}}, {"sort", "captured"}, {"direction", "desc"}}}}},
        {"assets_browse",
         Json{{"request", {{"scope", {{"kind", "all"}}}, {"sort", "name"}, {"direction", "asc"}}}}},
        {"assets_set_favorite", Json{{"assetIds", Json::array({plain_row})}, {"favorite", true}}},
        {"assets_set_favorite", Json{{"assetIds", Json::array({plain_row})}, {"favorite", false}}},
    };
    Json out = Json::array();
    for (const auto& [name, args] : calls) {
        const commands::Reply r = d.invoke(name, args);
        EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": "
                            << (r.error() ? r.error()->display() : r.rejection().value_or(""));
        Json answer = r.ok() ? r.value() : Json("refused");
        if (answer.is_object()) answer.erase("generatedAt");  // the time of the call
        out.push_back(Json{{"command", name}, {"answer", std::move(answer)}});
    }
    return out;
}

// With the indexes a removal of most of the library sets aside gone, the light
// commands answer, and answer as they do once the indexes are made again.
void expect_alike_while_aside(LibraryApp& app, commands::Dispatcher& d, int64_t plain_row) {
    EXPECT_EQ(app.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                        "('idx_assets_trusted_captured', 'idx_assets_day_groups', "
                        "'idx_assets_place_groups')"),
              0);
    const Json aside = light_answers(d, plain_row);
    for (bool more = true; more;) {
        auto db = app.lock();
        auto made = index::make_one_index_again(*db);
        ASSERT_TRUE(made) << made.error().display();
        more = *made;
    }
    EXPECT_EQ(app.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                        "('idx_assets_trusted_captured', 'idx_assets_day_groups', "
                        "'idx_assets_place_groups')"),
              3);
    const Json made = light_answers(d, plain_row);
    ASSERT_EQ(made.size(), aside.size());
    for (std::size_t k = 0; k < made.size(); ++k) EXPECT_EQ(aside[k], made[k]) << k;
}

}  // namespace

// The child: the removal of the folder, to its end, in batches of kBatchRows.
TEST(RootRemovalKillChild, Remove) {
    const char* dir_env = std::getenv(kRemovalDirEnv);
    if (!dir_env) GTEST_SKIP() << "runs only as the child of the kill tests";
    const fs::path dir = dir_env;
    scan::set_removal_hooks_for_tests(
        {kBatchRows, std::getenv(kRemovalAsideEnv) ? int64_t{100} : int64_t{0}, nullptr});
    LibraryApp app(dir / "home");
    write_file(dir / "started", "1");
    auto roots = commands::roots_list(app.context());
    int64_t id = 0;
    for (const auto& r : *roots)
        if (r["path"] == (dir / "lib/card").string()) id = r["id"].get<int64_t>();
    std::_Exit(commands::roots_remove(app.context(), id) ? 0 : 3);
}

// The child of a start: its upkeep, which finishes the removal left under way.
TEST(RootRemovalKillChild, Start) {
    const char* dir_env = std::getenv(kRemovalDirEnv);
    if (!dir_env) GTEST_SKIP() << "runs only as the child of the kill tests";
    scan::set_removal_hooks_for_tests({kBatchRows, 0, nullptr});
    LibraryApp app(fs::path(dir_env) / "home");
    std::_Exit(scan::run_index_upkeep(*app.state()) ? 0 : 3);
}

// The kill hook at the removal's steps: once it is recorded, after the first
// batch, in the middle and after the last, with the indexes kept and set aside;
// then the next start's own finishing killed in turn, and its making the
// indexes again.
TEST_F(RootRemovalKills, AtItsSteps) {
    const int last = kFolderRows / kBatchRows;
    for (bool aside : {false, true})
        for (const std::string point :
             {std::string("roots:removal-begun:1"), std::string("roots:removal-batch:1"),
              fmt::format("roots:removal-batch:{}", last / 2),
              fmt::format("roots:removal-batch:{}", last)}) {
            const std::string when = point + (aside ? ", indexes set aside" : "");
            restore_pristine();
            const int status = run_own_test("RootRemovalKillChild.Remove", child_env(point, aside));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when << " " << status;
            check_after(when);
            if (HasFailure()) return;
        }
    for (const char* point : {"roots:removal-batch:3", "upkeep:index-made:2"}) {
        restore_pristine();
        int status =
            run_own_test("RootRemovalKillChild.Remove", child_env("roots:removal-batch:2", true));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        status = run_own_test("RootRemovalKillChild.Start", child_env(point));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
        check_after(std::string("the next start killed in turn at ") + point);
        if (HasFailure()) return;
    }
}

// Killed from outside at random moments of its work.
TEST_F(RootRemovalKills, AtRandomMoments) {
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rng(seed);
    std::cout << "[ seed  ] " << seed << "\n";
    bool aside = false;  // every other run sets the indexes aside
    auto run_child = [&](std::optional<std::chrono::microseconds> delay,
                         std::chrono::microseconds* ran = nullptr) {
        restore_pristine();
        return run_own_test_killed_after("RootRemovalKillChild.Remove", child_env("", aside), dir / "started", delay, ran);
    };
    std::chrono::microseconds work{0};
    const int timed = run_child(std::nullopt, &work);
    ASSERT_TRUE(WIFEXITED(timed) && WEXITSTATUS(timed) == 0) << timed;
    check_after("uninterrupted");
    std::uniform_int_distribution<int64_t> delay(0, work.count());
    int killed = 0;
    for (int k = 0; k < kRandomKills && !HasFailure(); ++k) {
        aside = k % 2 == 1;
        const auto after = std::chrono::microseconds(delay(rng));
        const int status = run_child(after);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        check_after(fmt::format("killed after {} µs", after.count()));
    }
    std::cout << "[ kills ] " << killed << " of " << kRandomKills << " at random moments\n";
}

// A start finishing a removal a kill cut short: a folder added and removed
// meanwhile gets an id no folder had, its removal answers null, and both
// folders are gone; the start's own finishing ends only its removal.
TEST_F(RootRemovalKills, AFolderAddedAndRemovedWhileTheStartFinishesOne) {
    int status = run_own_test("RootRemovalKillChild.Remove", child_env("roots:removal-batch:1"));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const fs::path later = dir / "lib/later";
    fs::create_directories(later);
    {
        LibraryApp app(home);
        const int64_t highest = app.count("SELECT MAX(id) FROM roots");
        ASSERT_GT(highest, removed_id);
        std::atomic<bool> once{false};
        int64_t added = 0;
        Json removed_meanwhile = "not removed";
        scan::set_removal_hooks_for_tests({kBatchRows, 0, [&](int64_t) {
            if (once.exchange(true)) return;
            auto root = commands::roots_add(app.context(), later.string());
            ASSERT_TRUE(root) << root.error().display();
            added = (*root)["id"].get<int64_t>();
            {
                auto db = app.lock();
                ASSERT_TRUE(db->execute_batch(
                    "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
                    "favorite) VALUES ('" + later.string() + "/x.jpg', 'x.jpg', 1, 1, 0, 0, 1)"));
            }
            auto r = commands::roots_remove(app.context(), added);
            ASSERT_TRUE(r) << r.error().display();
            removed_meanwhile = *r;
        }});
        const auto finished = scan::run_index_upkeep(*app.state());
        ASSERT_TRUE(scan::wait_for_index_upkeep(std::chrono::seconds(60)));
        scan::set_removal_hooks_for_tests({});
        ASSERT_TRUE(finished) << finished.error().display();
        EXPECT_EQ(removed_meanwhile, nullptr);
        EXPECT_GT(added, highest);
        EXPECT_EQ(app.count("SELECT COUNT(*) FROM roots WHERE id = " + std::to_string(added)), 0);
        EXPECT_EQ(app.count("SELECT COUNT(*) FROM assets WHERE path >= '" + later.string() +
                            "/' AND path < '" + later.string() + "0'"),
                  0);
        // Its mark is archived: it comes back if the folder is added and scanned again.
        EXPECT_EQ(app.count("SELECT favorite FROM detached_marks WHERE path = '" + later.string() +
                            "/x.jpg'"),
                  1);
        ASSERT_TRUE(app.lock()->execute_batch("DELETE FROM detached_marks WHERE path LIKE '" +
                                              later.string() + "/%'"));
    }
    check_after("a folder added and removed while the start finished the removal");
}

// Home and the light commands answer while a removal of most of the library has
// its indexes set aside, and answer as they do with the indexes there: during
// the removal (after each had read with the indexes there), during a start's
// finishing of a removal a kill cut short before its first batch, and at once
// after a restart from a kill at its first batch.
TEST_F(RootRemovalKills, LightCommandsAnswerAlikeWhileIndexesAreSetAside) {
    const int64_t plain_row = [&] {
        LibraryApp app(home);
        return app.count("SELECT id FROM assets WHERE path = '" + kept + "/0002.jpg'");
    }();
    ASSERT_GT(plain_row, 0);
    auto with_app = [&](const std::function<void(LibraryApp&, commands::Dispatcher&)>& body) {
        LibraryApp app(home);
        BlockingPool pool{2, "blocking"};
        commands::Dispatcher d(app, app.jobs, pool, nullptr);
        light_answers(d, plain_row);  // every reader has read with the indexes there
        std::atomic<bool> once{false};
        scan::set_removal_hooks_for_tests({kBatchRows, 100, [&](int64_t) {
            if (!once.exchange(true)) expect_alike_while_aside(app, d, plain_row);
        }});
        body(app, d);
        ASSERT_TRUE(scan::wait_for_index_upkeep(std::chrono::seconds(60)));
        scan::set_removal_hooks_for_tests({});
        EXPECT_TRUE(once);
    };

    date_the_rows(home);
    with_app([&](LibraryApp& app, commands::Dispatcher&) {
        auto r = commands::roots_remove(app.context(), removed_id);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, nullptr);
    });
    check_after("during the removal");
    if (HasFailure()) return;

    restore_pristine();
    date_the_rows(home);
    int status = run_own_test("RootRemovalKillChild.Remove", child_env("roots:removal-begun:1"));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    with_app([&](LibraryApp& app, commands::Dispatcher&) {
        ASSERT_TRUE(scan::run_index_upkeep(*app.state()));
    });
    check_after("during the start's finishing");
    if (HasFailure()) return;

    restore_pristine();
    date_the_rows(home);
    status = run_own_test("RootRemovalKillChild.Remove", child_env("roots:removal-batch:1", true));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    {
        LibraryApp app(home);
        BlockingPool pool{2, "blocking"};
        commands::Dispatcher d(app, app.jobs, pool, nullptr);
        expect_alike_while_aside(app, d, plain_row);
    }
    check_after("after a restart from a kill at the first batch");
}
