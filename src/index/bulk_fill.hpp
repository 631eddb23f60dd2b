#pragma once
// Filling the asset table in bulk. A library's first scan fills an empty table:
// the secondary indexes of assets and the trigger that feeds the text index are
// set aside and made again once at the end, which costs far less than keeping
// each up to date row by row. A later scan that adds many rows sets the same
// indexes aside and tells the text indexes of its new rows at its end
// (fts_behind). What was set aside is listed in deferred_indexes in the same
// transaction, so a process that dies in between finds it there and makes it
// again when it next opens the database.

#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// When the asset table is empty and nothing is set aside yet: sets the indexes
// and the trigger aside (one transaction) and answers true. Otherwise false, and
// nothing changes.
Result<bool> begin_bulk_fill(Connection& conn);

// Makes again everything deferred_indexes lists, fills the text indexes from the
// table when their trigger was among them and catches them up with the rows
// they are behind (one transaction). Nothing to do is success.
Status end_bulk_fill(Connection& conn);

// New rows from which a later fill sets indexes aside: each new row kept up to
// date costs a random page of every index, which grows with the library (about
// 0.15 ms a row at 100,000 assets, 0.2-0.3 ms at a million), while making the
// indexes again costs a pass over the whole table for each (about 17 µs a row
// of the library). The two meet near an eighth of the library at 100,000 assets
// and near 65,000 rows at a million.
inline constexpr int64_t kLaterFillMinRows = 20000;
inline constexpr int64_t kLaterFillMaxRows = 65536;
// The number of new rows from which a later fill into this library sets its
// indexes aside: an eighth of the assets, at least kLaterFillMinRows and at
// most kLaterFillMaxRows.
Result<int64_t> later_fill_rows(Connection& conn);

// A later fill of many new rows: sets aside the secondary indexes of assets
// (but the partial ones new rows do not enter) and notes the text indexes
// behind the rows to come (one transaction); answers whether it did. Indexes
// set aside already (a place refresh's) stay listed as they are. Nothing
// changes while a later fill is under way, or in an empty table or while its
// first scan fills it in bulk (a first scan's own).
Result<bool> begin_later_fill(Connection& conn);

// Rows left after a removal up to which making its indexes again holds the
// database about as long as one of its batches: a pass over the rows left for
// each index, some 5-25 ms at 8,192 rows.
inline constexpr int64_t kBriefRemakeRows = 8192;
// A removal of `rows` rows of one folder: each row deleted costs a seek and a
// delete in every index of assets, and a page of log for each where the folder's
// rows are scattered (some 10x the time a first scan spends writing the row, at
// a million assets on a loaded machine). Made again after the removal, an
// index over the rows left holds every write until it is made (about a second
// each over 900,000 rows, thirty of them; SQLite makes an index in one
// statement), so the removal keeps them, and the program's writes answer
// between its batches from its first to its last. Only a removal of at least
// later_fill_rows (or `least`, for tests of small libraries) that leaves at
// most kBriefRemakeRows sets them aside: each is then made again in a moment.
// Answers whether it does.
Result<bool> removal_sets_indexes_aside(Connection& conn, int64_t rows, int64_t least = 0);
// Sets aside one index of assets whose entries of one folder are scattered, one
// transaction (so that the caller can let others at the database between two);
// answers false when none is left. Kept: the foreign key lookups' and those in
// path order, where a folder's rows lie together.
Result<bool> set_aside_one_scattered_index(Connection& conn);

// Makes one index deferred_indexes lists again (one transaction, so that the
// caller can let others at the database between two) and answers true, or false
// when none is left or a scan's fill, which makes them at its end, is under way
// (a first scan's, or a later one whose text indexes are behind).
Result<bool> make_one_index_again(Connection& conn);

// What deferred_indexes lists to be made again, as it names them ("index:<name>").
Result<std::vector<std::string>> set_aside_indexes(Connection& conn);
// Makes the index `key` (as set_aside_indexes names it) again unless it is no
// longer listed, or a scan's fill is under way as for make_one_index_again (one
// transaction); answers whether it made it.
Result<bool> make_index_again(Connection& conn, std::string_view key);

// A first scan's fill cut short by a killed process leaves its text trigger set
// aside and the text indexes without the rows written. The trigger is made
// again and the text indexes are emptied and noted behind every row, as a later
// fill's are, so that they catch up in parts (one transaction); answers whether
// there was such a fill. The rows written meanwhile wait for the catch-up.
Result<bool> resume_cut_first_fill(Connection& conn);

// The text indexes and the rows above the id fts_behind notes. Notes the
// highest asset id unless an id is noted already or a first scan's bulk fill
// has the text trigger set aside, and answers whether it noted one (inside the
// caller's transaction).
Result<bool> note_text_indexes_behind(Connection& conn);
// Whether the text indexes are noted behind some rows.
Result<bool> text_indexes_noted_behind(Connection& conn);
// Tells the text indexes of every row above the noted id, one statement each,
// and clears the note (one transaction, or inside the caller's); nothing noted
// is success. `large` writes through the bulk fill's large buffer (a whole
// scan's rows at once).
Status catch_up_text_indexes(Connection& conn, bool large);
// The same for at most `most_ids` ids above the noted one, which it then moves
// up (one transaction); answers whether the note is cleared.
Result<bool> catch_up_text_indexes_in_part(Connection& conn, bool large, int64_t most_ids);

// Merges the text indexes' segments by about `pages` pages each (one
// transaction), as their own merging does a little with every write; answers
// whether there was anything to merge. Called until it answers false, it
// leaves no level with several segments and no merge under way, so no later
// write has to merge a pile at once.
Result<bool> merge_text_indexes_a_step(Connection& conn, int64_t pages);

// Drops the index `name` if it is there, without writing its freed pages again
// zeroed (inside the caller's transaction).
Status drop_index_unzeroed(Connection& conn, std::string_view name);

// Fills the text index `table` (an FTS5 table over assets) from the table at
// once, with a write buffer large enough for a whole library, inside the
// caller's transaction; its own buffer setting is as before afterwards.
Status rebuild_text_index(Connection& conn, std::string_view table);

// The indexes ordered by the shown place. Every place a refresh names lands at
// a random spot in each of them, so a refresh of a large share of the library
// rewrites most of their pages with every batch; made again at its end they
// cost one pass over the table. They are set aside and listed in
// deferred_indexes the same way as for a first scan, so a process that dies
// meanwhile makes them again when it next opens the database.

// Sets the place indexes aside (one transaction) when at least `min_rows`
// located rows without a typed place are behind `version` and they are at least
// an eighth of the assets; answers whether it did. Indexes already set aside or
// missing are left as they are.
Result<bool> set_aside_place_indexes(Connection& conn, int64_t version, int64_t min_rows);

// Makes one place index that is set aside again (one transaction, so that the
// caller can let others at the database between two) and answers true, or
// answers false when none is left or a scan's fill, which makes them at its
// end, is under way.
Result<bool> make_place_index_again(Connection& conn);

}  // namespace tavrin::index
