/*
 * Covers two things that cross the program's edges: errors as they are shown and sent, and JSON as
 * it is read. The error tests build each kind through its factory and compare code, display text,
 * debug text and the JSON form. The parser tests check that repeated keys and number kinds
 * survive, and that text nested too deeply is refused with a message.
 */
#include "lib/error.hpp"

#include <gtest/gtest.h>

#include "lib/json.hpp"

using tavrin::AppError;

TEST(AppError, EveryVariantRendersItsCodeAndMessage) {
    struct Case {
        AppError error;
        const char* code;
        const char* message;
    };
    // The general kinds have a fixed code and put a Chinese prefix before the message. Update and
    // diagnostics errors bring their own code and show the message as given. The database number
    // 2067 does not appear in the text, while the errno does, as "os error 2".
    const Case cases[] = {
        {AppError::database(2067, "UNIQUE constraint failed: assets.path"), "database",
         "数据库错误：UNIQUE constraint failed: assets.path"},
        {AppError::io_errno(ENOENT), "io", "文件系统错误：No such file or directory (os error 2)"},
        {AppError::not_found("照片不存在"), "not_found", "找不到：照片不存在"},
        {AppError::invalid_argument("已经有一个批量操作在进行中"), "invalid_argument",
         "参数无效：已经有一个批量操作在进行中"},
        {AppError::unsupported("x"), "unsupported", "暂不支持：x"},
        {AppError::internal("数据库连接不可用"), "internal", "内部错误：数据库连接不可用"},
        {AppError::update("update_busy", "已经有一个下载在进行"), "update_busy",
         "已经有一个下载在进行"},
        {AppError::diagnostics("diagnostics_too_large", "报告太大"), "diagnostics_too_large",
         "报告太大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.debug());
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.display(), c.message);
        auto v = tavrin::error_to_ipc_value(c.error);
        // Compared as text, so code must come before message and the Chinese must stay unescaped.
        EXPECT_EQ(v.dump(),
                  std::string(R"({"code":")") + c.code + R"(","message":")" + c.message + "\"}");
    }
}

TEST(AppError, DebugFormNamesTheVariant) {
    EXPECT_EQ(AppError::not_found("a").debug(), "NotFound(\"a\")");
    EXPECT_EQ(AppError::update("update_busy", "m").debug(),
              "Update { code: \"update_busy\", message: \"m\" }");
}

TEST(JsonParse, KeepsRepeatedKeysAndNumberKinds) {
    auto j = tavrin::parse_json_keep_duplicates(
        R"({"a":1,"b":{"x":176.0,"x":2},"a":3,"l":[1,{"k":null}]})");
    ASSERT_TRUE(j);
    // Four members, because both "a" entries are counted beside "b" and "l".
    EXPECT_EQ(j->size(), 4u);
    EXPECT_EQ((*j)["a"], 1);  // lookups see the first member
    EXPECT_EQ(tavrin::first_duplicate_key(*j), "a");
    // Only the object's own members are compared: "x" repeats earlier in the text than "a", yet it
    // is reported only when "b" itself is asked.
    EXPECT_EQ(tavrin::first_duplicate_key((*j)["b"]), "x");
    EXPECT_TRUE((*j)["b"].begin()->is_number_float());
    EXPECT_TRUE((*j)["l"][1]["k"].is_null());
    std::string err;
    EXPECT_FALSE(tavrin::parse_json_keep_duplicates("{\"a\":", &err));
    EXPECT_FALSE(err.empty());
}

TEST(JsonParse, BoundsNestingDepth) {
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(tavrin::parse_json_keep_duplicates(nested(tavrin::kMaxJsonDepth, '[', ']')));
    // One level past the limit is refused just as 100000 levels are; the limit itself was accepted
    // above.
    for (std::size_t depth : {tavrin::kMaxJsonDepth + 1, std::size_t(100000)}) {
        std::string err;
        EXPECT_FALSE(tavrin::parse_json_keep_duplicates(nested(depth, '[', ']'), &err)) << depth;
        EXPECT_NE(err.find("nesting deeper than 512 levels"), std::string::npos) << err;
    }
    // Objects count the same, even while the text is still open.
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    std::string err;
    EXPECT_FALSE(tavrin::parse_json_keep_duplicates(objects, &err));
    EXPECT_NE(err.find("nesting deeper"), std::string::npos) << err;
}
