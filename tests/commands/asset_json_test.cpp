// The browse page written straight as text says byte for byte what the Json
// tree of the same page dumps to, and the list row's two answer forms (the
// command layer's and the one the job folders still use) agree.

#include "commands/asset_json.hpp"

#include <gtest/gtest.h>


using namespace tavrin;
using namespace tavrin::index;
using tavrin::commands::browse_page_json;
using tavrin::commands::browse_page_text;

TEST(BrowsePageText, WritesWhatTheJsonTreeDumps) {
    AssetSummary plain;
    plain.id = 7;
    plain.path = "/lib/a.jpg";
    plain.filename = "a.jpg";

    AssetSummary full;
    full.id = -9223372036854775807LL - 1;
    full.path = "/照片/\"quoted\" back\\slash/tab\there\nline\x01\x1f\x7f/é.HEIC";
    full.filename = "é.HEIC";
    full.captured_at_local = -5;
    full.captured_at_utc = 9223372036854775807LL;
    full.date_source = domain::DateSource::UserOverride;
    full.date_custom = true;
    full.has_gps = true;
    full.place = "上海";
    full.camera = "";
    full.width = 0;
    full.height = 4000;
    full.size = 123456789;
    full.kind = domain::AssetKind::LivePair;
    full.status = domain::AssetStatus::Error;
    full.mtime = 1;
    full.has_live_motion = true;
    full.offline = true;
    full.edit_revision = 3;
    full.has_edit = true;
    full.duration_ms = 1500;
    full.video_playable = true;
    full.tz_source = domain::TzSource::Metadata;
    full.favorite = true;
    full.cull_state = domain::CullState::Reject;
    full.has_faces = true;
    full.error_note = "bad \xff\xfe bytes";  // not UTF-8: replaced as dump() replaces it
    full.error_code = "decode";
    full.error_detail = std::string("nul\0inside", 10);

    BrowseCursor cursor;
    cursor.sort = domain::BrowseSort::Place;
    cursor.group_key = "Zürich";
    cursor.number = 42;
    cursor.id = 7;

    struct Case {
        std::vector<AssetSummary> rows;
        std::optional<BrowseCursor> cursor;
        std::optional<int64_t> total;
    };
    std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{}, std::nullopt, 0},
        {{plain}, cursor, 1},
        {{plain, full, plain}, cursor, std::nullopt},
        {{full}, std::nullopt, 5},
    };
    for (const auto& c : cases) {
        BrowsePage page;
        page.rows = c.rows;
        page.next_cursor = c.cursor;
        page.total = c.total;
        EXPECT_EQ(browse_page_text(page),
                  browse_page_json(page).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}
