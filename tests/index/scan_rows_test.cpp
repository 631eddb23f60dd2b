// The rows a scan knows of its root, read in parts of the table (each part on a
// connection of its own) and looked up by path.

#include "index/scan_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

// One line per row of the root, by path: every fact the scan compares.
std::string facts(const KnownRows& rows) {
    std::vector<std::string> lines;
    for (const auto& r : rows.rows())
        lines.push_back(std::string(r.path()) + " id=" + std::to_string(r.id) +
                        " size=" + std::to_string(r.size) + " mtime=" + std::to_string(r.mtime) +
                        " status=" + std::string(domain::to_str(r.status)) +
                        " kind=" + std::string(domain::to_str(r.kind)) +
                        " dims=" + std::to_string(r.has_dimensions) +
                        " motion=" + std::string(r.live_motion_path().value_or("NULL")) +
                        " probe=" + std::to_string(r.probe_version) + "/" +
                        std::to_string(r.video_probe_version));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// Parts cut at any ids give together the rows of one read, each once: the
// root's rows and no row of a root whose path only begins alike; every path
// finds its own row, others none.
TEST(KnownRows, PartsOfTheTableGiveTheRootsRowsOnceAndFindEachByPath) {
    testkit::TempDir dir;
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, status, "
        "kind, "
        "width, height, live_motion_path, probe_version, video_probe_version) VALUES "
        "(3, '/lib/a.jpg', 'a.jpg', 10, 100, 0, 0, 'ok', 'image', 4, 3, NULL, 5, 0), "
        "(4, '/lib2/b.jpg', 'b.jpg', 11, 101, 0, 0, 'ok', 'image', 4, 3, NULL, 5, 0), "
        "(7, '/lib/d/c.HEIC', 'c.HEIC', 12, 102, 0, 0, 'ok', 'live_pair', 4, NULL, "
        "'/lib/d/c.MOV', 5, 0), "
        "(8, '/lib/d/e.mp4', 'e.mp4', 13, 103, 0, 0, 'missing', 'video', NULL, NULL, NULL, 0, 2), "
        "(20, '/lib/z/\xe5\x9b\xbe.png', 'x.png', 14, 104, 0, 0, 'error', 'image', 1, 1, NULL, 1, "
        "0), "
        "(21, '/lib', 'lib', 15, 105, 0, 0, 'ok', 'image', 1, 1, NULL, 1, 0), "
        "(22, '/lib.jpg', 'lib.jpg', 16, 106, 0, 0, 'ok', 'image', 1, 1, NULL, 1, 0)"));
    auto whole = load_known_rows(*c, "/lib");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 4u);
    const std::string expected = facts(*whole);
    EXPECT_EQ(expected,
              "/lib/a.jpg id=3 size=10 mtime=100 status=ok kind=image dims=1 motion=NULL "
              "probe=5/0\n"
              "/lib/d/c.HEIC id=7 size=12 mtime=102 status=ok kind=live_pair dims=0 "
              "motion=/lib/d/c.MOV probe=5/0\n"
              "/lib/d/e.mp4 id=8 size=13 mtime=103 status=missing kind=video dims=0 motion=NULL "
              "probe=0/2\n"
              "/lib/z/\xe5\x9b\xbe.png id=20 size=14 mtime=104 status=error kind=image dims=1 "
              "motion=NULL probe=1/0\n");
    for (const std::vector<int64_t>& cuts :
         {std::vector<int64_t>{0, 4, 8, 21, 100}, {0, 3, 7, 20, 23}, {0, 1, 2, 1000}}) {
        std::vector<KnownRows::Part> parts;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            auto part = load_known_rows_part(*c, "/lib", cuts[k], cuts[k + 1]);
            ASSERT_TRUE(part);
            parts.push_back(std::move(*part));
        }
        auto rows = KnownRows::from_parts(std::move(parts));
        EXPECT_EQ(facts(rows), expected) << cuts[1];
        for (const auto& r : whole->rows()) {
            const KnownRow* found = rows.find(r.path());
            ASSERT_NE(found, nullptr) << r.path();
            EXPECT_EQ(found->id, r.id);
        }
        for (const char* other : {"/lib2/b.jpg", "/lib", "/lib/", "/lib/a.jp", "/lib/a.jpgx", ""})
            EXPECT_EQ(rows.find(other), nullptr) << other;
    }
    EXPECT_EQ(*highest_asset_id(*c), 22);
    EXPECT_TRUE(load_known_rows(*c, "/nowhere")->empty());
    EXPECT_EQ(KnownRows{}.find("/lib/a.jpg"), nullptr);
}
