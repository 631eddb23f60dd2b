/*
 * Builds whole reports from a temporary library and checks both the parsed JSON and the raw text.
 * A test registers roots, rows or log files through a ReportLibrary, whose build() calls
 * build_report, keeps the text in last_text and returns it parsed. The raw text serves the checks
 * on size and on leftover paths and tokens. Locks taken for direct SQL end with their scope,
 * before the report is built.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "index/migrations.hpp"
#include "report/redact.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::report;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ReportScopedEnv {
  public:
    ReportScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied before setenv, which may invalidate the pointer getenv gave. old_ stays unset
        // only when the variable was, so one set to an empty text comes back as such.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ReportScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Member order matters: data needs dir to be made first, and on destruction state goes before the
// variable is restored and before dir goes.
struct ReportLibrary {
    testkit::TempDir dir;
    ReportScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    std::unique_ptr<AppState> state;

    ReportLibrary() {
        auto conn = index::open_library_db(dir / "library.sqlite");
        EXPECT_TRUE(conn);
        state =
            std::make_unique<AppState>(std::move(*conn), dir / "library.sqlite", dir / "thumbs");
    }
    // Inserts the row directly, so a root may name a folder that was never created. A failed
    // ASSERT leaves only this helper; the calling test runs on.
    void add_root(const std::string& path) {
        auto db = lock_db(*state);
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->execute("INSERT INTO roots (path, added_at) VALUES (?1, 0)", path));
    }
    Json build(const ReportSources& sources = {}) {
        auto built = build_report(
            *state, new_report_id(),
            [](const index::Settings&) -> Result<SortedJson> { return SortedJson::object(); },
            sources);
        EXPECT_TRUE(built) << (built ? "" : built.error().display());
        last_text = built ? built->json : "{}";
        return Json::parse(last_text);
    }
    std::string last_text;
};

}  // namespace

TEST(ReportBuild, ThemeModelsFollowTheInstalledModelFiles) {
    ReportLibrary lib;
    fs::path models = lib.dir / "models";
    fs::create_directories(models);
    testkit::write_file(models / "tokenizer.json", "{}");
    ReportScopedEnv env("PHOTO_ORGANIZER_THEME_MODEL_DIR", models.string());
    EXPECT_EQ(lib.build()["features"]["themeModels"], false);
    // One-letter files suffice, so the flag goes by which files are there and not by loading them.
    // The same library gives both answers, so each build looks again.
    testkit::write_file(models / "vision_model.onnx", "x");
    testkit::write_file(models / "text_model_quantized.onnx", "x");
    EXPECT_EQ(lib.build()["features"]["themeModels"], true);
}

// Roots are numbered in path order; a root whose folder is gone counts offline.
TEST(ReportBuild, CountsOfflineRootsAndNumbersRootsByPath) {
    ReportLibrary lib;
    fs::create_directories(lib.dir / "b-here");
    lib.add_root((lib.dir / "b-here").string());
    // Added second yet first in path order: a-gone becomes root 1 and b-here root 2, where
    // numbering by insertion would give the reverse. Its folder is never made, hence the one
    // offline root.
    lib.add_root((lib.dir / "a-gone").string());
    fs::path logs = lib.dir / "logs";
    testkit::write_file(logs / "tavrin.log", "open " + (lib.dir / "b-here").string() + "/x.jpg " +
                                                 (lib.dir / "a-gone").string() + "/y.jpg\n");
    ReportSources sources;
    sources.log_dir = logs;
    Json report = lib.build(sources);
    EXPECT_EQ(report["issues"]["offlineRoots"], 1);
    // Below the roots, each name is a placeholder of its own.
    EXPECT_TRUE(std::regex_match(report["logs"][0]["content"].get<std::string>(),
                                 std::regex("open <root:2>/<name:([0-9]+)>\\.jpg <root:1>/<name:(?!\\1>)[0-9]+>\\.jpg\n")))
        << report["logs"][0]["content"];
}

// The issues are counted over every asset row, the trashed photo of a folder
// that was taken away included, and a doubtful date before 1970 is doubtful.
TEST(ReportBuild, IssuesCountEveryRowTrashedAndOfflineOnesIncluded) {
    ReportLibrary lib;
    const std::string here = (lib.dir / "here").string(), gone = (lib.dir / "gone").string();
    fs::create_directories(here);
    lib.add_root(here);
    lib.add_root(gone);
    {
        auto db = lock_db(*lib.state);
        ASSERT_TRUE(db);
        // Six photos, none with a place; four of them undated (a date only from
        // the file), one of those before 1970, one in the Trash.
        const std::string kRow = "INSERT INTO assets (path, filename, size, mtime, created_at, "
                                 "updated_at, status, captured_at_local, date_source) VALUES ";
        ASSERT_TRUE((*db)->execute_batch(
            kRow + "('" + here + "/1.jpg', '1.jpg', 1, 0, 0, 0, 'ok', 1600000000, 'exif_original'), "
                   "('" + here + "/2.jpg', '2.jpg', 1, 0, 0, 0, 'ok', 1600000000, 'exif_original'), "
                   "('" + here + "/3.jpg', '3.jpg', 1, 0, 0, 0, 'ok', 1600000000, 'file_modified'), "
                   "('" + here + "/4.jpg', '4.jpg', 1, 0, 0, 0, 'ok', 1500000000, 'file_name'), "
                   "('" + here + "/5.jpg', '5.jpg', 1, 0, 0, 0, 'ok', -86400, 'file_modified'), "
                   "('" + gone + "/6.jpg', '6.jpg', 1, 0, 0, 0, 'missing', 1600000000, "
                   "'file_modified')"));
    }
    Json issues = lib.build()["issues"];
    // Rows 3 to 6 have file_modified or file_name as their source; rows 1 and 2 carry
    // exif_original, which leaves 6 - 2 = 4.
    EXPECT_EQ(issues["missingDate"], 4);
    // Row 5 lies one day before 1970 (-86400 seconds); a test for a positive time would skip it
    // and give 3.
    EXPECT_EQ(issues["lowConfidenceDate"], 4);
    EXPECT_EQ(issues["missingPlace"], 6);
    EXPECT_EQ(issues["gpsWithoutPlace"], 0);
    EXPECT_EQ(issues["errors"], 0);
    EXPECT_EQ(issues["missing"], 1);
    EXPECT_EQ(issues["offlineRoots"], 1);
}

// Logs over the budget: the oldest go whole, and the text redacted in pieces
// is what a redaction of the whole text would give.
TEST(ReportBuild, LogsOverTheBudgetDropTheOldestAndStayRedacted) {
    ReportLibrary lib;
    const std::string root = (lib.dir / "Photos").string();
    lib.add_root(root);
    fs::path logs = lib.dir / "logs";
    std::string line = "scanned " + root + "/a.jpg gps_lat=31.2304, \"lon\": 121.47 /home/o/x " +
                       "/media/d/y token=abc123 " + std::string(400, 'x') + "\n";
    // Whole lines are added until the body reaches 2 MiB, so the four files hold at least 8 MiB
    // together.
    std::string body;
    while (body.size() < (2u << 20)) body += line;
    for (int i = 0; i < 4; ++i) {
        fs::path f = logs / ("tavrin." + std::to_string(i) + ".log");
        testkit::write_file(f, body);
        // Times one second apart make file 3 the newest and file 0 the oldest, whatever the speed
        // of the writes.
        struct timespec times[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    }
    ReportSources sources;
    sources.log_dir = logs;
    sources.home = "/home/bench";
    Json report = lib.build(sources);
    EXPECT_LE(lib.last_text.size(), kReportLimitBytes);
    EXPECT_EQ(report["truncated"], true);
    const std::size_t kept = report["logs"].size();
    ASSERT_GE(kept, 1u);
    ASSERT_LT(kept, 4u);
    for (std::size_t i = 0; i < kept; ++i)
        EXPECT_EQ(report["logs"][i]["name"], "tavrin." + std::to_string(3 - i) + ".log");
    // Dropped files count with their size on disk, before redaction: with three kept this is one
    // body, with one kept it is three.
    EXPECT_EQ(report["droppedBytes"], (4 - kept) * body.size());
    EXPECT_EQ(lib.last_text.find(root), std::string::npos);
    EXPECT_EQ(lib.last_text.find("31.2304"), std::string::npos);
    EXPECT_EQ(lib.last_text.find("abc123"), std::string::npos);
    // A path or value missed where two pieces met would be changed by this second pass.
    // EXPECT_TRUE on the comparison keeps a failure from printing both huge texts.
    auto ctx = build_redaction_context({root}, sources.home);
    EXPECT_TRUE(redact_report_text(lib.last_text, ctx) == lib.last_text);
}
