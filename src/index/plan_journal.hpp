#pragma once
// The SQL of organize runs and their undo over `plans` and `journal`: each
// file's row (its intent before the file moves, its outcome after), the undo's
// intent, and where a plan's run or undo stands (`plans.run_state`), so that
// start-up can tell an interrupted run from one that ended. Every call runs
// under the caller's database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct PlanJournalRow {
    int64_t id = 0;
    int64_t plan_id = 0;
    std::string op;  // rename, move or copy
    std::string src;
    std::optional<std::string> dst;
    std::optional<std::string> backup_ref;
    int64_t executed_at = 0;
    std::optional<int64_t> undone_at;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<int64_t> undo_started_at;

    // The file operation of the run was under way when the process ended.
    bool run_in_flight() const { return !undone_at && !undo_started_at && !ok && !error; }
    // Its undo was under way when the process ended.
    bool undo_in_flight() const { return !undone_at && undo_started_at.has_value(); }
};

// Where a plan's run or undo stands: "executing" from the first file to the end
// of the run, "undoing" likewise for an undo; none when neither is under way.
inline constexpr std::string_view kPlanExecuting = "executing";
inline constexpr std::string_view kPlanUndoing = "undoing";

// The intent of one file operation, before the file moves (ok 0, no error).
Result<int64_t> insert_plan_journal_row(Connection& conn, int64_t plan_id, std::string_view op,
                                        std::string_view src, std::string_view dst,
                                        int64_t executed_at);
// The outcome of the file operation.
Status finish_plan_journal_row(Connection& conn, int64_t row_id, bool ok,
                               const std::optional<std::string>& error);
// The place in the Trash a row's file is about to take (recorded before its
// info file is made).
Status set_plan_journal_backup_ref(Connection& conn, int64_t row_id, std::string_view path);
// A row whose file never moved, closed so that no undo touches it.
Status close_unexecuted_plan_row(Connection& conn, int64_t row_id, std::string_view error,
                                 int64_t now);
// The Live Photo still taken back after its movie failed.
Status mark_still_rolled_back(Connection& conn, int64_t plan_id, std::string_view still_src,
                              std::string_view error, int64_t now);
// Copies withdrawn after their row could not be indexed.
Status close_withdrawn_copy_rows(Connection& conn, int64_t plan_id, std::string_view dst,
                                 int64_t now);

Result<std::vector<PlanJournalRow>> load_plan_journal(Connection& conn, int64_t plan_id);
Result<std::optional<PlanJournalRow>> load_plan_journal_row(Connection& conn, int64_t row_id);
// The row of this plan that writes `dst`, newest first.
Result<std::optional<PlanJournalRow>> plan_journal_row_for_dst(Connection& conn, int64_t plan_id,
                                                               std::string_view dst);

// The undo's intent for one row, before its file moves back; cleared again when
// the row could not be reversed.
Status set_plan_row_undo_started(Connection& conn, int64_t row_id, std::optional<int64_t> at);
// The row reversed (its undo intent stays as a record of when it began).
Status mark_plan_row_undone(Connection& conn, int64_t row_id, int64_t now);
// Rows neither reversed nor closed.
Result<int64_t> count_open_plan_rows(Connection& conn, int64_t plan_id);

Result<std::optional<std::string>> plan_run_state(Connection& conn, int64_t plan_id);
Status set_plan_run_state(Connection& conn, int64_t plan_id, std::optional<std::string_view> state);
// The plan is undone (no open row left) and no longer running.
Status finish_plan_undo(Connection& conn, int64_t plan_id, bool all_undone);
// Records a text for the plan's history (the plans' error column).
Status set_plan_history_note(Connection& conn, int64_t plan_id, std::string_view note);
// How the note start-up leaves on an undo it found cut short begins: it counts
// the rows still out, so an undo that later brings back the last one clears it.
inline constexpr std::string_view kUndoLeftNote = "撤销进行中程序被中断：还有 ";
Status clear_undo_left_note(Connection& conn, int64_t plan_id);

// Plans a crash may have left unsettled: a run or undo under way, or a row in flight.
Result<std::vector<int64_t>> plans_with_unsettled_work(Connection& conn);
// The executed plans of a session, oldest first (partly undone ones included).
Result<std::vector<int64_t>> executed_plans_of_session(Connection& conn,
                                                       std::string_view session_id);

// One `plans` row as stored: the plan's summary and items are the organize
// subsystem's documents, kept here as text.
struct PlanRow {
    int64_t id = 0;
    std::string kind;
    int64_t created_at = 0;
    std::string status;
    std::string summary_json;
    std::string items_json;
    std::optional<std::string> root;
    std::optional<std::string> error;
    std::optional<std::string> session_id;
};

Result<std::optional<PlanRow>> load_plan_row(Connection& conn, int64_t plan_id);
// Inserts a plan as a draft and answers the new row's id.
Result<int64_t> insert_draft_plan(Connection& conn, std::string_view kind, int64_t created_at,
                                  std::string_view summary_json, std::string_view items_json,
                                  const std::optional<std::string>& root,
                                  const std::optional<std::string>& session_id);
// True when exactly one row moved from one of `from` to `to`.
Result<bool> set_plan_status(Connection& conn, int64_t plan_id,
                             const std::vector<std::string>& from, std::string_view to);
// The executed and undone plans, newest first, at most `limit`.
Result<std::vector<PlanRow>> recent_plan_rows(Connection& conn, int64_t limit);
// The id of one draft, confirmed or executed plan whose items name a path inside
// the folder (`prefix`, its path followed by "/") or whose root is the folder.
Result<std::optional<int64_t>> plan_touching_folder(Connection& conn, std::string_view prefix,
                                                    std::string_view folder);

}  // namespace tavrin::index
