// Reading organize requests and scopes from the page's JSON: required keys,
// value sets, nulls, and the keys that are passed over.

#include "commands/plan_request.hpp"
#include "organize/request.hpp"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::organize;
using tavrin::commands::read_asset_scope;
using tavrin::commands::read_plan_request;

// The reader reports one error as plain text, and the page may match on that wording, so the
// messages are compared whole, backticks and list order included.
TEST(PlanRequestReader, RefusesWhatItCannotReadAndNamesTheKey) {
    struct Case {
        const char* json;
        const char* want;  // the refusal, or "" when the request reads
    };
    // Each refused entry spoils one thing, so the message can come from that key alone. Null is
    // judged key by key: `grouping` and `skipUndated` refuse it, while the last entry shows
    // `scope` and `template` taking it and the unknown `extra` being passed over.
    const Case cases[] = {
        {R"({"kind":"move","grouping":"none"})", ""},
        {R"({"grouping":"none"})", "missing field `kind`"},
        {R"({"kind":"move"})", "missing field `grouping`"},
        {R"({"kind":"move","grouping":null})", "invalid type: null, expected a string"},
        {R"({"kind":"shred","grouping":"none"})",
         "unknown variant `shred`, expected one of `rename`, `move`, `copy`"},
        {R"({"kind":"move","grouping":"none","skipUndated":null})",
         "invalid type: null, expected a boolean"},
        {R"({"kind":"move","grouping":"none","unknownDate":"later"})",
         "unknown variant `later`, expected `folder` or `stay`"},
        {R"({"kind":"move","grouping":"none","structure":{"segments":["week"]}})",
         "unknown variant `week`, expected one of `year`, `month`, `day`, `date_compact`"},
        {R"({"kind":"move","grouping":"none","structure":{}})", "missing field `segments`"},
        {R"({"kind":"move","grouping":"none","scope":{"kind":"subtree"}})", "missing field `path`"},
        {R"({"kind":"move","grouping":"none","scope":{"kind":"album"}})",
         "unknown variant `album`, expected one of `folder`, `subtree`, `day`, `undated`, "
         "`place`, `assets`"},
        {R"({"kind":"move","grouping":"none","targets":[{"assetIds":[1]}]})",
         "missing field `destinationRoot`"},
        {R"({"kind":"move","grouping":"none","renameOverrides":[{"assetId":1}]})",
         "missing field `filename`"},
        {R"({"kind":"move","grouping":"none","scope":null,"template":null,"extra":1})", ""},
    };
    for (const auto& c : cases) {
        // A request that reads becomes an empty string, which lets one comparison cover both
        // outcomes: a wrongly accepted request shows up as "" against the expected message.
        auto r = read_plan_request(Json::parse(c.json));
        EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.json;
    }

    // Fills in the optional keys together, so that a value dropped or put in the wrong field shows
    // in the checks below.
    auto full = read_plan_request(Json::parse(
        R"({"kind":"copy","grouping":"none","scope":{"kind":"subtree","path":"/p/","includeChildren":true},
            "template":" {date} ","destinationRoot":"/d","structure":{"segments":["date_compact"]},
            "unknownDate":"stay","skipUndated":true,
            "renameOverrides":[{"assetId":3,"filename":"x"},{"assetId":3,"filename":"y"}],
            "targets":[{"destinationRoot":"/t","assetIds":[1,2],"structure":null}]})"));
    // Stops here on a refusal, because the lines below dereference the result.
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->kind, PlanKind::Copy);
    EXPECT_EQ(full->scope->kind, AssetScope::Kind::Subtree);
    EXPECT_TRUE(full->scope->include_children);
    // The template keeps its outer spaces; reading does not trim it.
    EXPECT_EQ(full->template_text, " {date} ");
    EXPECT_EQ(full->structure->segments, (std::vector<FolderSegment>{FolderSegment::DateCompact}));
    EXPECT_EQ(full->unknown_date, UnknownDatePolicy::Stay);
    EXPECT_TRUE(full->skip_undated);
    // Both overrides name asset 3 and both survive: the reader neither merges nor refuses
    // duplicates, so code using the list has to expect them.
    EXPECT_EQ(full->rename_overrides.size(), 2u);
    ASSERT_EQ(full->targets->size(), 1u);
    // A null `structure` inside a target reads as no structure at all, not as an empty one.
    EXPECT_FALSE((*full->targets)[0].structure);

    auto day = read_asset_scope(Json::parse(R"({"kind":"day","start":86400})"));
    ASSERT_TRUE(day);
    EXPECT_EQ(day->start, 86400);
    // Ids must be JSON integers. The string "1" is not converted, and the message quotes the
    // offending value with its type.
    EXPECT_EQ(read_asset_scope(Json::parse(R"({"kind":"assets","ids":["1"]})")).error(),
              R"(invalid type: string "1", expected i64)");
}
