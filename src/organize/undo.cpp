#include "organize/undo.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "fsops/files.hpp"
#include "index/error_words.hpp"
#include "index/plan_journal.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "organize/batch_gate.hpp"
#include "organize/steps.hpp"

namespace tavrin::organize {

namespace fs = std::filesystem;

namespace {

// An undo counts what its run counted: photos, a Live Photo's movie going back
// with its still rather than apart, and nothing for an item whose run moved
// nothing (the run counted it failed). Rows already undone still count in the
// total, so that an undo taken up again shows how much of the whole is back.
struct PhotoTally {
    int64_t total = 0;
    const DestinationLookup& lookup;
    // Stills whose rows an earlier undo already closed, by their destination.
    std::unordered_set<std::string> stills_back;

    PhotoTally(const std::vector<index::PlanJournalRow>& rows, const DestinationLookup& l)
        : lookup(l) {
        for (const auto& row : rows) {
            if (is_movie(row)) continue;
            if (counts(row)) ++total;
            if (row.undone_at && row.ok && row.dst) stills_back.insert(*row.dst);
        }
    }
    bool is_movie(const index::PlanJournalRow& row) const {
        auto d = row.dst ? lookup.find(*row.dst) : lookup.end();
        return d != lookup.end() && d->second.companion;
    }
    static bool counts(const index::PlanJournalRow& row) {
        return row.ok || (!row.undone_at && !moved_nothing(row));
    }
    void went_back(const index::PlanJournalRow& row, PlanRunResult& result,
                   bool after_failed_movie) const {
        if (is_movie(row)) {
            // Its still came back in an earlier undo: the photo is whole only now.
            auto d = lookup.find(*row.dst);
            if (stills_back.contains(d->second.still_destination)) ++result.done;
            return;
        }
        if (counts(row) && !after_failed_movie) ++result.done;
    }
};

// Steps after the batch claim; the plan's error column gets any run error. The
// plan is marked undone only when its last row is: a run that stops part-way
// leaves it executed, so that the next plan or session undo takes it up again.
Result<PlanRunResult> undo_claimed_plan(AppState& state, int64_t plan_id,
                                        const ProgressSink& channel, const BatchGuard& guard) {
    const int64_t now = now_unix_secs();
    auto plan = load_plan(state, plan_id);
    if (!plan) return fail(plan.error());
    if (plan->status != "executed" && plan->status != "undone")
        return fail(AppError::invalid_argument("只有已执行的计划可以撤销（当前状态：" +
                                               plan->status + "）"));
    auto anchors = load_plan_anchors(state, *plan);
    if (!anchors) return fail(anchors.error());
    std::vector<index::PlanJournalRow> rows;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto r = index::set_plan_run_state(**db, plan_id, index::kPlanUndoing); !r)
            return fail(r.error());
        auto loaded = index::load_plan_journal(**db, plan_id);
        if (!loaded) return fail(loaded.error());
        rows = std::move(*loaded);
    }
    const DestinationLookup lookup = build_destination_lookup(*plan);
    const int64_t folders_before = count_made_folders_standing(*anchors, *plan);
    const PhotoTally tally(rows, lookup);
    const int64_t total = tally.total;
    send_progress(channel, {"preparing", 0, total, 0, std::nullopt, std::string("正在按记录还原")});
    PlanRunResult result;
    result.plan_id = plan_id;
    bool movie_went_back = false;
    bool movie_failed = false;  // the row just walked was a movie that did not go back
    for (std::size_t pos = 0; pos < rows.size(); ++pos) {
        const index::PlanJournalRow& row = rows[rows.size() - 1 - pos];
        // A Live Photo's still follows its movie before a cancel is heeded, so
        // the pair is never left apart.
        if (!movie_went_back && guard.cancel_requested()) {
            result.cancelled = true;
            break;
        }
        movie_went_back = false;
        const bool after_failed_movie = movie_failed;
        movie_failed = false;
        if (row.undone_at) continue;
        if (!moved_nothing(row)) {
            // The intent, before the file moves back: start-up finishes a row a
            // crash cut short.
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            if (auto r = index::set_plan_row_undo_started(**db, row.id, now); !r)
                return fail(r.error());
        }
        kill_point("undo-started");
        if (auto ok = reverse_plan_row(state, row, *plan, lookup, *anchors, now); ok) {
            tally.went_back(row, result, after_failed_movie);
            movie_went_back = tally.is_movie(row);
        } else {
            {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                if (auto r = index::set_plan_row_undo_started(**db, row.id, std::nullopt); !r)
                    return fail(r.error());
            }
            // A photo whose movie stayed is counted once, at its movie.
            if (!after_failed_movie) ++result.failed;
            movie_failed = tally.is_movie(row);
            if (result.failures.size() < kMaxListedPlanFailures)
                result.failures.push_back({row.src, ok.error().display()});
        }
        if (pos % 8 == 0 || pos + 1 == rows.size()) {
            std::optional<std::string> current;
            if (row.dst) {
                std::string name = fsops::display_path(fs::path(*row.dst).filename());
                if (!name.empty()) current = name;
            }
            send_progress(channel, {"working", result.done + result.failed, total, result.failed,
                                    current, std::nullopt});
        }
    }
    // Every folder of the run left empty goes, whichever rows emptied it (a
    // file the user had already taken out moves nothing back).
    result.folders_left = remove_empty_made_folders(*anchors, *plan);
    result.folders_removed = std::max<int64_t>(0, folders_before - result.folders_left);
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto open = index::count_open_plan_rows(**db, plan_id);
        if (!open) return fail(open.error());
        if (auto r = index::finish_plan_undo(**db, plan_id, *open == 0); !r)
            return fail(r.error());
        // Nothing is out any more: a count of rows left that start-up wrote is no
        // longer true.
        if (*open == 0)
            if (auto r = index::clear_undo_left_note(**db, plan_id); !r) return fail(r.error());
    }
    send_progress(channel, {result.cancelled ? "cancelled" : "done", result.done, total,
                            result.failed, std::nullopt, std::nullopt});
    return result;
}

Result<PlanRunResult> undo_recording_error(AppState& state, int64_t plan_id,
                                           const ProgressSink& channel, const BatchGuard& guard) {
    auto r = undo_claimed_plan(state, plan_id, channel, guard);
    if (!r) {
        set_plan_error(state, plan_id, r.error());
        auto db = lock_db(state);
        if (db) (void)index::set_plan_run_state(**db, plan_id, std::nullopt);
        return fail(index::in_own_words(r.error()));
    }
    return r;
}

}  // namespace

Result<PlanRunResult> undo_plan(AppState& state, BatchGate& gate, int64_t plan_id,
                                const ProgressSink& channel) {
    if (gate.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再撤销"));
    auto guard = begin_batch_operation(gate);
    if (!guard) return fail(guard.error());
    return undo_recording_error(state, plan_id, channel, *guard);
}

Result<SessionUndoResult> undo_plan_session(AppState& state, BatchGate& gate,
                                            const std::string& session_id,
                                            const ProgressSink& channel) {
    auto id = usable_session_id(session_id);
    if (!id) return fail(AppError::invalid_argument("会话标识无效"));
    // Executed plans only; a plan an earlier undo left part-way stays executed,
    // so a retried session undo finishes it.
    std::vector<int64_t> plans;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto ids = index::executed_plans_of_session(**db, *id);
        if (!ids) return fail(index::in_own_words(ids.error()));
        plans = std::move(*ids);
    }
    std::reverse(plans.begin(), plans.end());
    SessionUndoResult out;
    if (plans.empty()) return out;
    auto guard = begin_batch_operation(gate);
    if (!guard) return fail(guard.error());
    const auto n = static_cast<int64_t>(plans.size());
    for (int64_t x = 0; x < n; ++x) {
        if (guard->cancel_requested()) {
            out.undone = x;
            out.remaining = n - x;
            out.error = "已取消，剩下的可以稍后再撤销";
            return out;
        }
        auto r = undo_recording_error(state, plans[static_cast<std::size_t>(x)], channel, *guard);
        if (!r) {
            out.undone = x;
            out.remaining = n - x;
            out.error = r.error().display();
            return out;
        }
        if (r->failed > 0) {
            out.undone = x + 1;
            out.remaining = n - x - 1;
            out.error = fmt::format("有一份整理有 {} 项没能还原，后面的没有继续", r->failed);
            return out;
        }
    }
    out.undone = n;
    return out;
}

}  // namespace tavrin::organize
