// Date and place corrections: the index, the journal, the files and the undo.

#include <gtest/gtest.h>

#include "commands/metadata.hpp"
#include "lib/time.hpp"
#include "media/date_writeback.hpp"
#include "media/date_exif.hpp"
#include "media/edit_writeback.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kUndoLaterDate = 1562265005;  // 2019:07:04 18:30:05

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// environment. That is why the tests can expect exact totals such as journal_rows() == 2 without
// naming a batch.
class Metadata : public ::testing::Test {
  protected:
    ThumbEnv env;
    AppState& state() { return *env.state(); }
    // A photo dated by its DateTimeOriginal (so a re-probe after an undo finds the
    // same date again).
    int64_t photo(const std::string& name) {
        // The extension picks the container: a name ending in .png becomes a PNG that carries the
        // TIFF block, any other name a JPEG with the same block as its EXIF.
        fs::path p = env.dir() / name;
        std::string tiff = TiffBuilder().ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00").build();
        write_file(p, name.ends_with(".png") ? encode_png(16, 16, tiff)
                                             : with_exif(encode_jpeg(16, 16), tiff));
        int64_t id = env.add_asset({.path = p.string()});
        // The index row is filled from the file just written, so a snapshot taken by a test
        // describes a row that a later re-probe can reproduce. EXPECT is used because ASSERT
        // cannot return from a function that gives a value.
        EXPECT_TRUE(media::reindex_after_write(state(), id, p));
        return id;
    }
    // Joins seven columns in a fixed order into one string, so a single comparison covers them
    // all. The coalesce calls matter: in SQL a NULL operand would turn the whole concatenation
    // into NULL. A photo at midnight with a two-hour offset reads
    // "1609459200|1609452000|1609452000|null|file_name|exif_original|null".
    std::string row(int64_t id) {
        return env.query_text(
            "SELECT coalesce(captured_at_local, 'null') || '|' || coalesce(captured_at_utc, 'null') || '|' "
            "|| coalesce(sort_key, 'null') || '|' || coalesce(sort_offset_min, 'null') || '|' || "
            "coalesce(date_source_custom, 'null') || '|' || date_source || '|' || "
            "coalesce(place_override, 'null') FROM assets WHERE id = " + std::to_string(id));
    }
    // Counts undone rows too; tests that want the open ones add "undone_at IS NULL" themselves.
    int64_t journal_rows() { return env.query_int("SELECT count(*) FROM meta_journal"); }
    // Finds the file through the path in the index and gives its date tags as the JSON of
    // saved_date_tags_json, where the text stands as hex of its bytes. Tests therefore search for
    // hex digits. Tags that cannot be read give "unreadable" instead of ending the test.
    std::string file_date(int64_t id) {
        auto tags = media::read_date_tags(
            read_file(env.query_text("SELECT path FROM assets WHERE id = " + std::to_string(id))));
        return tags ? media::saved_date_tags_json(*tags) : "unreadable";
    }
};

}  // namespace

TEST_F(Metadata, DatesAreSetJournalledWrittenAndUndone) {
    env.exec("UPDATE sort_state SET offset_min = 480");
    int64_t a = photo("a.jpg"), b = photo("b.png");
    // Only a gets an offset of its own, so the two photos cover both ways to work out a sort key.
    // The row snapshots are taken after this update, since they are what the undo must give back.
    env.exec("UPDATE assets SET tz_offset_min = 120 WHERE id = " + std::to_string(a));
    std::string row_a = row(a), row_b = row(b), file_a = file_date(a), file_b = file_date(b);
    const fs::path path_a = env.dir() / "a.jpg", path_b = env.dir() / "b.png";
    const std::string bytes_a = read_file(path_a), bytes_b = read_file(path_b);
    const auto mtime_a = fs::last_write_time(path_a);
    // One asset twice: the later change wins and is journalled once.
    // Midnight and a spring-forward hour are plain wall-clock seconds here.
    constexpr int64_t kMidnight = 1609459200;   // 2021-01-01 00:00:00, one hour after 23:00
    constexpr int64_t kDstHour = 1615689000;    // 2021-03-14 02:30:00, which US clocks skip
    // Three changes name two assets. For a, the first entry (date 1, user_override) must leave no
    // trace: both the date and the source asserted below come from the last entry.
    auto r = apply_capture_dates(
        state(), env.jobs.batch,
        {{a, 1, "user_override"}, {b, kDstHour, "user_override"}, {a, kMidnight, "file_name"}});
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_TRUE(r->batch_id.starts_with("meta-"));
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->written, 2u);
    EXPECT_TRUE(r->failures.empty());
    // The comparison is on the dumped text, so it fixes the order of the keys as well as their
    // values.
    EXPECT_EQ(to_json(*r).dump(), "{\"batchId\":\"" + r->batch_id +
                                      "\",\"count\":2,\"written\":2,\"skipped\":0,\"failures\":[]}");
    EXPECT_EQ(journal_rows(), 2);
    EXPECT_EQ(env.query_text("SELECT new_value FROM meta_journal WHERE asset_id = " + std::to_string(a)),
              std::to_string(kMidnight));
    // Offset known: UTC and sort key from it; unknown: the sort offset of the library.
    EXPECT_EQ(row(a), std::to_string(kMidnight) + "|" + std::to_string(kMidnight - 7200) + "|" +
                          std::to_string(kMidnight - 7200) + "|null|file_name|exif_original|null");
    // With no offset of its own, b keeps a null UTC. Its sort key uses the library's 480 minutes:
    // 1615689000 - 480 * 60 = 1615660200, and the 480 is recorded beside it. For a, the 120
    // minutes give 1609459200 - 7200 in both columns and no sort offset.
    EXPECT_EQ(row(b), std::to_string(kDstHour) + "|null|" + std::to_string(kDstHour - 28800) +
                          "|480|user_override|exif_original|null");
    EXPECT_NE(file_date(a).find("323032313a30313a30312030303a30303a3030"), std::string::npos);
    EXPECT_NE(file_date(b).find("323032313a30333a31342030323a33303a3030"), std::string::npos);

    auto u = undo_metadata_batch(state(), env.jobs.batch, r->batch_id);
    ASSERT_TRUE(u) << u.error().debug();
    EXPECT_EQ(u->count, 2u);
    EXPECT_EQ(u->written, 2u);
    EXPECT_EQ(row(a), row_a);
    EXPECT_EQ(row(b), row_b);
    // The files are given back byte for byte, with their own times.
    EXPECT_EQ(file_date(a), file_a);
    EXPECT_EQ(file_date(b), file_b);
    EXPECT_EQ(read_file(path_a), bytes_a);
    EXPECT_EQ(read_file(path_b), bytes_b);
    EXPECT_EQ(fs::last_write_time(path_a), mtime_a);
    // group_concat runs over the whole table, so the bare word also proves there is just one
    // batch; two would read "undone,undone".
    EXPECT_EQ(env.query_text("SELECT group_concat(state) FROM meta_batches"), "undone");
    // Undoing twice is no error: the second call finds nothing left and reports 0, the same answer
    // as for a batch id that does not exist.
    auto again = undo_metadata_batch(state(), env.jobs.batch, r->batch_id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->count, 0u);
    EXPECT_EQ(undo_metadata_batch(state(), env.jobs.batch, "meta-0-0")->count, 0u);
}

TEST_F(Metadata, DateRefusalsChangeNothing) {
    int64_t a = photo("a.jpg");
    std::string before = row(a), file = file_date(a);
    struct Case {
        std::vector<DateChange> changes;
        std::string display;
    };
    std::vector<DateChange> too_many;
    // None of these ids exists, yet the expected error is the one about the limit, so the size is
    // judged before the assets are looked up. The ids differ because the limit counts distinct
    // assets, as the 6000 entries for one photo below show.
    for (int64_t i = 0; i < 5001; ++i) too_many.push_back({1000 + i, 0, "user_override"});
    // The two dates lie one second outside each end of the range. The last case pairs a valid
    // change with a missing asset: the whole request is refused, and the valid half must not be
    // written either.
    const Case cases[] = {
        {{}, "参数无效：没有要修改的照片"},
        {too_many, "参数无效：一次最多修改 5000 个日期"},
        {{{a, -2208988801, "user_override"}},
         "参数无效：拍摄日期必须在 1900-01-01 00:00:00 到 2999-12-31 23:59:59 之间"},
        {{{a, 32503680000, "user_override"}},
         "参数无效：拍摄日期必须在 1900-01-01 00:00:00 到 2999-12-31 23:59:59 之间"},
        {{{a, 0, "user_override"}, {424242, 0, "user_override"}}, "找不到：照片不存在"},
    };
    for (const auto& c : cases) {
        auto r = apply_capture_dates(state(), env.jobs.batch, c.changes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.display);
        EXPECT_EQ(row(a), before);
        EXPECT_EQ(file_date(a), file);
        EXPECT_EQ(journal_rows(), 0);
    }
    // The ends of the range pass; a long request naming few assets passes.
    std::vector<DateChange> many;
    // Odd rounds carry the upper end and even ones the lower. The last round is i = 5999, so the
    // upper end wins, which is why the file is searched for the year 2999.
    for (int i = 0; i < 6000; ++i) many.push_back({a, i % 2 ? 32503679999 : -2208988800, "user_override"});
    auto ok = apply_capture_dates(state(), env.jobs.batch, many);
    ASSERT_TRUE(ok) << ok.error().debug();
    EXPECT_EQ(ok->count, 1u);
    EXPECT_EQ(ok->written, 1u);
    EXPECT_NE(file_date(a).find("323939393a31323a3331"), std::string::npos);  // 2999:12:31

    // Raising the flag by hand stands for a running scan. The batch undone below was applied and
    // is still open, so it is the flag that makes its undo fail.
    env.jobs.scan.flags.running->store(true);
    auto during_scan = apply_capture_dates(state(), env.jobs.batch, {{a, 0, "user_override"}});
    ASSERT_FALSE(during_scan);
    EXPECT_EQ(during_scan.error().display(), "参数无效：扫描进行中，等它结束再改原文件");
    EXPECT_FALSE(undo_metadata_batch(state(), env.jobs.batch, ok->batch_id));
    // Places touch no file and pass no gate.
    EXPECT_TRUE(apply_place_overrides(state(), {a}, "Oslo"));
    env.jobs.scan.flags.running->store(false);
}

TEST_F(Metadata, PlacesAreTrimmedJournalledOnceAndUndone) {
    int64_t a = photo("a.jpg"), b = photo("b.jpg");
    env.exec("UPDATE assets SET place_override = 'Old' WHERE id = " + std::to_string(a));
    // The name is wrapped in ASCII spaces and an ideographic space (U+3000); both kinds must be
    // trimmed.
    auto r = apply_place_overrides(state(), {a, b, a}, "  巴黎\u3000");
    ASSERT_TRUE(r) << r.error().debug();
    // For places the count follows the entries of the request, so the repeated a makes 3, while
    // the journal holds one row per asset. The undo further down counts journal rows and reports
    // 2.
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(journal_rows(), 2);
    EXPECT_EQ(env.query_text("SELECT place_override FROM assets WHERE id = " + std::to_string(a)), "巴黎");
    // A name that is empty after trimming clears the override: the column becomes NULL, not an
    // empty string.
    auto cleared = apply_place_overrides(state(), {b}, " \u3000 ");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(env.query_int("SELECT place_override IS NULL FROM assets WHERE id = " + std::to_string(b)), 1);
    EXPECT_NE(cleared->batch_id, r->batch_id);
    // The newer batch is undone first, so that the older batch's undo finds b holding the place it
    // wrote and can take it back to NULL.
    ASSERT_EQ(undo_metadata_batch(state(), env.jobs.batch, cleared->batch_id)->count, 1u);
    auto u = undo_metadata_batch(state(), env.jobs.batch, r->batch_id);
    ASSERT_TRUE(u);
    EXPECT_EQ(to_json(*u).dump(),
              "{\"count\":2,\"written\":0,\"skipped\":0,\"failures\":[],\"changedSince\":[],\"pending\":0,"
              "\"waiting\":[],\"confirmed\":[],\"notWaiting\":[]}");
    EXPECT_EQ(env.query_text("SELECT place_override FROM assets WHERE id = " + std::to_string(a)), "Old");
    EXPECT_EQ(env.query_int("SELECT place_override IS NULL FROM assets WHERE id = " + std::to_string(b)), 1);
    EXPECT_EQ(apply_place_overrides(state(), {}, "x").error().display(), "参数无效：没有要修改的照片");
    EXPECT_EQ(apply_place_overrides(state(), {a, 777}, "x").error().display(), "找不到：照片不存在");
    // The refused batch left neither the place nor a journal row behind.
    EXPECT_EQ(env.query_text("SELECT place_override FROM assets WHERE id = " + std::to_string(a)), "Old");
    EXPECT_EQ(env.query_int("SELECT count(*) FROM meta_journal WHERE undone_at IS NULL"), 0);
}

TEST_F(Metadata, CorruptJournalRefusesTheUndo) {
    int64_t a = photo("a.jpg");
    // A date before 1970 is negative, so the journal's text must keep its sign. One day before the
    // epoch is stored as "-86400".
    auto r = apply_capture_dates(state(), env.jobs.batch, {{a, -86400, "user_override"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(env.query_text("SELECT new_value FROM meta_journal"), "-86400");
    // Each value is a quoted SQL literal that is no 64-bit integer: a leading letter, an empty
    // text, a sign without digits, and a number too large to fit.
    for (const char* bad : {"'x1'", "''", "'-'", "'99999999999999999999'"}) {
        env.exec(std::string("UPDATE meta_journal SET old_value = ") + bad);
        std::string before = row(a), file = file_date(a);
        auto u = undo_metadata_batch(state(), env.jobs.batch, r->batch_id);
        ASSERT_FALSE(u) << bad;
        EXPECT_EQ(u.error().display(), "内部错误：日期日志损坏，无法撤销");
        EXPECT_EQ(row(a), before);
        EXPECT_EQ(file_date(a), file);
        // The journal row must stay open after the refusal. The next round relies on it, since it
        // damages the same row and undoes the same batch again.
        EXPECT_EQ(env.query_int("SELECT count(*) FROM meta_journal WHERE undone_at IS NULL"), 1);
    }
}

// An undo that cannot give a file back now (the photo made read-only, its folder
// swapped for a link) leaves that row waiting with the index as the file is;
// once the cause is gone, the user's next undo finishes it, never a start.
TEST_F(Metadata, AnUndoRefusedForNowCanBeFinishedLater) {
    fs::create_directories(env.dir() / "sub");
    const fs::path sub = env.dir() / "sub", aside = env.dir() / "sub.real";
    struct Case {
        // Each case brings a way to block the undo and a way to lift the block. The file names
        // differ so that each case has its own asset and batch.
        const char* name;
        std::function<void(const fs::path&)> refuse, mend;
        const char* file;
    } cases[] = {
        {"read-only photo", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::group_read); },
         [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); }, "a.jpg"},
        {"folder swapped for a link",
         [&](const fs::path&) {
             // The path still leads to the same file through the link, so the reads below work;
             // the undo must refuse all the same.
             fs::rename(sub, aside);
             fs::create_directory_symlink(aside, sub);
         },
         [&](const fs::path&) {
             // The link has to go first: remove() deletes the link and not the folder behind it,
             // and a directory cannot be renamed onto a link.
             fs::remove(sub);
             fs::rename(aside, sub);
         },
         "b.jpg"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("sub/") + c.file;
        const int64_t id = photo(name);
        const fs::path path = env.dir() / name;
        const std::string original = read_file(path), original_row = row(id);
        const auto original_mtime = fs::last_write_time(path);
        auto r = apply_capture_dates(state(), env.jobs.batch, {{id, kUndoLaterDate, "user_override"}});
        ASSERT_TRUE(r && r->written == 1) << c.name;
        const std::string dated = read_file(path), dated_row = row(id);
        const std::string batch = "SELECT state FROM meta_batches WHERE batch_id = '" + r->batch_id + "'";

        c.refuse(path);
        // A file that cannot be given back does not fail the call. The result holds a value, and
        // the trouble is reported per photo: one failure, one pending, none counted as undone.
        auto refused = undo_metadata_batch(state(), env.jobs.batch, r->batch_id);
        ASSERT_TRUE(refused) << c.name << ": " << refused.error().debug();
        EXPECT_EQ(refused->count, 0u) << c.name;
        ASSERT_EQ(refused->failures.size(), 1u) << c.name;
        EXPECT_EQ(refused->failures[0].asset_id, id) << c.name;
        EXPECT_TRUE(refused->changed_since.empty()) << c.name;
        EXPECT_EQ(refused->pending, 1u) << c.name;
        ASSERT_EQ(refused->waiting.size(), 1u) << c.name;
        EXPECT_EQ(refused->waiting[0].asset_id, id) << c.name;
        if (std::string(c.file) == "a.jpg") EXPECT_EQ(refused->waiting[0].reason, "read_only") << c.name;
        // File and index both keep the written date, and the batch waits for the
        // user: a start leaves it so, also once the cause is gone.
        EXPECT_EQ(read_file(path), dated) << c.name;
        EXPECT_EQ(row(id), dated_row) << c.name;
        EXPECT_EQ(env.query_text(batch), "waiting") << c.name;
        // Runs the settling step a start performs. An ASSERT in here leaves only the lambda, and
        // the connection goes out of scope at its end, before the next undo is called.
        auto settle = [&] {
            auto conn = lock_db(state());
            ASSERT_TRUE(conn);
            ASSERT_TRUE(media::settle_open_date_batches(**conn, now_unix_secs())) << c.name;
        };
        settle();
        EXPECT_EQ(row(id), dated_row) << c.name;
        EXPECT_EQ(env.query_text(batch), "waiting") << c.name;

        // Lifting the block changes nothing by itself: after another settling the file and row
        // still hold the written date, and only the explicit undo below restores them.
        c.mend(path);
        settle();
        EXPECT_EQ(read_file(path), dated) << c.name;
        EXPECT_EQ(row(id), dated_row) << c.name;
        auto again = undo_metadata_batch(state(), env.jobs.batch, r->batch_id);
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(to_json(*again).dump(),
                  "{\"count\":1,\"written\":1,\"skipped\":0,\"failures\":[],\"changedSince\":[],\"pending\":0,"
                  "\"waiting\":[],\"confirmed\":[],\"notWaiting\":[]}")
            << c.name;
        EXPECT_EQ(read_file(path), original) << c.name;
        EXPECT_EQ(fs::last_write_time(path), original_mtime) << c.name;
        EXPECT_EQ(row(id), original_row) << c.name;
        EXPECT_EQ(env.query_text(batch), "undone") << c.name;
        EXPECT_EQ(undo_metadata_batch(state(), env.jobs.batch, r->batch_id)->count, 0u) << c.name;
    }
}

TEST(MetadataArgs, DateChangesAreReadWholeOrRefused) {
    struct Case {
        const char* json;
        bool accepted;
    };
    // An unknown key is ignored, and the date may be null or left out. Refused are a missing id or
    // source, a repeated key, an unlisted source, an id given as text, a fractional date, an id
    // above the signed 64-bit range, and an object in place of the array.
    const Case cases[] = {
        {R"([{"assetId":1,"capturedAtLocal":5,"source":"user_override","x":1}])", true},
        {R"([{"assetId":1,"capturedAtLocal":null,"source":"file_name"},{"assetId":2,"source":"exif_original"}])", true},
        {R"([{"assetId":1,"capturedAtLocal":5}])", false},
        {R"([{"capturedAtLocal":5,"source":"user_override"}])", false},
        {R"([{"assetId":1,"assetId":2,"source":"user_override"}])", false},
        {R"([{"assetId":1,"source":"guess"}])", false},
        {R"([{"assetId":"1","source":"user_override"}])", false},
        {R"([{"assetId":1,"capturedAtLocal":1.5,"source":"user_override"}])", false},
        {R"([{"assetId":18446744073709551615,"source":"user_override"}])", false},
        {R"({"assetId":1})", false},
    };
    for (const auto& c : cases) {
        // The parser must keep repeated keys, or the case with two assetId entries would reach the
        // reader looking like a normal object. Every sample is valid JSON, so each refusal comes
        // from the reader.
        auto json = parse_json_keep_duplicates(c.json);
        ASSERT_TRUE(json) << c.json;
        auto r = entry::read_date_changes_arg(*json);
        EXPECT_EQ(r.has_value(), c.accepted) << c.json;
    }
    auto two = entry::read_date_changes_arg(*parse_json_keep_duplicates(cases[1].json));
    // The argument travels as std::any, and the cast throws if it holds another type. The
    // reference points into two, which must therefore outlive it.
    const auto& changes = std::any_cast<const std::vector<DateChange>&>(*two);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].captured_at_local, std::nullopt);
    EXPECT_EQ(changes[1].source, "exif_original");
}
