#pragma once
// A whole copy of a library database, taken through a connection of its own so
// that it never waits on, nor disturbs, the program's writer.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::index {

struct CopyFailure {
    bool at_open = false;  // the database could not be opened; else the copy failed
    std::string why;       // SQLite's own words
};

// Writes a consistent copy of the database at `db_path` into `target`, which must
// not exist yet. nullopt on success.
std::optional<CopyFailure> copy_database(const std::filesystem::path& db_path,
                                         const std::filesystem::path& target);

}  // namespace tavrin::index
