/*
 * Sends JSON text through the dispatcher and turns an unexpected outcome into a test failure that
 * shows the reply's own message.
 */
#include "support/command_fixture.hpp"

namespace tavrin::testkit {

commands::Reply CommandTest::call(std::string_view name, std::string_view args) {
    auto v = parse_json_keep_duplicates(args);
    EXPECT_TRUE(v) << args;
    return dispatcher_.invoke(name, *v);
}

Json CommandTest::ok(std::string_view name, std::string_view args) {
    commands::Reply r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << args << " "
                        << (r.error() ? r.error()->display() : r.rejection().value_or(""));
    return r.value();
}

Json CommandTest::ok(const commands::Reply& r) {
    EXPECT_TRUE(r.ok()) << (r.error() ? r.error()->display() : r.rejection().value_or(""));
    return r.value();
}

// A reply that was rejected, and so has no error, gives an empty string.
std::string CommandTest::err(const commands::Reply& r) {
    EXPECT_FALSE(r.ok());
    return r.error() ? r.error()->display() : "";
}

int64_t CommandTest::add(const AssetRow& row) {
    auto db = app_.db();
    return insert_asset(*db, row);
}

// A failed query fails the test and then returns no value, the same result as a query that ran but
// found none.
std::optional<int64_t> CommandTest::int_of(const std::string& sql) {
    auto db = app_.db();
    auto v = db->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v ? *v : std::nullopt;
}

}  // namespace tavrin::testkit
