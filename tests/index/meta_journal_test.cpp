// Undoing date corrections in the index.

#include "index/meta_journal.hpp"

#include <gtest/gtest.h>

#include "index/migrations.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

// A correction journalled while a file's time dated nothing holds no date to go
// back to: its undo dates the photo or video by its file time, as a scan would,
// instead of leaving it without one. A journalled date, a source the user had
// set, and a file that could not be read come back as they were.
TEST(MetaJournal, AnUndoToNoDateGivesTheFileTime) {
    testkit::ScopedTz tz("Asia/Shanghai");
    testkit::TempDir dir;
    auto opened = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(opened) << opened.error().display();
    Connection& c = *opened;
    // Every asset was corrected to 2024-05-01 by hand; the journal holds what each
    // had before. 1893499200 is 2030-01-01 12:00 UTC, 20:00 in Shanghai.
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at, kind, status, "
        "error_code, captured_at_local, date_source, date_source_custom) VALUES "
        "(1, '/p/a.jpg', 'a.jpg', 1, 1893499200, 0, 0, 'image', 'ok', NULL, 1714521600, "
        "'file_modified', 'user_override'),"
        "(2, '/p/b.mp4', 'b.mp4', 1, 1893499200, 0, 0, 'video', 'ok', NULL, 1714521600, "
        "'file_modified', 'user_override'),"
        "(3, '/p/c.jpg', 'c.jpg', 1, 1893499200, 0, 0, 'image', 'ok', NULL, 1714521600, "
        "'file_modified', 'user_override'),"
        "(4, '/p/d.jpg', 'd.jpg', 1, 1893499200, 0, 0, 'image', 'ok', NULL, 1714521600, "
        "'file_modified', 'user_override'),"
        "(5, '/p/e.jpg', 'e.jpg', 1, 1893499200, 0, 0, 'image', 'error', 'unreadable', "
        "1714521600, 'file_modified', 'user_override');"
        "INSERT INTO meta_journal(batch_id, created_at, field, asset_id, old_value, new_value, "
        "old_source, new_source, old_date_source) VALUES "
        "('b', 0, 'date', 1, NULL, '1714521600', NULL, 'user_override', 'file_modified'),"
        "('b', 0, 'date', 2, NULL, '1714521600', NULL, 'user_override', 'file_modified'),"
        "('b', 0, 'date', 3, '1600000000', '1714521600', NULL, 'user_override', 'file_modified'),"
        "('b', 0, 'date', 4, NULL, '1714521600', 'user_override', 'user_override', "
        "'file_modified'),"
        "('b', 0, 'date', 5, NULL, '1714521600', NULL, 'user_override', 'file_modified');"));
    auto undone = revert_meta_journal_rows(c, "b", 100);
    ASSERT_TRUE(undone) << undone.error().display();
    EXPECT_EQ(*undone, 5u);
    std::vector<std::string> got;
    auto st = c.prepare(
        "SELECT quote(captured_at_local) || ' ' || quote(tz_offset_min) || ' ' || "
        "quote(captured_at_utc) || ' ' || quote(tz_source) || ' ' || quote(sort_key) || ' ' || "
        "quote(date_source_custom) FROM assets ORDER BY id");
    while (*st->step()) got.push_back(st->text(0));
    const std::vector<std::string> want = {
        "1893528000 480 1893499200 NULL 1893499200 NULL",
        "1893528000 480 1893499200 'system' 1893499200 NULL",
        "1600000000 NULL NULL NULL 1600000000 NULL",
        "NULL NULL NULL NULL NULL 'user_override'",
        "NULL NULL NULL NULL NULL NULL",
    };
    EXPECT_EQ(got, want);
}
