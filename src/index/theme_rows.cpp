/*
 * Stores theme scores and embeddings per asset, tracks which assets still need them, and reads
 * them back for matching. next_theme_batch_ids names the assets that are due; store_theme_rows
 * then records a result as theme_state 1, or mark_theme_failed records a failure as 3, both with
 * the current probe version. Readers compare the versions they are given with the stored ones, so
 * a new version makes old results stop counting without rewriting them. clear_theme_rows sends
 * everything back to state 0.
 */
#include "index/theme_rows.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "index/browse.hpp"
#include "lib/kill_point.hpp"

namespace tavrin::index {

namespace {

// The column names carry no table name, so this fits queries in which they can mean only assets.
// The counts and the batch share it, so that both speak of the same set of rows.
constexpr std::string_view kThemeCovered = "status = 'ok' AND kind IN ('image', 'live_pair')";

// The filter both the count and the list of a theme's matches read.
constexpr std::string_view kThemeMatch =
    "FROM asset_themes t JOIN assets a ON a.id = t.asset_id WHERE t.theme = ?1 AND t.score >= "
    "?2 "
    "AND t.model_version = ?3 AND t.prompt_version = ?4 AND a.status = 'ok' AND a.theme_state "
    "= 1 "
    "AND a.theme_probe_version = ?5";

}  // namespace

Result<ThemeIndexCounts> count_theme_index(Connection& conn, const ThemeVersions& v) {
    ThemeIndexCounts c;
    // One pass over the covered rows gives all three counts.
    auto st = conn.prepare_cached(
        fmt::format("SELECT COUNT(*), COALESCE(SUM(theme_state IN (1, 2) AND theme_probe_version "
                    "= ?1), 0), COALESCE(SUM(theme_state = 3 AND theme_probe_version = ?1), 0) "
                    "FROM assets WHERE {}",
                    kThemeCovered));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, v.probe_version); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) {
        c.total = st->int64(0);
        c.processed = st->int64(1);
        c.failed = st->int64(2);
    }
    // Found by subtraction, so it takes in state 0 as well as rows last handled under another
    // probe version. With 10 covered rows, 6 processed and 1 failed, 3 remain.
    c.unprocessed = std::max<int64_t>(0, c.total - c.processed - c.failed);
    return c;
}

// An asset is due when it was never handled, when its probe version differs, or when it is in
// state 1 but has no embedding of the current model and version. A failure under the current probe
// version is not offered again. Nothing is reserved: the same ids come back on the next call until
// store_theme_rows or mark_theme_failed has recorded them.
Result<std::vector<int64_t>> next_theme_batch_ids(Connection& conn, const ThemeVersions& v,
                                                  int64_t limit) {
    auto st = conn.prepare_cached(fmt::format(
        "SELECT id FROM assets WHERE {} AND (theme_state = 0 OR theme_probe_version <> ?1 OR "
        "(theme_state = 1 AND NOT EXISTS (SELECT 1 FROM asset_embeddings e WHERE e.asset_id = "
        "assets.id "
        "AND e.model = ?2 AND e.model_version = ?3))) ORDER BY id LIMIT ?4",
        kThemeCovered));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(v.probe_version, std::string(v.model), v.model_version, limit); !b)
        return fail(b.error());
    std::vector<int64_t> ids;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        ids.push_back(st->int64(0));
    }
    return ids;
}

Status clear_theme_rows(Connection& conn) {
    // One transaction, so that no asset is left in state 1 after its scores and embedding are
    // gone. The update covers every asset, whatever its kind or status.
    return with_transaction(conn, [&]() -> Status {
        if (auto r = conn.execute_batch("DELETE FROM asset_themes"); !r) return r;
        if (auto r = conn.execute_batch("DELETE FROM asset_embeddings"); !r) return r;
        return conn.execute_batch("UPDATE assets SET theme_state = 0, theme_probe_version = 0");
    });
}

Status store_theme_rows(Connection& conn, std::span<const std::string_view> theme_keys,
                        std::span<const ThemeRowsOfAsset> rows, const ThemeVersions& v,
                        int64_t now) {
    if (rows.empty()) return {};
    // The whole batch is one transaction: an error at any asset also undoes the assets stored
    // before it in this call.
    return with_transaction(conn, [&]() -> Status {
        for (const auto& r : rows) {
            // Scores are matched to themes by index alone, so a shorter list would be read past
            // its end below.
            if (r.scores.size() != theme_keys.size())
                return fail(AppError::invalid_argument("主题分数数量与主题定义不一致"));
            // Old scores are removed first, so a theme no longer among the keys leaves no row
            // behind, and the plain inserts meet no earlier rows of this asset.
            if (auto d = conn.execute("DELETE FROM asset_themes WHERE asset_id = ?1", r.asset_id);
                !d)
                return fail(d.error());
            for (std::size_t i = 0; i < theme_keys.size(); ++i) {
                auto ins = conn.execute(
                    "INSERT INTO asset_themes (asset_id, theme, score, model, model_version, "
                    "prompt_version, "
                    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    r.asset_id, theme_keys[i], r.scores[i], v.model, v.model_version,
                    v.prompt_version, now);
                if (!ins) return fail(ins.error());
                kill_point("theme_store_row");
            }
            // An asset has one embedding, and a new model's result overwrites the old one. The
            // number of elements also serves as the blob's length, as each element takes one byte.
            auto emb = conn.execute(
                "INSERT INTO asset_embeddings (asset_id, model, model_version, dim, vec, scale, "
                "created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(asset_id) DO UPDATE SET model = "
                "excluded.model, "
                "model_version = excluded.model_version, dim = excluded.dim, vec = excluded.vec, "
                "scale = excluded.scale, created_at = excluded.created_at",
                r.asset_id, v.model, v.model_version, static_cast<int64_t>(r.vec.size()),
                Blob{r.vec.data(), r.vec.size()}, r.scale, now);
            if (!emb) return fail(emb.error());
            // Written in the same transaction as the scores and the embedding, because
            // theme_matches and visit_scope_embeddings take state 1 as the sign that a row may be
            // used.
            auto up = conn.execute(
                "UPDATE assets SET theme_state = 1, theme_probe_version = ?1 WHERE id = ?2",
                v.probe_version, r.asset_id);
            if (!up) return fail(up.error());
        }
        return {};
    });
}

// Earlier scores and the embedding stay in their tables; state 3 is what keeps them out of
// theme_matches and visit_scope_embeddings.
Status mark_theme_failed(Connection& conn, int64_t asset_id, const ThemeVersions& v) {
    auto r = conn.execute(
        "UPDATE assets SET theme_state = 3, theme_probe_version = ?1 WHERE id = ?2",
        v.probe_version, asset_id);
    if (!r) return fail(r.error());
    return {};
}

// Counts embeddings of the given model and version whatever the asset's theme_state. Both queries
// use the same filter on assets, so embedded is a part of covered.
Result<SemanticCounts> count_semantic_coverage(Connection& conn, const ThemeVersions& v) {
    SemanticCounts out;
    auto total = conn.query_int64(fmt::format("SELECT COUNT(*) FROM assets WHERE {}", kThemeCovered));
    if (!total) return fail(total.error());
    out.covered = total->value_or(0);
    auto embedded = conn.query_int64(
        fmt::format(
            "SELECT COUNT(*) FROM assets WHERE {} AND EXISTS (SELECT 1 FROM asset_embeddings e "
            "WHERE e.asset_id = assets.id AND e.model = ?1 AND e.model_version = ?2)",
            kThemeCovered),
        v.model, v.model_version);
    if (!embedded) return fail(embedded.error());
    out.embedded = embedded->value_or(0);
    return out;
}

// The count takes in all matches, while at most 12 ids are listed: 40 matches give a count of 40
// and the 12 best. A score equal to the threshold matches. Equal scores are ordered by the higher
// id, so the choice does not vary between calls on the same data.
Result<ThemeMatches> theme_matches(Connection& conn, std::string_view theme, double threshold,
                                   const ThemeVersions& v) {
    ThemeMatches out;
    auto n = conn.query_int64(fmt::format("SELECT COUNT(*) {}", kThemeMatch), theme, threshold,
                              v.model_version, v.prompt_version, v.probe_version);
    if (!n) return fail(n.error());
    out.count = n->value_or(0);
    // With no match the list query is skipped and best_ids stays empty.
    if (out.count < 1) return out;
    auto st = conn.prepare_cached(
        fmt::format("SELECT t.asset_id {} ORDER BY t.score DESC, t.asset_id DESC LIMIT 12",
                    kThemeMatch));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(theme, threshold, v.model_version, v.prompt_version,
                              v.probe_version);
        !b)
        return fail(b.error());
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.best_ids.push_back(st->int64(0));
    }
    return out;
}

Status visit_scope_embeddings(Connection& conn, const BrowseScope& scope,
                              const std::optional<BrowseFilters>& filters,
                              std::span<const std::string> offline_prefixes,
                              const ThemeVersions& v, const EmbeddingVisitor& row) {
    auto where = browse_where_clause(scope, std::nullopt, offline_prefixes, filters);
    if (!where) return fail(where.error());
    // The parentheses keep an OR inside the scope's clause from loosening the conditions that
    // follow it. The placeholders here have no numbers and are filled in order of appearance, so
    // the model and its version must be appended after the clause's own parameters.
    std::string sql = fmt::format(
        "SELECT e.asset_id, e.vec, e.scale\n"
        "FROM assets\n"
        "JOIN asset_embeddings e ON e.asset_id = assets.id\n"
        "WHERE ({})\n"
        "AND assets.theme_state = 1\n"
        "AND e.model = ? AND e.model_version = ?",
        where->sql);
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    auto params = where->params;
    params.emplace_back(std::string(v.model));
    params.emplace_back(v.model_version);
    if (auto b = bind_sql_values(*st, params); !b) return fail(b.error());
    sqlite3_stmt* raw = st->raw();
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        int64_t id = sqlite3_column_int64(raw, 0);
        // A column of the wrong type ends the visit with an error; rows before it have already
        // been passed to the visitor.
        if (sqlite3_column_type(raw, 1) != SQLITE_BLOB)
            return fail(AppError::database(SQLITE_MISMATCH, "invalid column type at 1 (vec)"));
        // The pointer leads into SQLite's own memory and holds only until the next step, so a
        // visitor must copy whatever it wants to keep.
        auto* vec = static_cast<const int8_t*>(sqlite3_column_blob(raw, 1));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(raw, 1));
        int scale_type = sqlite3_column_type(raw, 2);
        // Integers are accepted too, as SQLite can hold a whole number such as 1 in that form; the
        // read below converts it.
        if (scale_type != SQLITE_FLOAT && scale_type != SQLITE_INTEGER)
            return fail(AppError::database(SQLITE_MISMATCH, "invalid column type at 2 (scale)"));
        row(id, std::span<const int8_t>(vec, n), static_cast<float>(sqlite3_column_double(raw, 2)));
    }
    return {};
}

}  // namespace tavrin::index
