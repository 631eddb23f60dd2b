/*
 * Tests library browsing from the JSON request down to the rows of a page. Requests are parsed
 * into records, the records become a SQL condition with bound parameters, and an order plus a
 * cursor cut the result into pages. The first tests check the parser and the condition as text;
 * the later ones run against a new database per test, filled with small hand-made rows or a
 * generated library. The paging test ties the parts together: pages joined through their cursors
 * must equal the unpaged id list, whatever the sort, direction and grouping.
 */
#include "index/browse.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <numeric>
#include <random>
#include <set>

#include "commands/asset_json.hpp"
#include "domain/natural.hpp"
#include "commands/browse_request_json.hpp"
#include "index/browse_order.hpp"
#include "index/browse_page.hpp"
#include "index/migrations.hpp"
#include "commands/places.hpp"
#include "index/sort_keys.hpp"
#include "support/asset_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/json_value.hpp"

// Test rows name only the columns they care about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::index;
using domain::BrowseGroup;
using domain::BrowseSort;
using domain::SortDirection;
using testkit::AssetRow;

namespace {

// A text that fails to parse is recorded as a failure and yields a default request. EXPECT is used
// because ASSERT returns without a value and so cannot stand in a function that returns one.
BrowseRequest request_of(std::string_view text) {
    auto r = commands::deserialize_browse_request(testkit::json_of(text));
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
    return r ? *r : BrowseRequest{};
}

// Gives each test its own migrated database in its own directory. Ids therefore start at 1 and
// follow the order of insertion, which some tests rely on when they name ids directly.
class BrowseDb : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(dir_ / "library.sqlite");
        // A fatal failure here keeps the test body from running, so no test works on a connection
        // that was not opened.
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
    }
    int64_t add(const AssetRow& row) { return testkit::insert_asset(conn_, row); }

    // Returns the whole unpaged order. The offset is in minutes and defaults to 0, which makes
    // local capture times count as UTC wherever a row has no UTC time of its own.
    std::vector<int64_t> ids(const BrowseRequest& r, std::span<const std::string> offline = {},
                             std::optional<int32_t> offset = 0) {
        auto out = browse_ids(conn_, r, std::nullopt, offline, offset);
        EXPECT_TRUE(out) << (out ? "" : out.error().debug());
        return out ? *out : std::vector<int64_t>{};
    }
    std::vector<int64_t> ids(std::string_view request_json) { return ids(request_of(request_json)); }

    // Declared before conn_ and so destroyed after it: the connection closes before the directory
    // object goes away.
    testkit::TempDir dir_;
    Connection conn_;
};

}  // namespace

// ---- the request records ----

TEST(BrowseRequestReader, AcceptsAndRefuses) {
    struct Case {
        const char* json;
        const char* refusal;  // nullptr: accepted
    };
    // Null is not treated alike everywhere: for cursor, limit, search and filters it means absent,
    // while for group and scope it is a type error. Unknown keys are ignored, but a repeated key
    // is refused. Numbers are strict, so 50.0 is no integer, and 9223372036854775808 is one more
    // than an int64_t can hold. A limit of -3 passes, since the reader checks the type and leaves
    // the range to the page code.
    const Case cases[] = {
        {R"({"scope":{"kind":"all"},"sort":"captured","direction":"desc"})", nullptr},
        {R"({"scope":{"kind":"all"},"sort":"captured","direction":"desc","group":null})",
         "invalid type: null, expected enum BrowseGroup"},
        {R"({"scope":{"kind":"all"},"sort":"captured","direction":"desc","cursor":null,"limit":null,"search":null,"filters":null})",
         nullptr},
        {R"({"scope":{"kind":"all"},"sort":"captured"})", "missing field `direction`"},
        {R"({"sort":"captured","direction":"asc"})", "missing field `scope`"},
        {R"({"scope":null,"sort":"captured","direction":"asc"})",
         "invalid type: null, expected internally tagged enum BrowseScope"},
        {R"({"scope":{"kind":"all"},"sort":"Captured","direction":"asc"})",
         "unknown variant `Captured`, expected one of `captured`, `name`, `place`, `camera`, "
         "`mtime`, `size`, `duration`"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","limit":50.0})",
         "invalid type: floating point `50.0`, expected i64"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","limit":"50"})",
         R"(invalid type: string "50", expected i64)"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","limit":-3})", nullptr},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","limit":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([{"kind":"all"},"name","asc"])", "invalid type: sequence, expected struct BrowseRequest"},
        {R"({"scope":{"kind":"Folder","path":"/a"},"sort":"name","direction":"asc"})",
         "unknown variant `Folder`, expected one of `all`, `favorites`, `cull`, `folder`, "
         "`subtree`, `date_range`, `undated`, `place`, `camera`, `missing_date`, "
         "`missing_place`, `low_confidence_date`, `errors`, `assets`, `theme`, `person`, "
         "`unassigned_faces`"},
        {R"({"scope":{"path":"/a"},"sort":"name","direction":"asc"})", "missing field `kind`"},
        {R"({"scope":{"kind":"folder"},"sort":"name","direction":"asc"})", "missing field `path`"},
        {R"({"scope":{"kind":"subtree","path":"/a"},"sort":"name","direction":"asc"})",
         "missing field `includeChildren`"},
        {R"({"scope":{"kind":"all","path":5},"sort":"name","direction":"asc","view":"grid"})",
         nullptr},
        {R"({"scope":{"kind":"theme","theme":"night"},"sort":"name","direction":"asc"})", nullptr},
        {R"({"scope":{"kind":"assets","ids":[1,2.0]},"sort":"name","direction":"asc"})",
         "invalid type: floating point `2.0`, expected i64"},
        {R"({"scope":{"kind":"person","personId":"3"},"sort":"name","direction":"asc"})",
         R"(invalid type: string "3", expected i64)"},
        {R"({"scope":{"kind":"cull","state":"great"},"sort":"name","direction":"asc"})",
         "unknown variant `great`, expected one of `unreviewed`, `keep`, `maybe`, `reject`"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","filters":{}})", nullptr},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","filters":{"kinds":null,"x":1}})",
         nullptr},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","filters":{"kinds":["photo"]}})",
         "unknown variant `photo`, expected one of `image`, `video`, `live_pair`"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","filters":{"playable":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","filters":[]})",
         "invalid type: sequence, expected struct BrowseFilters"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","cursor":{"sort":"name"}})",
         "missing field `id`"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","cursor":{"id":1}})",
         "missing field `sort`"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","cursor":{"sort":"name","id":1,"groupKey":null,"number":null,"text":null}})",
         nullptr},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","cursor":{"sort":"name","id":1,"group":null}})",
         "invalid type: null, expected enum BrowseGroup"},
        {R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","sort":"size"})",
         "duplicate field `sort`"},
    };
    for (const auto& c : cases) {
        auto r = commands::deserialize_browse_request(testkit::json_of(c.json));
        if (!c.refusal) {
            EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
        } else {
            // Has to be fatal, because the next line reads error(), which only a failed result
            // holds.
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error(), c.refusal) << c.json;
        }
    }
}

TEST(BrowseRequestReader, DefaultsAndValues) {
    // Covers what the reader keeps apart or leaves alone: an empty kinds list stays present
    // instead of turning into no filter, the repeated "keep" is still there twice, and
    // "playable":false is a value, not an absence.
    auto r = request_of(R"({"scope":{"kind":"theme","theme":"night","minScore":0.25},
        "sort":"size","direction":"asc","filters":{"kinds":[],"cullStates":["keep","keep"],
        "orientation":"square","playable":false,"minDurationMs":5}})");
    EXPECT_EQ(r.group, BrowseGroup::None);
    EXPECT_FALSE(r.cursor);
    EXPECT_FALSE(r.limit);
    EXPECT_EQ(r.scope.kind, BrowseScopeKind::Theme);
    // 0.25 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(r.scope.min_score, 0.25f);
    ASSERT_TRUE(r.filters);
    ASSERT_TRUE(r.filters->kinds);
    EXPECT_TRUE(r.filters->kinds->empty());
    EXPECT_EQ(r.filters->cull_states->size(), 2u);
    EXPECT_EQ(r.filters->orientation, OrientationFilter::Square);
    EXPECT_EQ(r.filters->playable, false);
    EXPECT_EQ(r.filters->min_duration_ms, 5);
    EXPECT_FALSE(r.filters->max_duration_ms);

    // A whole number is accepted where a float is wanted, although the reverse, a float for an
    // integer, is refused.
    auto one = request_of(
        R"({"scope":{"kind":"theme","theme":"night","minScore":1},"sort":"size","direction":"asc"})");
    EXPECT_EQ(one.scope.min_score, 1.0f);

    // A cursor written by a page (NUL bytes in its text included) reads back unchanged.
    BrowseCursor c{BrowseSort::Name, BrowseGroup::Month, "2024-05",
                   std::nullopt, domain::natural_sort_key("IMG_0001.JPG"), 42};
    // The cursor is dumped to text and parsed again rather than copied as a Json value, so that
    // the escaping of the NUL bytes is part of the check.
    Json req = testkit::json_of(R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","group":"month"})");
    req["cursor"] = testkit::json_of(commands::browse_cursor_json(c).dump());
    auto back = commands::deserialize_browse_request(req);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->cursor, c);
}

// ---- the condition ----

TEST(BrowseCondition, TextsAndParameters) {
    // Runs scope and filters through the same readers a real request uses, then builds the
    // condition. The filters text "null" stands for no filters. No database is involved, so these
    // cases pin the SQL text and the order of its parameters.
    auto where = [](std::string_view scope_json, std::vector<std::string> offline = {},
                    std::optional<std::string> search = std::nullopt,
                    std::string_view filters_json = "null") {
        auto scope = commands::deserialize_browse_scope(testkit::json_of(scope_json));
        EXPECT_TRUE(scope);
        auto filters = commands::deserialize_browse_filters(testkit::json_of(filters_json));
        EXPECT_TRUE(filters);
        return browse_where_clause(*scope, search, offline, *filters);
    };
    auto all = where(R"({"kind":"all"})");
    ASSERT_TRUE(all);
    // The base condition that each scope adds to: rows marked missing stay out unless an offline
    // root brings them back.
    EXPECT_EQ(all->sql, "status <> 'missing'");
    EXPECT_TRUE(all->params.empty());

    // Each offline root becomes a half-open path range. The upper bound swaps the final '/' for
    // '0', the next character in ASCII, so "/Volumes/A/" up to but not including "/Volumes/A0"
    // holds just the paths that begin with "/Volumes/A/". The scope's own parameter follows those
    // of the roots, matching the order of the placeholders.
    auto offline = where(R"({"kind":"assets","ids":[7]})", {"/Volumes/A/", "/Volumes/B/"});
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->sql,
              "(status <> 'missing' OR (((path >= ? AND path < ?) OR (path >= ? AND path < ?)) AND NOT " +
                  std::string(IN_TRASH_SQL) + ")) AND id IN (?)");
    std::vector<SqlValue> want = {std::string("/Volumes/A/"), std::string("/Volumes/A0"),
                                  std::string("/Volumes/B/"), std::string("/Volumes/B0"),
                                  int64_t{7}};
    EXPECT_EQ(offline->params, want);

    // The folder must give the same parameters with and without its trailing slash. With
    // "/photos/20240" as the upper bound, a neighbour such as "/photos/20241.jpg" sorts above the
    // range and stays out.
    for (auto path : {"/photos/2024/", "/photos/2024"}) {
        auto f = where(fmt::format(R"({{"kind":"folder","path":"{}"}})", path));
        ASSERT_TRUE(f);
        std::vector<SqlValue> p = {std::string("/photos/2024/"), std::string("/photos/20240"),
                                   std::string("/photos/2024/")};
        EXPECT_EQ(f->params, p);
    }

    // Repeated kinds collapse to one placeholder each, in the order they first appear: video,
    // video, image becomes video, image.
    auto kinds = where(R"({"kind":"all"})", {}, std::nullopt, R"({"kinds":["video","video","image"]})");
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->sql, "status <> 'missing' AND kind IN (?, ?)");
    std::vector<SqlValue> kp = {std::string("video"), std::string("image")};
    EXPECT_EQ(kinds->params, kp);

    // An empty selection becomes the constant 0, which selects nothing. Dropping the condition
    // instead would list the whole library.
    auto empty_ids = where(R"({"kind":"assets","ids":[]})");
    ASSERT_TRUE(empty_ids);
    EXPECT_EQ(empty_ids->sql, "status <> 'missing' AND 0");

    auto theme = where(R"({"kind":"theme","theme":"night"})");
    ASSERT_TRUE(theme);
    ASSERT_EQ(theme->params.size(), 5u);
    // The default threshold is a float widened to double. That value is not the double 0.08, so
    // the expectation has to go through the same cast.
    EXPECT_EQ(std::get<double>(theme->params[1]), static_cast<double>(0.08f));

    // Search: short texts fall back to LIKE (escaped), longer ones use one FTS phrase.
    commands::register_city_search_names();
    // The blanks around the text are trimmed first. "ab" is too short for the phrase search, so
    // five parameters hold the same LIKE pattern.
    auto s = search_clause("  ab \t");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->params.size(), 6u);
    EXPECT_EQ(std::vector<SqlValue>(s->params.begin(), s->params.begin() + 5),
              std::vector<SqlValue>(5, std::string("%ab%")));
    // Then the cities whose English name holds the text, as one list (Kabul among them).
    EXPECT_NE(std::get<std::string>(s->params[5]).find("\"喀布尔\""), std::string::npos);
    // Without a matching city the list parameter is left out altogether, leaving the five
    // patterns.
    EXPECT_EQ(search_clause("qz")->params.size(), 5u);  // no English city name holds it
    // Wildcards typed by the user are escaped and so match literally: %_ turns into \%\_ between
    // the two outer % signs that belong to the pattern.
    EXPECT_EQ(search_clause("%_")->params[0], SqlValue(std::string("%\\%\\_%")));
    // Three characters are enough for the phrase search, where the text is bound inside double
    // quotes.
    auto cjk = search_clause("北京市");
    ASSERT_TRUE(cjk);
    EXPECT_EQ(cjk->params[0], SqlValue(std::string("\"北京市\"")));
    // Quotes in the text are doubled, as FTS syntax demands inside a phrase. Left single, they
    // would end the phrase early and the rest would be read as query syntax.
    EXPECT_EQ(search_clause(R"(say "hi")")->params[0], SqlValue(std::string(R"("say ""hi""")")));
    // The ideographic space U+3000 counts as blank too. A blank text gives no clause at all, so
    // the line below gets the plain base condition.
    EXPECT_FALSE(search_clause(" \u3000\t"));
    EXPECT_EQ(where(R"({"kind":"all"})", {}, "   ")->sql, "status <> 'missing'");
}

TEST(BrowseCondition, Refusals) {
    struct Case {
        const char* scope;
        const char* filters;
        const char* message;  // nullptr: accepted
    };
    std::string ids5000 = "[", ids5001;
    // Builds "[1,2,...,5000" without its closing bracket, so that the longer list can be made from
    // a copy before both are closed. The two lists sit on either side of the limit for selected
    // ids.
    for (int i = 1; i <= 5000; ++i) ids5000 += (i > 1 ? "," : "") + std::to_string(i);
    ids5001 = ids5000 + ",5001]";
    ids5000 += "]";
    // Named strings, because the table below stores only their c_str() pointers; they have to
    // outlive the loop that reads it.
    std::string s5000 = R"({"kind":"assets","ids":)" + ids5000 + "}";
    std::string s5001 = R"({"kind":"assets","ids":)" + ids5001 + "}";
    // Pairs of neighbouring values fix the limits: 5000 ids pass and 5001 do not, and a score may
    // be exactly 0.0 or 1.0 but not -0.01 or 1.01. Equal duration bounds are refused because the
    // upper one is exclusive and the range would be empty, yet an upper bound of 0 alone is
    // accepted.
    const Case cases[] = {
        {R"({"kind":"folder","path":" \t"})", "null", "文件夹路径不能为空"},
        {R"({"kind":"subtree","path":"photos","includeChildren":true})", "null",
         "整理范围必须是绝对文件夹路径"},
        {R"({"kind":"subtree","path":"/","includeChildren":true})", "null",
         "整理范围必须是绝对文件夹路径"},
        {R"({"kind":"subtree","path":"","includeChildren":false})", "null",
         "整理范围必须是绝对文件夹路径"},
        {s5000.c_str(), "null", nullptr},
        {s5001.c_str(), "null", "一次最多浏览 5000 个选中项"},
        {R"({"kind":"theme","theme":"Night"})", "null", "未知的主题：Night"},
        {R"({"kind":"theme","theme":"night","minScore":1.0})", "null", nullptr},
        {R"({"kind":"theme","theme":"night","minScore":0.0})", "null", nullptr},
        {R"({"kind":"theme","theme":"night","minScore":-0.01})", "null", "主题阈值必须在 0..1 之间"},
        {R"({"kind":"theme","theme":"night","minScore":1.01})", "null", "主题阈值必须在 0..1 之间"},
        {R"({"kind":"person","personId":0})", "null", "人物 id 无效"},
        {R"({"kind":"all"})", R"({"minDurationMs":1000,"maxDurationMs":1000})",
         "时长上限必须大于下限"},
        {R"({"kind":"all"})", R"({"minDurationMs":-1})", "时长不能为负数"},
        {R"({"kind":"all"})", R"({"maxDurationMs":-1})", "时长不能为负数"},
        {R"({"kind":"all"})", R"({"maxDurationMs":0})", nullptr},
    };
    for (const auto& c : cases) {
        auto scope = commands::deserialize_browse_scope(testkit::json_of(c.scope));
        // Scope and filters must parse in every case, so that a refusal below can only come from
        // building the condition.
        ASSERT_TRUE(scope) << c.scope;
        auto filters = commands::deserialize_browse_filters(testkit::json_of(c.filters));
        ASSERT_TRUE(filters) << c.filters;
        auto w = browse_where_clause(*scope, std::nullopt, {}, *filters);
        if (!c.message) {
            EXPECT_TRUE(w) << c.scope << " " << c.filters;
        } else {
            ASSERT_FALSE(w) << c.scope << " " << c.filters;
            // text() is the bare message; the kind of error is told by the code, so both are
            // checked.
            EXPECT_EQ(w.error().code(), "invalid_argument");
            EXPECT_EQ(w.error().text(), c.message);
        }
    }
}

// Every scope kind and filter over a small library.
TEST_F(BrowseDb, ScopesAndFiltersSelect) {
    // The rows are chosen so that each scope has something to select and something close by to
    // leave out. Times are in seconds, and the first four rows lie one day apart from the start of
    // 2024.
    const int64_t day = 86400, t2024 = 1'704'067'200;  // 2024-01-01
    int64_t plain = add({.path = "/photos/2024/a.jpg", .captured_at_local = t2024,
                         .date_source = "exif_original", .place_city = "Paris",
                         .camera_model = "X100"});
    int64_t nested = add({.path = "/photos/2024/trip/b.jpg", .captured_at_local = t2024 + day,
                          .date_source = "exif_digitized", .place_override = "Lyon",
                          .camera_make = "Fuji", .favorite = 1, .cull_state = 1});
    int64_t sibling = add({.path = "/photos/20241.jpg", .captured_at_local = t2024 + 2 * day,
                           .date_source = "file_name", .tags = "beach"});
    int64_t video = add({.path = "/photos/2024/v.mp4", .captured_at_local = t2024 + 3 * day,
                         .date_source = "exif_original", .tz_source = "system", .kind = "video",
                         .width = 1920, .height = 1080, .orientation = 6, .duration_ms = 5000,
                         .video_playable = 1, .cull_state = 3});
    int64_t portrait = add({.path = "/other/p.jpg", .captured_at_local = 5,
                            .date_source_custom = "user_override", .status = "error",
                            .width = 4000, .height = 3000, .orientation = 6, .cull_state = 2,
                            .theme_state = 1, .theme_probe_version = 3});
    int64_t square = add({.path = "/other/s.jpg", .width = 10, .height = 10});
    int64_t gone = add({.path = "/offline/x.jpg", .status = "missing"});
    // Both assets get a "night" score. The square one scores higher, 0.9 against 0.5, but under
    // prompt_version 2 and without a theme state on its row, and the theme scope below must leave
    // it out.
    ASSERT_TRUE(conn_.execute_batch(fmt::format(
        "INSERT INTO asset_themes (asset_id, theme, score, model, model_version, prompt_version, "
        "created_at) VALUES ({0}, 'night', 0.5, 'm', 1, 3, 0), ({1}, 'night', 0.9, 'm', 1, 2, 0);"
        "INSERT INTO persons (id, name, created_at, updated_at) VALUES (1, 'Ann', 0, 0);",
        portrait, square)));
    // The person is passed as SQL text, so that "NULL" can be written for a face nobody has been
    // assigned to.
    auto face = [&](int64_t asset, std::string person) {
        ASSERT_TRUE(conn_.execute_batch(fmt::format(
            "INSERT INTO faces (asset_id, person_id, bbox_json, embedding, model, model_version, "
            "created_at) VALUES ({}, {}, '[]', x'00', 'm', 1, 0)",
            asset, person)));
    };
    face(plain, "1");
    face(square, "NULL");

    // Both sides are sorted before comparing, since this test is about which rows are selected and
    // not about their order.
    auto sorted = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // The extra text is spliced in before the closing brace, so it must be empty or start with a
    // comma.
    auto scope = [&](std::string_view scope_json, std::string_view extra = "") {
        return sorted(ids(fmt::format(
            R"({{"scope":{},"sort":"name","direction":"asc"{}}})", scope_json, extra)));
    };
    using V = std::vector<int64_t>;
    // Six of the seven rows: the one with an error status is listed, the missing one is not.
    EXPECT_EQ(scope(R"({"kind":"all"})"), sorted({plain, nested, sibling, video, portrait, square}));
    EXPECT_EQ(scope(R"({"kind":"favorites"})"), V{nested});
    EXPECT_EQ(scope(R"({"kind":"cull","state":"keep"})"), V{nested});
    // A folder holds its direct files only, so the nested trip/b.jpg stays out; the subtree scope
    // with children, next, takes it in.
    EXPECT_EQ(scope(R"({"kind":"folder","path":"/photos/2024/"})"), sorted({plain, video}));
    EXPECT_EQ(scope(R"({"kind":"subtree","path":"/photos/2024","includeChildren":true})"),
              sorted({plain, nested, video}));
    // Trailing slashes are stripped, even two of them, and without children the subtree acts like
    // a folder.
    EXPECT_EQ(scope(R"({"kind":"subtree","path":"/photos//","includeChildren":false})"),
              V{sibling});
    // The range would cover four rows by time alone. The nested and sibling rows drop out because
    // their dates come from exif_digitized and file_name, and the same two turn up as undated
    // below.
    EXPECT_EQ(scope(fmt::format(R"({{"kind":"date_range","start":{},"end":{}}})", t2024,
                                t2024 + 4 * day)),
              sorted({plain, video}));
    EXPECT_EQ(scope(R"({"kind":"undated"})"), sorted({nested, sibling, square}));
    EXPECT_EQ(scope(R"({"kind":"missing_date"})"), sorted({nested, sibling, square}));
    EXPECT_EQ(scope(R"({"kind":"place","place":"Lyon"})"), V{nested});
    EXPECT_EQ(scope(R"({"kind":"camera","camera":"Fuji"})"), V{nested});
    // An empty camera name asks for the rows that have neither make nor model. The nested row has
    // a make only and so does not count as one.
    EXPECT_EQ(scope(R"({"kind":"camera","camera":""})"), sorted({sibling, video, portrait, square}));
    EXPECT_EQ(scope(R"({"kind":"missing_place"})"), sorted({sibling, video, portrait, square}));
    // The video is here in spite of its exif_original date, as its time zone came from the system.
    EXPECT_EQ(scope(R"({"kind":"low_confidence_date"})"), sorted({nested, sibling, video}));
    EXPECT_EQ(scope(R"({"kind":"errors"})"), V{portrait});
    // Naming an id does not bring back a missing row, and an id that does not exist is passed over
    // without an error.
    EXPECT_EQ(scope(fmt::format(R"({{"kind":"assets","ids":[{},{},{}]}})", square, gone, 999)),
              V{square});
    EXPECT_EQ(scope(R"({"kind":"theme","theme":"night"})"), V{portrait});
    // The threshold 0.6 lies above the 0.5 of the only row that qualified, so nothing is left.
    EXPECT_EQ(scope(R"({"kind":"theme","theme":"night","minScore":0.6})"), V{});
    EXPECT_EQ(scope(R"({"kind":"person","personId":1})"), V{plain});
    EXPECT_EQ(scope(R"({"kind":"unassigned_faces"})"), V{square});

    auto filtered = [&](std::string_view filters) {
        return scope(R"({"kind":"all"})", fmt::format(R"(,"filters":{})", filters));
    };
    EXPECT_EQ(filtered(R"({"kinds":["video"]})"), V{video});
    // The lower bound is inclusive and the upper one exclusive: the 5000 ms video passes a minimum
    // of 5000 but fails a maximum of 5000 on the next line.
    EXPECT_EQ(filtered(R"({"minDurationMs":5000})"), V{video});
    EXPECT_EQ(filtered(R"({"minDurationMs":1,"maxDurationMs":5000})"), V{});
    EXPECT_EQ(filtered(R"({"maxDurationMs":0})"), V{});
    // This row is stored as 4000 by 3000, but its orientation 6 means a quarter turn, so it is
    // shown upright. The video carries the same 6 and still counts as landscape: the turn is not
    // applied to it.
    EXPECT_EQ(filtered(R"({"orientation":"portrait"})"), V{portrait});
    EXPECT_EQ(filtered(R"({"orientation":"landscape"})"), sorted({plain, nested, sibling, video}));
    EXPECT_EQ(filtered(R"({"orientation":"square"})"), V{square});
    EXPECT_EQ(filtered(R"({"playable":true})"), V{video});
    // Asking for unplayable items does not list still images, for which these rows set no playable
    // flag.
    EXPECT_EQ(filtered(R"({"playable":false})"), V{});
    EXPECT_EQ(filtered(R"({"cullStates":["maybe","reject"]})"), sorted({portrait, video}));

    auto search = [&](std::string_view text) {
        // The text goes through Json so that quotes in it are escaped; the request stays valid
        // JSON for a search such as a"b.
        return scope(R"({"kind":"all"})", fmt::format(R"(,"search":{})", Json(text).dump()));
    };
    EXPECT_EQ(search("trip"), V{nested});
    EXPECT_EQ(search("Lyo"), V{nested});   // the override is not in the index
    EXPECT_EQ(search("Ly"), V{nested});
    EXPECT_EQ(search("par"), V{plain});
    // Matches inside a word, here the tag "beach", and not just at its start.
    EXPECT_EQ(search("each"), V{sibling});
    EXPECT_EQ(search("v."), V{video});
    EXPECT_EQ(search("a\"b"), V{});
    // Taken as a wildcard this would match all rows; taken literally it matches none.
    EXPECT_EQ(search("%"), V{});

    // A missing row is listed while its root is offline.
    std::vector<std::string> offline = {"/offline/"};
    // The total rises from six to seven, since the missing row lies under the offline root. That
    // row alone is flagged offline.
    auto with_offline = browse_page(conn_, request_of(R"({"scope":{"kind":"all"},"sort":"name","direction":"asc"})"),
                                    offline, 0);
    ASSERT_TRUE(with_offline);
    EXPECT_EQ(with_offline->total, 7);
    bool seen = false;
    for (const auto& r : with_offline->rows) {
        EXPECT_EQ(r.offline, r.id == gone);
        seen |= r.id == gone;
    }
    EXPECT_TRUE(seen);
}

// ---- order and cursor ----

TEST_F(BrowseDb, SortKeyUsableAndCapturedKey) {
    add({.path = "/a/1.jpg", .captured_at_local = 1000});
    add({.path = "/a/2.jpg"});
    // The stored keys belong to one offset and cover the rows present at the refresh. Another
    // offset, no offset, or a row added later makes them unusable, and a caller then has to sort
    // by the computed expression.
    EXPECT_FALSE(sort_key_usable(conn_, 480));  // nothing materialised yet
    ASSERT_TRUE(refresh_sort_keys(conn_, 480));
    EXPECT_TRUE(sort_key_usable(conn_, 480));
    EXPECT_FALSE(sort_key_usable(conn_, 540));
    EXPECT_FALSE(sort_key_usable(conn_, std::nullopt));
    add({.path = "/a/3.jpg", .captured_at_utc = 5});
    EXPECT_FALSE(sort_key_usable(conn_, 480));

    EXPECT_EQ(captured_sort_expr(480, true), "sort_key");
    // A UTC time wins; otherwise the offset, in minutes, is taken off the local time. A local time
    // of 1000 at offset 480 gives 1000 - 28800 = -27800. The parentheses matter for negative
    // offsets, where two minus signs in a row would start an SQL comment.
    EXPECT_EQ(captured_sort_expr(540, false), "COALESCE(captured_at_utc, captured_at_local - (540 * 60))");
    EXPECT_EQ(captured_sort_expr(-300, false), "COALESCE(captured_at_utc, captured_at_local - (-300 * 60))");
    EXPECT_EQ(captured_sort_expr(std::nullopt, false), "COALESCE(captured_at_utc, captured_at_local)");
    // Group, sort and id all run in the same direction here. The id comes last and makes the order
    // total, which a cursor needs to continue at one exact row.
    EXPECT_EQ(sort_order_terms(BrowseGroup::Month, BrowseSort::Name, true, 0, true),
              "ORDER BY (CASE WHEN captured_at_local IS NULL OR captured_at_local < 0 THEN '0000' "
              "ELSE strftime('%Y-%m', captured_at_local, 'unixepoch') END) DESC, sort_name DESC, "
              "id DESC");
}

TEST_F(BrowseDb, CursorRefusalsAndEdges) {
    const int64_t t = 1'704'067'200;
    // Ids run from 1 to 4 in this order, and only the first row has a date; the other three form
    // the undated tail.
    int64_t dated = add({.path = "/a/1.jpg", .captured_at_local = t});
    int64_t undated1 = add({.path = "/a/2.jpg"});
    int64_t undated2 = add({.path = "/a/3.jpg"});
    int64_t big = add({.path = "/a/4.jpg", .size = 5});
    auto page = [&](std::string_view json) {
        return browse_page(conn_, request_of(json), {}, 0);
    };
    auto refused = [&](std::string_view json) {
        auto p = page(json);
        return p ? std::string("accepted") : p.error().text();
    };
    // A cursor is valid only for the sort and grouping that produced it. Used with others, its
    // values would be compared with the wrong columns, so each mismatch or missing part is refused
    // with its own message.
    EXPECT_EQ(refused(R"({"scope":{"kind":"all"},"sort":"captured","direction":"asc",
        "cursor":{"sort":"name","id":1,"text":"a"}})"),
              "游标与排序方式不一致，请重新加载");
    EXPECT_EQ(refused(R"({"scope":{"kind":"all"},"sort":"captured","direction":"asc","group":"month",
        "cursor":{"sort":"captured","id":1}})"),
              "游标与分组方式不一致，请重新加载");
    EXPECT_EQ(refused(R"({"scope":{"kind":"all"},"sort":"captured","direction":"asc","group":"month",
        "cursor":{"sort":"captured","group":"month","id":1}})"),
              "分组游标缺少分组值，请重新加载");
    // Text sorts need their text. A missing number, in contrast, is allowed and has a meaning, as
    // the cases below show.
    EXPECT_EQ(refused(R"({"scope":{"kind":"all"},"sort":"place","direction":"asc",
        "cursor":{"sort":"place","id":1}})"),
              "文本排序缺少游标值，请重新加载");

    // Descending capture order ends with the undated tail by descending id; a
    // cursor without number continues inside that tail.
    auto first = page(R"({"scope":{"kind":"all"},"sort":"captured","direction":"desc","limit":2})");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rows.size(), 2u);
    EXPECT_EQ(first->rows[0].id, dated);
    EXPECT_EQ(first->rows[1].id, big);
    // The last row of this page is undated, so its cursor has no number to carry.
    EXPECT_FALSE(first->next_cursor->number);
    auto tail = page(fmt::format(R"({{"scope":{{"kind":"all"}},"sort":"captured","direction":"desc",
        "cursor":{{"sort":"captured","id":{}}}}})", big));
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->rows.size(), 2u);
    EXPECT_EQ(tail->rows[0].id, undated2);
    EXPECT_EQ(tail->rows[1].id, undated1);
    // Only a page asked for without a cursor counts the total; later pages leave it out.
    EXPECT_FALSE(tail->total);

    // A size cursor without number continues after -1: everything.
    auto size = page(R"({"scope":{"kind":"all"},"sort":"size","direction":"asc",
        "cursor":{"sort":"size","id":0}})");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->rows.size(), 4u);
}

// A city is stored under its Chinese name when it has one; the English page
// shows its English name, and a search finds it by either.
TEST_F(BrowseDb, SearchFindsCitiesByTheirNameInEitherLanguage) {
    // The search for English names depends on this registration, so the test does it itself
    // instead of relying on another test having run first.
    commands::register_city_search_names();
    int64_t paris = add({.path = "/p/a.jpg", .place_city = "巴黎"});
    int64_t tokyo = add({.path = "/p/b.jpg", .place_city = "东京"});
    int64_t arezzo = add({.path = "/p/c.jpg", .place_city = "Arezzo"});
    int64_t typed = add({.path = "/p/d.jpg", .place_city = "巴黎", .place_override = "Home"});
    // Has the city searched for, but is missing, so no case may return it.
    add({.path = "/p/gone.jpg", .status = "missing", .place_city = "巴黎"});
    using V = std::vector<int64_t>;
    // An override does not hide the city that was looked up: the row typed as "Home" is found by
    // both. Part of a name is enough, and "Londres", which no row has in either language, finds
    // nothing.
    const std::pair<const char*, V> cases[] = {
        {"Paris", V{paris, typed}},  // the looked-up city stays searchable, as before
        {"paris", V{paris, typed}},
        {"巴黎", V{paris, typed}},
        {"Tokyo", V{tokyo}},
        {"东京", V{tokyo}},
        {"Tok", V{tokyo}},
        {"Arezzo", V{arezzo}},
        {"Home", V{typed}},
        {"Londres", V{}},
    };
    for (const auto& [text, want] : cases) {
        auto r = browse_page(conn_,
                             request_of(fmt::format(
                                 R"({{"scope":{{"kind":"all"}},"sort":"name","direction":"asc","search":{}}})",
                                 Json(text).dump())),
                             {}, 0);
        ASSERT_TRUE(r) << text;
        V got;
        for (const auto& row : r->rows) got.push_back(row.id);
        // The name order is not the point here, so the ids are put in the order of insertion,
        // which is how the expected lists are written.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << text;
    }
}

TEST_F(BrowseDb, GroupKeysMatchTheirSqlExpressions) {
    // Awkward inputs for the keys: a path without a slash, non-ASCII folders, a negative date, a
    // date of exactly 0, and 1709251199, the last second of 29 February 2024 in UTC.
    add({.path = "noslash.jpg"});
    add({.path = "/été/ß/Ä1.jpg", .captured_at_local = 1'709'251'199, .place_city = "Zürich"});
    add({.path = "/x.jpg", .captured_at_local = -5, .kind = "live_pair", .favorite = 1,
         .cull_state = 2});
    add({.path = "/a/b.mp4", .captured_at_local = 0, .kind = "video", .camera_make = "Canon",
         .cull_state = 3});
    for (auto group : {BrowseGroup::Folder, BrowseGroup::Kind, BrowseGroup::Year,
                       BrowseGroup::Month, BrowseGroup::Day, BrowseGroup::Place,
                       BrowseGroup::Camera, BrowseGroup::Favorite, BrowseGroup::Cull}) {
        // Each key exists twice, as an SQL expression and as a C++ function on a loaded row. If
        // the two disagreed, a group value taken from a row would no longer name the group in
        // which SQL sorted it.
        auto g = group_key_expr(group);
        ASSERT_TRUE(g);
        auto st = conn_.prepare(fmt::format("SELECT {}, id FROM assets ORDER BY id", g->expr));
        ASSERT_TRUE(st);
        std::vector<std::string> sql_keys;
        while (*st->step()) sql_keys.push_back(st->text(0));
        std::vector<int64_t> all_ids(sql_keys.size());
        // Ids are 1 to n without gaps, because the database is new and nothing has been deleted.
        std::iota(all_ids.begin(), all_ids.end(), 1);
        auto rows = load_summary_rows(conn_, all_ids, {});
        ASSERT_TRUE(rows);
        // Brings the rows into the id order of the SQL keys, since the two lists are compared by
        // position.
        std::sort(rows->begin(), rows->end(), [](auto& a, auto& b) { return a.id < b.id; });
        for (std::size_t i = 0; i < rows->size(); ++i)
            EXPECT_EQ(row_group_key(group, (*rows)[i]), sql_keys[i])
                << to_str(group) << " " << (*rows)[i].path;
    }
    auto rows = load_summary_rows(conn_, std::vector<int64_t>{1, 2}, {});
    ASSERT_TRUE(rows);
    std::sort(rows->begin(), rows->end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(row_group_key(BrowseGroup::Folder, (*rows)[0]), "");
    EXPECT_EQ(row_group_key(BrowseGroup::Day, (*rows)[1]), "2024-02-29");
    // A row without a camera gets a marker of its own and not an empty key, unlike the folder key
    // of a path without a slash.
    EXPECT_EQ(row_group_key(BrowseGroup::Camera, (*rows)[1]), "\xF4\x8F\xBF\xBF");
}

// ---- paging: every sort, direction and grouping ----

namespace {

// A library with ties in every sort key: shared capture times, NULL and negative
// dates, equal names and equal natural keys, case variants of places and cameras,
// missing and error rows.
void generate_library(Connection& conn, int count, uint32_t seed) {
    // The engine's sequence for a given seed is fixed by the C++ standard, and the plain remainder
    // avoids the library distributions, whose results may differ between implementations. The same
    // seed thus gives the same library, but one added or moved pick changes all rows after it.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const char* names[] = {"IMG_0001.JPG", "IMG_0001.PNG", "IMG_1.jpg", "img_001.JPG",
                           "IMG_10.jpg",   "IMG_2.jpg",    "a.jpg",     "A.jpg",
                           "Z9.heic",      "ä1.jpg",       "photo 12 (3).jpg"};
    const char* folders[] = {"/lib", "/lib/2024", "/lib/2024/trip", "/Lib/x", "/other", "/é"};
    const char* places[] = {"Paris", "paris", "Lyon", "", "Zürich"};
    const char* cameras[] = {"X100", "x100", "EOS R5", ""};
    const char* sources[] = {"exif_original", "exif_digitized", "file_name", "file_modified"};
    const char* kinds[] = {"image", "image", "video", "live_pair"};
    // About one row in six is missing and so never listed; a scope holds fewer rows than were
    // inserted.
    const char* statuses[] = {"ok", "ok", "ok", "ok", "error", "missing"};
    const int64_t base = 1'700'000'000;
    // One transaction for the whole batch, as SQLite would otherwise commit each insert by itself,
    // which is far slower.
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    for (int i = 0; i < count; ++i) {
        AssetRow r;
        std::string name = names[pick(std::size(names))];
        // The row number as a folder keeps the paths unique while the file names repeat, for
        // example "/lib/17/a.jpg" and "/lib/18/a.jpg".
        r.path = fmt::format("{}/{}/{}", folders[pick(std::size(folders))], i, name);
        r.filename = name;
        // Ten equal chances: 0 to 5 give a local time on one of 40 half-day steps, 6 a negative
        // one, 7 a UTC time only, and 8 and 9 no date at all.
        int when = pick(10);
        if (when < 6) r.captured_at_local = base + pick(40) * 43200;  // many equal times
        else if (when == 6) r.captured_at_local = -86400;
        // Reading the local time is allowed because every value below 7 has set it. A third of
        // these rows also get a UTC time, zero to two hours earlier.
        if (when < 7 && pick(3) == 0) r.captured_at_utc = *r.captured_at_local - 3600 * pick(3);
        if (when == 7) r.captured_at_utc = base + pick(40) * 43200;
        r.date_source = sources[pick(4)];
        r.kind = kinds[pick(4)];
        r.status = statuses[pick(std::size(statuses))];
        const char* place = places[pick(std::size(places))];
        // An empty string leaves both columns unset, so the row has no place; otherwise one of the
        // two is picked, as either can supply the name.
        if (*place) (pick(2) ? r.place_city : r.place_override) = place;
        const char* camera = cameras[pick(std::size(cameras))];
        if (*camera) (pick(2) ? r.camera_model : r.camera_make) = camera;
        r.size = 100 * pick(8);
        r.mtime = base + pick(6);
        // Videos always get a duration, other kinds only one time in five, which leaves many rows
        // without one for the duration sort.
        if (r.kind == "video" || pick(5) == 0) r.duration_ms = 1000 * pick(4);
        r.favorite = pick(4) == 0;
        r.cull_state = pick(4);
        testkit::insert_asset(conn, r);
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
}

// The request has neither sort nor direction; the test adds them before parsing, since the reader
// refuses a request without them.
struct PagingCase {
    std::string request;  // scope and filters
    std::vector<int64_t> page_sizes;
};

// The order counts: the paging test walks this list to work out which offset each sort starts
// with.
const BrowseSort kPagedSorts[] = {BrowseSort::Captured, BrowseSort::Name,  BrowseSort::Place,
                                  BrowseSort::Camera,   BrowseSort::Mtime, BrowseSort::Size,
                                  BrowseSort::Duration};

}  // namespace

// A sort per test, so that the suite's shards share the long walk.
class BrowsePaging : public BrowseDb, public ::testing::WithParamInterface<BrowseSort> {};

// Takes the unpaged id list as the reference, then follows the cursors from page to page and
// demands the same ids in the same order. That catches rows lost, repeated or moved at a page
// boundary, which ties in the sort key make likely.
TEST_P(BrowsePaging, KeysetPagingMatchesTheUnpagedOrder) {
    generate_library(conn_, 2000, 7);
    // Must come after the rows are in, since a row added later would make the stored keys
    // unusable.
    ASSERT_TRUE(refresh_sort_keys(conn_, 60));
    ASSERT_TRUE(sort_key_usable(conn_, 60));
    // Page size 1 walks every row boundary; it runs over a scope of a few hundred
    // rows to keep the run short, the larger sizes over more.
    const PagingCase cases[] = {
        {R"({"scope":{"kind":"all"}})", {120}},
        {R"({"scope":{"kind":"subtree","path":"/lib/2024/trip","includeChildren":true}})", {7}},
        {R"({"scope":{"kind":"subtree","path":"/other","includeChildren":true},
             "filters":{"kinds":["image"]}})",
         {1}},
    };
    const BrowseGroup groups[] = {BrowseGroup::None,  BrowseGroup::Folder,   BrowseGroup::Kind,
                                  BrowseGroup::Year,  BrowseGroup::Month,    BrowseGroup::Day,
                                  BrowseGroup::Place, BrowseGroup::Camera,   BrowseGroup::Favorite,
                                  BrowseGroup::Cull};
    // 60 matches the materialised keys (sort_key serves); 120 and none use the
    // computed key.
    const std::optional<int32_t> offsets[] = {60, 120, std::nullopt};
    const BrowseSort sort = GetParam();
    // The turn of the keys goes on from sort to sort as in one walk of them all.
    int offset_turn = 0;
    for (const auto& c : cases) {
        for (auto each : kPagedSorts) {
            if (each != sort) {
                // Skips as many turns as the other sort would have used: 2 directions times 10
                // groups are 20. In the first case Name starts at turn 0 and Place at 20, and 20 %
                // 3 = 2 selects the run without an offset.
                if (each != BrowseSort::Captured) offset_turn += 2 * static_cast<int>(std::size(groups));
                continue;
            }
            for (auto dir : {SortDirection::Asc, SortDirection::Desc}) {
                for (auto group : groups) {
                  // The capture sort runs under every kind of key; the others under one.
                  std::vector<std::optional<int32_t>> run_offsets(std::begin(offsets),
                                                                  std::end(offsets));
                  if (sort != BrowseSort::Captured) run_offsets = {offsets[offset_turn++ % 3]};
                  for (auto offset : run_offsets) {
                    Json base = testkit::json_of(c.request);
                    // Placeholders that satisfy the reader; the real sort, direction and group are
                    // set on the parsed request.
                    base["sort"] = "name";
                    base["direction"] = "asc";
                    BrowseRequest r = request_of(base.dump());
                    r.sort = sort;
                    r.direction = dir;
                    r.group = group;
                    auto all = browse_ids(conn_, r, std::nullopt, {}, offset);
                    ASSERT_TRUE(all) << all.error().debug();
                    // Guards against a scope that has become too small to test anything, where the
                    // comparison below would pass for lack of rows.
                    ASSERT_GT(all->size(), 80u);
                    ASSERT_EQ(std::set<int64_t>(all->begin(), all->end()).size(), all->size());
                    for (int64_t size : c.page_sizes) {
                        r.limit = size;
                        // Each page size starts again from the top, so a cursor left by the size
                        // before must not carry over.
                        r.cursor.reset();
                        std::vector<int64_t> paged;
                        std::optional<int64_t> total;
                        // Bounds the walk if a cursor fails to advance. With 2000 rows and at
                        // least one row to a page, a correct walk ends well before 5000 pages.
                        for (int guard = 0; guard < 5000; ++guard) {
                            auto page = browse_page(conn_, r, {}, offset);
                            ASSERT_TRUE(page) << page.error().debug();
                            if (!r.cursor) total = page->total;
                            else ASSERT_FALSE(page->total);
                            ASSERT_LE(page->rows.size(), static_cast<std::size_t>(size));
                            for (const auto& row : page->rows) paged.push_back(row.id);
                            if (!page->next_cursor) break;
                            // The cursor travels through JSON as the page sends it.
                            auto back = commands::deserialize_browse_cursor(
                                testkit::json_of(commands::browse_cursor_json(*page->next_cursor).dump()));
                            // Two layers: the parse must succeed, and the cursor in it must be
                            // present, as null is valid JSON for no cursor.
                            ASSERT_TRUE(back && *back);
                            r.cursor = **back;
                        }
                        ASSERT_EQ(paged, *all)
                            << c.request << " sort " << to_str(sort) << " " << to_str(dir)
                            << " group " << to_str(group) << " page " << size << " offset "
                            << offset.value_or(-1);
                        // The total comes from the first page and must count the whole scope, not
                        // the rows of that page.
                        EXPECT_EQ(total, static_cast<int64_t>(all->size()));
                    }
                  }
                }
            }
        }
    }
}

// The sort's own name becomes the suffix of the test name, so one sort can be run alone with a
// filter.
INSTANTIATE_TEST_SUITE_P(EachSort, BrowsePaging, ::testing::ValuesIn(kPagedSorts),
                         [](const ::testing::TestParamInfo<BrowseSort>& info) {
                             return std::string(to_str(info.param));
                         });

TEST_F(BrowseDb, NameSortKeepsEqualNaturalKeysApart) {
    // Keys that differ only after a digit run's NUL: a case-folding comparison
    // stops at the NUL and takes them for equal.
    std::vector<int64_t> want;
    for (const char* name : {"IMG_0001.PNG", "IMG_0001.JPG", "IMG_1.jpg", "IMG_0001.HEIC"})
        add({.path = fmt::format("/a/{}/{}", want.size(), name), .filename = name});
    auto all = ids(R"({"scope":{"kind":"all"},"sort":"name","direction":"asc"})");
    // One row per page puts a cursor between every two neighbours, so keys wrongly taken for equal
    // would show up as a lost or repeated row.
    BrowseRequest r = request_of(R"({"scope":{"kind":"all"},"sort":"name","direction":"asc","limit":1})");
    std::vector<int64_t> paged;
    for (;;) {
        auto page = browse_page(conn_, r, {}, 0);
        ASSERT_TRUE(page);
        for (auto& row : page->rows) paged.push_back(row.id);
        if (!page->next_cursor) break;
        r.cursor = page->next_cursor;
    }
    EXPECT_EQ(paged, all);
    // Agreement alone is not enough, as both lists could lack the same row.
    EXPECT_EQ(paged.size(), 4u);
}

TEST_F(BrowseDb, PageSizesAndTotals) {
    ASSERT_TRUE(conn_.execute_batch("BEGIN"));
    // One more than the default page size of 120, so that a second page exists and holds a single
    // row.
    for (int i = 0; i < 121; ++i) add({.path = fmt::format("/a/{}.jpg", i)});
    ASSERT_TRUE(conn_.execute_batch("COMMIT"));
    // The argument is raw JSON added before the closing brace, so it is either empty or begins
    // with a comma.
    auto page = [&](std::string extra) {
        auto p = browse_page(
            conn_,
            request_of(R"({"scope":{"kind":"folder","path":"/a"},"sort":"size","direction":"asc")" +
                       extra + "}"),
            {}, 0);
        EXPECT_TRUE(p);
        return p ? *p : BrowsePage{};
    };
    EXPECT_EQ(page("").rows.size(), 120u);
    // Limits below 1 are raised to 1 instead of being refused or giving an empty page.
    EXPECT_EQ(page(R"(,"limit":0)").rows.size(), 1u);
    EXPECT_EQ(page(R"(,"limit":-5)").rows.size(), 1u);
    auto first = page("");
    EXPECT_EQ(first.total, 121);
    ASSERT_TRUE(first.next_cursor);
    auto second = page(R"(,"cursor":)" + commands::browse_cursor_json(*first.next_cursor).dump());
    EXPECT_EQ(second.rows.size(), 1u);
    EXPECT_FALSE(second.next_cursor);
    EXPECT_FALSE(second.total);
    // Ids start at 1 in a new database, so 121 is the last row added. The 120 left fill one page
    // exactly, and that page must not offer a cursor to an empty one.
    ASSERT_TRUE(conn_.execute_batch("DELETE FROM assets WHERE id = 121"));
    auto exact = page("");
    EXPECT_EQ(exact.rows.size(), 120u);
    EXPECT_FALSE(exact.next_cursor);
    EXPECT_EQ(exact.total, 120);
    auto none = browse_page(conn_, request_of(R"({"scope":{"kind":"favorites"},"sort":"size","direction":"asc"})"), {}, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->rows.empty());
    EXPECT_EQ(none->total, 0);
    Json shape = commands::browse_page_json(*none);
    // A page without rows still writes all three fields, with null for the absent cursor and 0 for
    // the total.
    EXPECT_EQ(shape.dump(), R"({"rows":[],"nextCursor":null,"total":0})");
}

TEST_F(BrowseDb, YearGroupsRunNewestFirstWhateverTheSortDirection) {
    // Two dates in each of two years, inserted out of order, so that neither the insertion order
    // nor a plain sort by time gives the expected list.
    int64_t jun23 = add({.path = "/a/1.jpg", .captured_at_local = 1'685'620'800});
    int64_t jan24 = add({.path = "/a/2.jpg", .captured_at_local = 1'704'153'600});
    int64_t jun24 = add({.path = "/a/3.jpg", .captured_at_local = 1'717'200'000});
    int64_t jan23 = add({.path = "/a/4.jpg", .captured_at_local = 1'672'617'600});
    int64_t undated = add({.path = "/a/5.jpg"});
    auto order = ids(
        R"({"scope":{"kind":"all"},"sort":"captured","direction":"asc","group":"year"})");
    // The years run 2024, 2023 although the direction is ascending; within a year the direction
    // holds, so January comes before June.
    EXPECT_EQ(order, (std::vector<int64_t>{jan24, jun24, jan23, jun23, undated}));
    // Undated rows come last in both directions, inside and outside groups.
    auto newest = ids(R"({"scope":{"kind":"all"},"sort":"captured","direction":"desc"})");
    EXPECT_EQ(newest, (std::vector<int64_t>{jun24, jan24, jun23, jan23, undated}));
}
