#include "index/app_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavrin;

TEST(LockDb, AHolderThatFailsMidUnitPoisonsTheConnection) {
    auto conn = index::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    AppState state(std::move(*conn), "db", "thumbs", nullptr);
    {
        auto g = lock_db(state);
        ASSERT_TRUE(g);
        EXPECT_TRUE((*g)->execute_batch("CREATE TABLE t(x)"));
    }
    EXPECT_TRUE(lock_db(state));  // a clean release leaves it usable
    try {
        auto g = lock_db(state);
        throw std::runtime_error("mid-unit failure");
    } catch (const std::runtime_error&) {
    }
    auto again = lock_db(state);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "内部错误：数据库连接不可用");
    EXPECT_EQ(lock_db_or_restart(state).error().display(),
              "内部错误：数据库连接状态异常，请重启应用");
}
