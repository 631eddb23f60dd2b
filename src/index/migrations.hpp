#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "index/db.hpp"

namespace tavrin::index {

inline constexpr int64_t kSchemaVersion = 72;

struct Migration {
    int64_t version;
    std::string_view sql;
    // Work SQL alone cannot say, run after `sql` in the same transaction.
    Status (*then)(Connection&) = nullptr;
    // Work over many rows, run after `sql` and `then` have committed, in batches of
    // rows taken in the order of their ids, each batch a transaction of its own that
    // also records the last id it did; the version is set with the last batch, so a
    // process that dies in between goes on after that id at its next start. Given
    // the last id done (none at first) and how many rows to take at most, a batch
    // answers the last id it took, or nothing when no row was left.
    Result<std::optional<int64_t>> (*batch)(Connection&, std::optional<int64_t> after,
                                            int64_t rows) = nullptr;
};

// How many rows a batch of a migration takes.
inline constexpr int64_t kMigrationBatchRows = 20'000;

// Tests fix the size of the batches and look at each.
struct MigrationHooks {
    int64_t batch_rows = 0;  // 0: kMigrationBatchRows
    // After each batch that did rows has committed: the version and the last id done.
    std::function<void(int64_t version, int64_t last_id)> after_batch;
};
void set_migration_hooks_for_tests(MigrationHooks hooks);

// The scripts, in order. Written once; a correction is always a new entry.
std::span<const Migration> migrations();

// Brings `user_version` up to the newest migration, one transaction per script
// (and per batch of a migration that works in batches).
Status run_migrations(Connection& conn);
// Same runner over any table of scripts (tests inject failing ones).
Status run_migrations(Connection& conn, std::span<const Migration> table);

// Registers the SQL function natural_key(text).
Status register_natural_key(Connection& conn);

// Opens library.sqlite: pragmas, natural_key, migrations. What a killed process
// left set aside stays so (scan::start_index_upkeep makes it again).
Result<Connection> open_library_db(const std::filesystem::path& path);

}  // namespace tavrin::index
