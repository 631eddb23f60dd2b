/*
 * Keeps plans and the journal of their steps in the database, and answers which of them still have
 * work open. A journal row starts as not ok with no error, receives its result when the step is
 * finished, and is closed by setting undone_at. Those columns, together with a plan's run_state,
 * are what the search for unsettled plans relies on, so each update has to leave them in a
 * combination that search reads correctly. No function here opens a transaction; a caller that
 * needs several writes to land together has to hold one.
 */
#include "index/plan_journal.hpp"

#include <fmt/core.h>

namespace tavrin::index {

namespace {

// The order is tied to the column indexes in read_plan_journal_row; a change here needs the same
// change there.
constexpr const char* kPlanJournalColumns =
    "id, plan_id, op, src, dst, backup_ref, executed_at, undone_at, ok, error, undo_started_at";

PlanJournalRow read_plan_journal_row(const Statement& st) {
    PlanJournalRow r;
    r.id = st.int64(0);
    r.plan_id = st.int64(1);
    r.op = st.text(2);
    r.src = st.text(3);
    r.dst = st.opt_text(4);
    r.backup_ref = st.opt_text(5);
    r.executed_at = st.int64(6);
    // Kept optional because NULL has a meaning of its own: the row is still open.
    r.undone_at = st.opt_int64(7);
    r.ok = st.int64(8) != 0;
    r.error = st.opt_text(9);
    r.undo_started_at = st.opt_int64(10);
    return r;
}

// Reads the first column, so a query passed in must select the id first. If a step fails midway,
// the ids gathered so far are dropped and the error is returned.
Result<std::vector<int64_t>> ids_of(Statement& st) {
    std::vector<int64_t> out;
    while (true) {
        auto has = st.step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back(st.int64(0));
    }
    return out;
}

// Read by position in read_plan_row, so both must change together. run_state is not part of it;
// plan_run_state reads that separately.
constexpr const char* kPlanColumns =
    "id, kind, created_at, status, summary_json, items_json, root, error, session_id";

PlanRow read_plan_row(const Statement& st) {
    PlanRow r;
    r.id = st.int64(0);
    r.kind = st.text(1);
    r.created_at = st.int64(2);
    r.status = st.text(3);
    r.summary_json = st.text(4);
    r.items_json = st.text(5);
    r.root = st.opt_text(6);
    r.error = st.opt_text(7);
    r.session_id = st.opt_text(8);
    return r;
}

// Drops the number of changed rows, so an update that matches no row still counts as success.
// set_plan_status is the one to follow where the caller must know.
Status done_or(Result<int64_t> r) {
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

// ok = 0 with no error written marks a step whose outcome is not known yet. The returned id is
// what the later updates of this row are keyed by.
Result<int64_t> insert_plan_journal_row(Connection& conn, int64_t plan_id, std::string_view op,
                                        std::string_view src, std::string_view dst,
                                        int64_t executed_at) {
    auto r = conn.execute(
        "INSERT INTO journal (plan_id, op, src, dst, executed_at, ok) VALUES (?1, ?2, ?3, ?4, ?5, 0)",
        plan_id, op, src, dst, executed_at);
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
}

// A failed step needs an error text: ok = 0 with a NULL error is the same state as a step that
// never finished, and the plan would still be listed as unsettled.
Status finish_plan_journal_row(Connection& conn, int64_t row_id, bool ok,
                               const std::optional<std::string>& error) {
    return done_or(conn.execute("UPDATE journal SET ok = ?2, error = ?3 WHERE id = ?1", row_id,
                                static_cast<int64_t>(ok ? 1 : 0), error));
}

Status set_plan_journal_backup_ref(Connection& conn, int64_t row_id, std::string_view path) {
    return done_or(conn.execute("UPDATE journal SET backup_ref = ?2 WHERE id = ?1", row_id, path));
}

// Setting undone_at along with the failure takes the row out of both the open count and the
// unsettled search in a single update.
Status close_unexecuted_plan_row(Connection& conn, int64_t row_id, std::string_view error,
                                 int64_t now) {
    return done_or(conn.execute(
        "UPDATE journal SET ok = 0, error = ?2, undone_at = ?3 WHERE id = ?1", row_id, error, now));
}

// Turns steps recorded as successful into failed and closed ones, found by their source path. Rows
// that failed or were already undone keep their own error and time.
Status mark_still_rolled_back(Connection& conn, int64_t plan_id, std::string_view still_src,
                              std::string_view error, int64_t now) {
    return done_or(conn.execute(
        "UPDATE journal SET ok = 0, error = ?3, undone_at = ?4 "
        "WHERE plan_id = ?1 AND src = ?2 AND ok = 1 AND undone_at IS NULL",
        plan_id, still_src, error, now));
}

// Closes the open rows for this destination whatever their result, and leaves ok and error as they
// were.
Status close_withdrawn_copy_rows(Connection& conn, int64_t plan_id, std::string_view dst,
                                 int64_t now) {
    return done_or(conn.execute(
        "UPDATE journal SET undone_at = ?3 WHERE plan_id = ?1 AND dst = ?2 AND undone_at IS NULL",
        plan_id, dst, now));
}

// An unknown plan id gives an empty vector, not an error.
Result<std::vector<PlanJournalRow>> load_plan_journal(Connection& conn, int64_t plan_id) {
    auto st = conn.prepare(std::string("SELECT ") + kPlanJournalColumns +
                           " FROM journal WHERE plan_id = ?1 ORDER BY id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    std::vector<PlanJournalRow> rows;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        rows.push_back(read_plan_journal_row(*st));
    }
    return rows;
}

Result<std::optional<PlanJournalRow>> load_plan_journal_row(Connection& conn, int64_t row_id) {
    auto st = conn.prepare_cached(std::string("SELECT ") + kPlanJournalColumns +
                                  " FROM journal WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, row_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<PlanJournalRow>();
    // The columns are read before the reset, since SQLite keeps their values valid only while the
    // statement stands on the row. The reset then ends the read of the cached statement.
    auto row = read_plan_journal_row(*st);
    (void)st->reset();
    return std::optional<PlanJournalRow>(std::move(row));
}

// Several rows of a plan may share a destination; the one with the highest id wins. It may be
// failed or already undone, so the caller has to look at ok and undone_at.
Result<std::optional<PlanJournalRow>> plan_journal_row_for_dst(Connection& conn, int64_t plan_id,
                                                               std::string_view dst) {
    auto st = conn.prepare_cached(std::string("SELECT ") + kPlanJournalColumns +
                                  " FROM journal WHERE plan_id = ?1 AND dst = ?2 "
                                  "ORDER BY id DESC LIMIT 1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(plan_id, dst); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<PlanJournalRow>();
    auto row = read_plan_journal_row(*st);
    (void)st->reset();
    return std::optional<PlanJournalRow>(std::move(row));
}

// Passing no time clears the mark. While it is set and undone_at is still NULL, the plan counts as
// unsettled.
Status set_plan_row_undo_started(Connection& conn, int64_t row_id, std::optional<int64_t> at) {
    return done_or(conn.execute("UPDATE journal SET undo_started_at = ?2 WHERE id = ?1", row_id, at));
}

// undo_started_at may stay set, because the unsettled search ignores rows that have undone_at.
Status mark_plan_row_undone(Connection& conn, int64_t row_id, int64_t now) {
    return done_or(conn.execute("UPDATE journal SET undone_at = ?2 WHERE id = ?1", row_id, now));
}

// Failed rows count too as long as undone_at is NULL; ok plays no part.
Result<int64_t> count_open_plan_rows(Connection& conn, int64_t plan_id) {
    auto n = conn.query_int64("SELECT count(*) FROM journal WHERE plan_id = ?1 AND undone_at IS NULL",
                              plan_id);
    if (!n) return fail(n.error());
    return n->value_or(0);
}

// An empty optional means either that the plan does not exist or that its run_state is NULL; the
// two cannot be told apart here.
Result<std::optional<std::string>> plan_run_state(Connection& conn, int64_t plan_id) {
    auto st = conn.prepare_cached("SELECT run_state FROM plans WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<std::string>();
    auto state = st->opt_text(0);
    (void)st->reset();
    return state;
}

Status set_plan_run_state(Connection& conn, int64_t plan_id,
                          std::optional<std::string_view> state) {
    return done_or(conn.execute("UPDATE plans SET run_state = ?2 WHERE id = ?1", plan_id, state));
}

// With everything undone, the status and run_state change in one update, so no state in between
// can be seen. Accepting 'undone' as well makes a repeated call harmless. A plan in another status
// is not touched, run_state included.
Status finish_plan_undo(Connection& conn, int64_t plan_id, bool all_undone) {
    if (all_undone)
        return done_or(conn.execute(
            "UPDATE plans SET status = 'undone', run_state = NULL WHERE id = ?1 "
            "AND status IN ('executed', 'undone')",
            plan_id));
    // After a partial undo the status stays as it is, and only the running mark is removed.
    return set_plan_run_state(conn, plan_id, std::nullopt);
}

// The note shares the error column of the plan, so it replaces whatever text was there.
Status set_plan_history_note(Connection& conn, int64_t plan_id, std::string_view note) {
    return done_or(conn.execute("UPDATE plans SET error = ?2 WHERE id = ?1", plan_id, note));
}

// Clears the column only if its text begins with kUndoLeftNote, so other errors survive. Comparing
// a prefix also matches a note that has details appended, and a NULL error never matches.
Status clear_undo_left_note(Connection& conn, int64_t plan_id) {
    return done_or(conn.execute(
        "UPDATE plans SET error = NULL WHERE id = ?1 AND substr(error, 1, length(?2)) = ?2",
        plan_id, kUndoLeftNote));
}

// A plan is listed if it has a run_state, or an open journal row whose undo was started or whose
// step has neither success nor an error. UNION removes duplicates, so a plan that matches in
// several ways appears once, in ascending id order.
Result<std::vector<int64_t>> plans_with_unsettled_work(Connection& conn) {
    auto st = conn.prepare(
        "SELECT id FROM plans WHERE run_state IS NOT NULL "
        "UNION SELECT plan_id FROM journal WHERE undone_at IS NULL "
        "AND (undo_started_at IS NOT NULL OR (ok = 0 AND error IS NULL)) ORDER BY 1");
    if (!st) return fail(st.error());
    return ids_of(*st);
}

// Oldest first, with the id deciding between plans created at the same time.
Result<std::vector<int64_t>> executed_plans_of_session(Connection& conn,
                                                       std::string_view session_id) {
    auto st = conn.prepare(
        "SELECT id FROM plans WHERE session_id = ?1 AND status = 'executed' "
        "ORDER BY created_at, id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, session_id); !b) return fail(b.error());
    return ids_of(*st);
}

Result<std::optional<PlanRow>> load_plan_row(Connection& conn, int64_t plan_id) {
    auto st = conn.prepare(fmt::format("SELECT {} FROM plans WHERE id = ?1", kPlanColumns));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<PlanRow>{};
    return std::optional<PlanRow>(read_plan_row(*st));
}

// The status is fixed to 'draft' here; later changes go through set_plan_status or
// finish_plan_undo.
Result<int64_t> insert_draft_plan(Connection& conn, std::string_view kind, int64_t created_at,
                                  std::string_view summary_json, std::string_view items_json,
                                  const std::optional<std::string>& root,
                                  const std::optional<std::string>& session_id) {
    auto st = conn.prepare(
        "INSERT INTO plans (kind, created_at, status, summary_json, items_json, root, session_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(kind, created_at, std::string_view("draft"), summary_json, items_json,
                              root, session_id);
        !b)
        return fail(b.error());
    if (auto r = st->run(); !r) return fail(r.error());
    return conn.last_insert_rowid();
}

Result<bool> set_plan_status(Connection& conn, int64_t plan_id,
                             const std::vector<std::string>& from, std::string_view to) {
    // Numbering starts at 3 because ?1 is the plan and ?2 the new status: two allowed statuses
    // give "?3, ?4". Only placeholders enter the SQL text, the values are bound. An empty list
    // gives IN (), which SQLite accepts and which matches nothing.
    std::string placeholders;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (i) placeholders += ", ";
        placeholders += "?" + std::to_string(i + 3);
    }
    auto st = conn.prepare(fmt::format(
        "UPDATE plans SET status = ?2 WHERE id = ?1 AND status IN ({})", placeholders));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    if (auto b = st->bind(2, to); !b) return fail(b.error());
    for (std::size_t i = 0; i < from.size(); ++i)
        if (auto b = st->bind(static_cast<int>(i + 3), from[i]); !b) return fail(b.error());
    if (auto r = st->run(); !r) return fail(r.error());
    // Check and change are one statement, so the status cannot shift between them. False means
    // that the plan is absent or was in none of the allowed statuses.
    return conn.changes() == 1;
}

// Drafts and confirmed plans are left out. A negative limit means no limit in SQLite.
Result<std::vector<PlanRow>> recent_plan_rows(Connection& conn, int64_t limit) {
    auto st = conn.prepare(fmt::format(
        "SELECT {} FROM plans WHERE status IN (?1, ?2) ORDER BY created_at DESC, id DESC "
        "LIMIT ?3",
        kPlanColumns));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(std::string_view("executed"), std::string_view("undone"), limit); !b)
        return fail(b.error());
    std::vector<PlanRow> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back(read_plan_row(*st));
    }
    return out;
}

// The prefix is searched as plain text inside the stored JSON, so it has to be spelled as it is
// there, escapes included, and it can match anywhere in the items. The root must equal the folder
// exactly. With several matches, which id comes back is not defined; undone plans do not count.
Result<std::optional<int64_t>> plan_touching_folder(Connection& conn, std::string_view prefix,
                                                    std::string_view folder) {
    return conn.query_int64(
        "SELECT id FROM plans\n"
        "              WHERE status IN ('draft','confirmed','executed')\n"
        "                AND (instr(items_json, ?1) > 0 OR root = ?2)\n"
        "              LIMIT 1",
        prefix, folder);
}

}  // namespace tavrin::index
