/*
 * Stores organize plans as database rows, rebuilds them, confirms drafts and lists past plans. A
 * plan goes in through insert_plan, with its summary turned into JSON and its items already given
 * as JSON; load_plan parses both back and fails if either cannot be read. confirm_plan builds on
 * load_plan, first to see the draft and at the end to return the confirmed plan. The functions
 * that take AppState lock the database themselves, while insert_plan works on a connection its
 * caller provides.
 */
#include "organize/plans.hpp"

#include <algorithm>

#include "index/anchors.hpp"
#include "index/plan_journal.hpp"
#include "lib/unicode.hpp"
#include "organize/steps.hpp"

namespace tavrin::organize {

// The length is counted in bytes after trimming, and a single character outside the set rejects
// the whole id instead of being dropped: "ab-1" passes, "a b" gives none. The view points into the
// given string, so the result is copied out.
std::optional<std::string> usable_session_id(const std::optional<std::string>& given) {
    if (!given) return std::nullopt;
    std::string_view s = trim_unicode(*given);
    if (s.empty() || s.size() > 64) return std::nullopt;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    return std::string(s);
}

Result<int64_t> insert_plan(index::Connection& conn, const StoredPlan& plan,
                            const std::string& items_json) {
    // The id and status in `plan` are not passed on, and neither is plan.items: what gets stored
    // is `items_json`, so the caller must keep the two in step.
    return index::insert_draft_plan(conn, plan_kind_text(plan.kind), plan.created_at,
                                    write_plan_summary_json(plan.summary), items_json, plan.root,
                                    plan.session_id);
}

Result<StoredPlan> load_plan(AppState& state, int64_t plan_id) {
    std::optional<index::PlanRow> row;
    {
        // The lock covers only the row read; it is released before the JSON is parsed.
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto r = index::load_plan_row(**db, plan_id);
        if (!r) return fail(r.error());
        row = std::move(*r);
    }
    // An empty row is a successful query that found nothing, so it is reported apart from a
    // database error.
    if (!row) return fail(AppError::not_found("计划不存在"));
    StoredPlan p;
    p.id = row->id;
    auto kind = plan_kind_from_text(row->kind);
    if (!kind) return fail(AppError::internal("未知的操作类型：" + row->kind));
    p.kind = *kind;
    p.created_at = row->created_at;
    p.status = row->status;
    auto items = parse_plan_items(row->items_json);
    if (!items) return fail(AppError::internal("计划条目损坏：" + items.error()));
    p.items = std::move(*items);
    auto summary = parse_plan_summary(row->summary_json);
    if (!summary) return fail(AppError::internal("计划摘要损坏：" + summary.error()));
    p.summary = std::move(*summary);
    p.root = std::move(row->root);
    p.error = std::move(row->error);
    p.session_id = std::move(row->session_id);
    return p;
}

void set_plan_error(AppState& state, int64_t plan_id, const AppError& error) {
    // A failure to lock or to write the note is dropped, so the caller can go on reporting the
    // error it already has.
    auto db = lock_db(state);
    if (!db) return;
    (void)index::set_plan_history_note(**db, plan_id, error.display());
}

Result<StoredPlan> confirm_plan(AppState& state, int64_t plan_id) {
    // The folders the plan will write in are pinned as they are now, the moment
    // the user says yes: the run and the undo refuse any of them that is a
    // different folder by then.
    std::vector<std::pair<std::string, fsops::FolderPin>> pins;
    if (auto draft = load_plan(state, plan_id); draft && draft->status == "draft") {
        auto pinned = pin_plan_folders(state, *draft);
        if (!pinned) return fail(pinned.error());
        pins = std::move(*pinned);
    }
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        // The status change and the folder pins share one transaction, so that a confirmed plan
        // and its anchors are recorded together.
        auto changed = index::with_transaction(**db, [&]() -> Result<bool> {
            auto c = index::set_plan_status(**db, plan_id, {"draft"}, "confirmed");
            // False means the plan was no longer a draft or does not exist. It is passed on as a
            // value, not an error, so no anchors are written and the check below can explain why.
            if (!c || !*c) return c;
            for (const auto& [path, id] : pins)
                if (auto r = index::record_plan_anchor(**db, plan_id, path, id); !r)
                    return fail(r.error());
            return true;
        });
        if (!changed) return fail(changed.error());
        if (!*changed) {
            // Read under the same lock, to tell a missing plan from one in another status and
            // quote that status.
            auto row = index::load_plan_row(**db, plan_id);
            if (!row) return fail(row.error());
            if (!*row) return fail(AppError::not_found("计划不存在"));
            return fail(AppError::invalid_argument(
                "只有待确认的计划可以确认（当前状态：" + (*row)->status + "）"));
        }
    }
    // load_plan takes the lock itself, so this call stays outside the block that holds it.
    return load_plan(state, plan_id);
}

Result<std::vector<RecentPlan>> recent_plans(AppState& state, std::optional<uint32_t> limit) {
    // Zero becomes 1 and 500 becomes 200.
    int64_t n = limit ? std::clamp<int64_t>(*limit, 1, 200) : 50;
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto rows = index::recent_plan_rows(**db, n);
    if (!rows) return fail(rows.error());
    std::vector<RecentPlan> out;
    for (auto& r : *rows) {
        std::optional<PlanSummary> summary;
        // An unreadable summary does not drop the plan from the list as it would fail load_plan;
        // the entry stays, with zero count and bytes.
        if (auto s = parse_plan_summary(r.summary_json)) summary = std::move(*s);
        std::vector<std::string> destinations;
        // Keeps the order of first appearance: roots A, B, A give A, B.
        auto add_distinct = [&](const std::string& root) {
            if (std::find(destinations.begin(), destinations.end(), root) == destinations.end())
                destinations.push_back(root);
        };
        if (summary) {
            for (const auto& t : summary->targets) add_distinct(t.root);
            if (destinations.empty())
                for (const auto& g : summary->groups) add_distinct(g.root);
        }
        // Copied, not moved, because r.root is still needed for the entry's own root below.
        if (destinations.empty() && r.root) destinations.push_back(*r.root);
        RecentPlan o;
        o.id = r.id;
        o.session_id = std::move(r.session_id);
        o.kind = std::move(r.kind);
        o.status = std::move(r.status);
        o.created_at = r.created_at;
        o.count = summary ? summary->count : 0;
        o.bytes = summary ? summary->bytes : 0;
        o.destinations = std::move(destinations);
        o.root = std::move(r.root);
        o.error = std::move(r.error);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace tavrin::organize
