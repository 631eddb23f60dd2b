#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "index/db.hpp"

namespace tavrin::index {

inline constexpr int64_t kSchemaVersion = 56;

struct Migration {
    int64_t version;
    std::string_view sql;
    // Work SQL alone cannot say, run after `sql` in the same transaction.
    Status (*then)(Connection&) = nullptr;
};

// The scripts, in order. Written once; a correction is always a new entry.
std::span<const Migration> migrations();

// Brings `user_version` up to the newest migration, one transaction per script.
Status run_migrations(Connection& conn);
// Same runner over any table of scripts (tests inject failing ones).
Status run_migrations(Connection& conn, std::span<const Migration> table);

// Registers the SQL function natural_key(text).
Status register_natural_key(Connection& conn);

// Opens library.sqlite: pragmas, natural_key, migrations. What a killed process
// left set aside stays so (scan::start_index_upkeep makes it again).
Result<Connection> open_library_db(const std::filesystem::path& path);

}  // namespace tavrin::index
