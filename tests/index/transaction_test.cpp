// Transactions: a failing body rolls back its work; a transaction opened inside
// another runs under a savepoint, so its failure takes back only its own work.

#include <gtest/gtest.h>

#include "index/db.hpp"

using namespace tavrin;
using namespace tavrin::index;

TEST(Transactions, NestedWorkRollsBackAloneAndTheOuterDecides) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (v INTEGER)"));
    auto values = [&] {
        auto st = c->prepare("SELECT COALESCE(group_concat(v, ','), '') FROM t");
        return *st->step() ? st->text(0) : std::string("?");
    };
    auto outer = with_transaction(*c, [&]() -> Status {
        if (auto i = c->execute("INSERT INTO t VALUES (1)"); !i) return fail(i.error());
        EXPECT_TRUE(in_transaction(*c));
        // The inner failure takes back the inner insert only.
        auto inner = with_transaction(*c, [&]() -> Status {
            if (auto i = c->execute("INSERT INTO t VALUES (2)"); !i) return fail(i.error());
            return fail(AppError::internal("inner failed"));
        });
        EXPECT_FALSE(inner);
        auto kept = with_transaction(*c, [&]() -> Status {
            if (auto i = c->execute("INSERT INTO t VALUES (3)"); !i) return fail(i.error());
            return {};
        });
        EXPECT_TRUE(kept);
        return {};
    });
    ASSERT_TRUE(outer);
    EXPECT_FALSE(in_transaction(*c));
    EXPECT_EQ(values(), "1,3");
    // An outer failure takes back what its inner transactions committed.
    auto failed = with_transaction(*c, [&]() -> Status {
        EXPECT_TRUE(with_transaction(*c, [&]() -> Status {
            if (auto i = c->execute("INSERT INTO t VALUES (4)"); !i) return fail(i.error());
            return {};
        }));
        return fail(AppError::internal("outer failed"));
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(values(), "1,3");
}
