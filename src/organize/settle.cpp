#include "organize/settle.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "index/plan_journal.hpp"
#include "lib/log.hpp"
#include "media/thumb_upkeep.hpp"
#include "organize/execute.hpp"
#include "organize/steps.hpp"

namespace tavrin::organize {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettleTarget = "tavrin_lib::organize::settle";

// Waiting: a place of the row lies on a disk that is not attached; the row stays
// in flight and is settled at a start-up that finds the disk back.
enum class RowOutcome { Finished, RolledBack, Left, Waiting };

// Something occupies the name, reached beneath its anchor.
Result<bool> name_in_use(const PlanAnchors& anchors, const std::string& path) {
    auto st = anchors.probe(path);
    if (!st) return fail(st.error());
    return st->has_value();
}

// The identity of the file at `a` when it holds the bytes of the file at `b`.
std::optional<fsops::FileId> same_bytes(const PlanAnchors& anchors, const std::string& a,
                                        const std::string& b) {
    auto x = fsops::open_entry(anchors.at(a), fsops::Missing::Refuse);
    auto y = fsops::open_entry(anchors.at(b), fsops::Missing::Refuse);
    if (!x || !y) return std::nullopt;
    auto fx = fsops::open_file_entry(*x, O_RDONLY);
    auto fy = fsops::open_file_entry(*y, O_RDONLY);
    struct stat sx {}, sy{};
    if (!fx || !fy || ::fstat(fx->get(), &sx) != 0 || ::fstat(fy->get(), &sy) != 0 ||
        !S_ISREG(sx.st_mode) || !S_ISREG(sy.st_mode) || sx.st_size != sy.st_size)
        return std::nullopt;
    auto hx = fsops::sha256_fd_hex(fx->get());
    auto hy = fsops::sha256_fd_hex(fy->get());
    if (!hx || !hy || *hx != *hy) return std::nullopt;
    return fsops::FileId{static_cast<uint64_t>(sx.st_dev), static_cast<uint64_t>(sx.st_ino)};
}

// A name in the Trash (the program's own folder) is taken.
bool trash_name_in_use(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Either place of the row lies on a disk that is not attached now.
bool waits_for_disk(const PlanAnchors& anchors, const index::PlanJournalRow& row, bool at_src,
                    bool at_dst) {
    return (!at_src && anchors.volume_absent(row.src)) ||
           (row.dst && !at_dst && anchors.volume_absent(*row.dst));
}

struct PlanSettling {
    AppState& state;
    const StoredPlan& plan;
    const PlanAnchors& anchors;
    const DestinationLookup& lookup;
    int64_t now;
};

// Where the row's file lies now (a copy its step left half-made went earlier in
// the start-up, by the name its journal kept); nullopt when either place that
// does not hold it lies on a disk that is not attached (then neither finishing
// nor rolling back is safe: a copy nobody knows of could stay, or an unplugged
// file be called lost). A Trash place named for the row whose file never
// arrived there is let go.
struct RowPlaces {
    bool at_src = false, at_dst = false;
};
Result<std::optional<RowPlaces>> look_at_row(const PlanSettling& s, const index::PlanJournalRow& row) {
    auto src_here = name_in_use(s.anchors, row.src);
    if (!src_here) return fail(src_here.error());
    Result<bool> dst_here = false;
    if (row.dst) dst_here = name_in_use(s.anchors, *row.dst);
    if (!dst_here) return fail(dst_here.error());
    const RowPlaces places{*src_here, *dst_here};
    if (waits_for_disk(s.anchors, row, places.at_src, places.at_dst)) return std::nullopt;
    if (row.backup_ref && !trash_name_in_use(*row.backup_ref))
        (void)fsops::discard_trash_info(*row.backup_ref);
    return places;
}

Status close_not_started(AppState& state, const index::PlanJournalRow& row, int64_t now) {
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    return index::close_unexecuted_plan_row(**db, row.id, kNotStarted, now);
}

Status finish_completed(const PlanSettling& s, index::PlanJournalRow row, const Destination& d) {
    row.ok = true;
    {
        auto db = lock_db(s.state);
        if (!db) return fail(db.error());
        auto done = index::with_transaction(**db, [&]() -> Status {
            if (auto f = index::finish_plan_journal_row(**db, row.id, true, std::nullopt); !f)
                return f;
            auto indexed = index_completed_file(**db, row, d, s.now);
            if (!indexed) return fail(indexed.error());
            return {};
        });
        if (!done) return done;
    }
    if (row.op != "copy" && !d.companion)
        (void)media::migrate_thumb_cache(s.state, d.asset_id, row.src, *row.dst);
    return {};
}

// A file operation of the run the process did not see end.
Result<RowOutcome> settle_run_row(const PlanSettling& s, const index::PlanJournalRow& row) {
    if (!row.dst) return RowOutcome::Left;
    auto found = s.lookup.find(*row.dst);
    if (found == s.lookup.end()) return RowOutcome::Left;
    const Destination& d = found->second;
    auto places = look_at_row(s, row);
    if (!places) return fail(places.error());
    if (!*places) return RowOutcome::Waiting;
    const bool at_src = (*places)->at_src;
    const bool at_dst = (*places)->at_dst;

    if (row.op == "rename" || row.op == "copy") {
        if (at_dst && (row.op == "copy" || !at_src)) {
            if (auto f = finish_completed(s, row, d); !f) return fail(f.error());
            return RowOutcome::Finished;
        }
        if (at_src) {
            if (auto c = close_not_started(s.state, row, s.now); !c) return fail(c.error());
            return RowOutcome::RolledBack;
        }
    } else if (row.op == "move") {
        if (at_dst && !at_src) {
            if (auto f = finish_completed(s, row, d); !f) return fail(f.error());
            return RowOutcome::Finished;
        }
        if (at_dst && at_src) {
            // The verified copy is in place; the original had not gone to the Trash.
            auto original = same_bytes(s.anchors, row.src, *row.dst);
            if (!original) return RowOutcome::Left;
            auto source = fsops::open_entry(s.anchors.at(row.src), fsops::Missing::Refuse);
            if (!source) return fail(source.error());
            AppState& state = s.state;
            const int64_t row_id = row.id;
            auto trashed = fsops::move_entry_to_trash(
                *source,
                [&state, row_id](const fs::path& p) {
                    auto db = lock_db(state);
                    if (!db) return Status(fail(db.error()));
                    return index::set_plan_journal_backup_ref(**db, row_id, p.string());
                },
                *original);
            if (!trashed) return fail(trashed.error());
            if (auto f = finish_completed(s, row, d); !f) return fail(f.error());
            return RowOutcome::Finished;
        }
        if (at_src) {
            if (auto c = close_not_started(s.state, row, s.now); !c) return fail(c.error());
            return RowOutcome::RolledBack;
        }
    }
    // Neither place holds the file: nothing can be finished or put back.
    auto db = lock_db(s.state);
    if (!db) return fail(db.error());
    if (auto f = index::finish_plan_journal_row(**db, row.id, false,
                                                std::string("中断后两处都找不到这个文件"));
        !f)
        return fail(f.error());
    return RowOutcome::Left;
}

// A reversal the process did not see end. Where its file had not started back
// (the file is still only at the destination), the intent is withdrawn and the
// next undo takes the row up; where it had, it is finished by what the disk
// shows, so that no copy is left unindexed beside the file.
Result<RowOutcome> settle_undo_row(const PlanSettling& s, const index::PlanJournalRow& row) {
    // Half of it cannot be seen: the intent stays, and the start-up that finds
    // the disk back finishes the reversal by what both places show then.
    auto places = look_at_row(s, row);
    if (!places) return fail(places.error());
    if (!*places) return RowOutcome::Waiting;
    const bool at_src = (*places)->at_src;
    const bool at_dst = (*places)->at_dst;
    const bool untouched = at_dst && (row.op == "copy" || !at_src);
    if (!untouched && reverse_plan_row(s.state, row, s.plan, s.lookup, s.anchors, s.now))
        return RowOutcome::Finished;
    // Left for the next undo.
    auto db = lock_db(s.state);
    if (!db) return fail(db.error());
    if (auto r = index::set_plan_row_undo_started(**db, row.id, std::nullopt); !r)
        return fail(r.error());
    return RowOutcome::RolledBack;
}

// A Live Photo whose still moved and whose movie had not: the movie follows,
// as the run would have done next (or the still goes back when it cannot).
void finish_half_done_items(const PlanSettling& s, int64_t run_time) {
    std::vector<const PlanItem*> half;
    {
        auto db = lock_db(s.state);
        if (!db) return;
        for (const auto& item : s.plan.items) {
            if (item.already || !item.companion) continue;
            auto still = index::plan_journal_row_for_dst(**db, s.plan.id, item.destination);
            if (!still || !*still || !(*still)->ok || (*still)->undone_at) continue;
            auto motion =
                index::plan_journal_row_for_dst(**db, s.plan.id, item.companion->destination);
            if (!motion) continue;
            if (*motion && ((*motion)->ok || !(*motion)->undone_at)) continue;
            half.push_back(&item);
        }
    }
    StepContext ctx{s.state, s.plan.id, run_time, s.anchors};
    for (const PlanItem* item : half) {
        if (auto m = run_file_step(ctx, *item, true); !m) {
            log::warn(kSettleTarget, "中断的整理里 Live Photo 的动态视频没能补上：{}",
                      m.error().display());
            roll_back_still(ctx, *item);
        }
    }
}

// A Live Photo whose movie went back while its still had not: the still follows,
// as the undo would have done next, so the pair is whole at its old place.
void finish_half_undone_items(const PlanSettling& s) {
    std::vector<index::PlanJournalRow> stills;
    {
        auto db = lock_db(s.state);
        if (!db) return;
        for (const auto& item : s.plan.items) {
            if (item.already || !item.companion) continue;
            auto motion =
                index::plan_journal_row_for_dst(**db, s.plan.id, item.companion->destination);
            if (!motion || !*motion || !(*motion)->undone_at || !(*motion)->ok) continue;
            auto still = index::plan_journal_row_for_dst(**db, s.plan.id, item.destination);
            if (!still || !*still || (*still)->undone_at || !(*still)->ok) continue;
            stills.push_back(**still);
        }
    }
    for (const auto& row : stills)
        if (auto r = reverse_plan_row(s.state, row, s.plan, s.lookup, s.anchors, s.now); !r)
            log::warn(kSettleTarget, "中断的撤销里 Live Photo 的静态帧没能补回：{}",
                      r.error().display());
}

Status settle_one_plan(AppState& state, int64_t plan_id, int64_t now) {
    auto plan = load_plan(state, plan_id);
    if (!plan) return fail(plan.error());
    auto anchors = load_plan_anchors(state, *plan);
    if (!anchors) return fail(anchors.error());
    std::vector<index::PlanJournalRow> rows;
    std::optional<std::string> run_state;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto loaded = index::load_plan_journal(**db, plan_id);
        if (!loaded) return fail(loaded.error());
        rows = std::move(*loaded);
        auto rs = index::plan_run_state(**db, plan_id);
        if (!rs) return fail(rs.error());
        run_state = *rs;
    }
    const DestinationLookup lookup = build_destination_lookup(*plan);
    PlanSettling s{state, *plan, *anchors, lookup, now};
    int finished = 0, rolled_back = 0, left = 0, waiting = 0;
    for (const auto& row : rows) {
        Result<RowOutcome> outcome = RowOutcome::Left;
        if (row.undo_in_flight()) outcome = settle_undo_row(s, row);
        else if (row.run_in_flight()) outcome = settle_run_row(s, row);
        else continue;
        if (!outcome) {
            log::warn(kSettleTarget, "整理 #{} 中断时的一项没能整理好：{}（{}）", plan_id,
                      outcome.error().display(), row.src);
            ++left;
            continue;
        }
        if (*outcome == RowOutcome::Finished) ++finished;
        else if (*outcome == RowOutcome::RolledBack) ++rolled_back;
        else if (*outcome == RowOutcome::Waiting) ++waiting;
        else ++left;
    }
    if (finished + rolled_back + left > 0)
        log::info(kSettleTarget, "整理 #{} 中断时在处理的文件：补完 {} 项，退回 {} 项，留待处理 {} 项",
                  plan_id, finished, rolled_back, left);
    if (waiting > 0)
        log::info(kSettleTarget, "整理 #{} 中断时在处理的文件有 {} 项在没有接上的磁盘上，等磁盘接上再处理",
                  plan_id, waiting);
    const std::string disk_note =
        waiting > 0 ? fmt::format("；有 {} 项所在的磁盘没有接上，接上后重新打开程序会补完", waiting)
                    : std::string();

    if (run_state == index::kPlanExecuting) {
        const int64_t run_time = rows.empty() ? now : rows.front().executed_at;
        finish_half_done_items(s, run_time);
        std::set<std::string> roots;
        std::unordered_set<int64_t> done_assets;
        int64_t total = 0;
        for (const auto& item : plan->items)
            if (!item.already) ++total;
        {
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            auto again = index::load_plan_journal(**db, plan_id);
            if (!again) return fail(again.error());
            for (const auto& row : *again) {
                if (!row.ok || row.undone_at || !row.dst) continue;
                auto found = lookup.find(*row.dst);
                if (found == lookup.end() || found->second.companion) continue;
                done_assets.insert(found->second.asset_id);
                if (auto r = destination_root_of(*plan, *row.dst)) roots.insert(*r);
            }
        }
        add_destination_roots(state, roots, now, nullptr, &*anchors);
        std::string note = fmt::format(
            "整理进行中程序被中断：完成了 {} 项，共 {} 项；已完成的部分可以撤销", done_assets.size(),
            total) + disk_note;
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto r = index::set_plan_history_note(**db, plan_id, note); !r) return r;
        // A row waiting for its disk keeps the run open: the next start-up finds
        // it and writes the note again from what it then knows.
        if (waiting == 0)
            if (auto r = index::set_plan_run_state(**db, plan_id, std::nullopt); !r) return r;
        log::info(kSettleTarget, "整理 #{}：{}", plan_id, note);
    } else if (run_state == index::kPlanUndoing) {
        finish_half_undone_items(s);
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto open = index::count_open_plan_rows(**db, plan_id);
        if (!open) return fail(open.error());
        std::string note =
            *open == 0 ? std::string("撤销进行中程序被中断，启动时已把它做完")
                       : fmt::format("{}{} 项没有还原，可以再撤销一次", index::kUndoLeftNote,
                                     *open) + disk_note;
        // A reversal waiting for its disk keeps the undo open, as a run's file does.
        if (waiting == 0)
            if (auto r = index::finish_plan_undo(**db, plan_id, *open == 0); !r) return r;
        if (auto r = index::set_plan_history_note(**db, plan_id, note); !r) return r;
        log::info(kSettleTarget, "整理 #{}：{}", plan_id, note);
    }
    return {};
}

}  // namespace

Status settle_plan_journal(AppState& state, int64_t now) {
    std::vector<int64_t> ids;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto found = index::plans_with_unsettled_work(**db);
        if (!found) return fail(found.error());
        ids = std::move(*found);
    }
    for (int64_t id : ids)
        if (auto s = settle_one_plan(state, id, now); !s)
            log::error(kSettleTarget, "整理 #{} 中断后没能整理好：{}", id, s.error().display());
    return {};
}

}  // namespace tavrin::organize
