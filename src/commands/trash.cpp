/*
 * Previews, carries out and undoes moves to the Trash, and lists recent batches. The commands for
 * any selection and those of the duplicates view share preview and execute, and differ in the
 * source label and in whether the last copy is protected. A preview holds the database lock while
 * it plans; execution and undo first take the batch gate and then hand the engine the whole state.
 * The engine's records become JSON through the to_json overloads, which put the wording of a
 * refusal beside its raw text.
 */
#include "commands/trash.hpp"
#include "commands/refusal_words.hpp"

#include <algorithm>

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/trash_journal.hpp"
#include "lib/json.hpp"
#include "lib/time.hpp"
#include "organize/batch_gate.hpp"
#include "trash/engine.hpp"

namespace tavrin::commands {

namespace {

// add_refusal_words extends the entry in place, so it has to run before the entry is moved into
// the array.
Json trash_failures_json(const std::vector<trash::TrashFailure>& failures) {
    Json out = Json::array();
    for (const auto& f : failures) {
        Json j{{"path", f.path}, {"message", f.message}};
        add_refusal_words(j, f.message, f.path);
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace

Json to_json(const trash::TrashPreview& p) {
    Json items = Json::array();
    for (const auto& i : p.items)
        items.push_back(Json{{"assetId", i.asset_id},
                             {"role", i.role},
                             {"path", i.path},
                             {"filename", i.filename},
                             {"size", i.size},
                             {"kind", domain::to_str(i.kind)}});
    Json blocked = Json::array();
    for (const auto& b : p.blocked) {
        Json j{{"assetId", b.asset_id}, {"filename", b.filename}, {"reason", b.reason}};
        // The entry's "reason" is its text: the case the page words goes beside it.
        if (auto words = refusal_words(b.reason)) {
            // Both keys are optional: a reason without known words gets neither, and one whose
            // words carry no name gets "refusal" alone.
            j["refusal"] = words->reason;
            if (!words->name.empty()) j["name"] = words->name;
        }
        blocked.push_back(std::move(j));
    }
    return Json{{"items", std::move(items)},
                {"blocked", std::move(blocked)},
                {"assetIds", p.asset_ids},
                {"totalBytes", p.total_bytes}};
}

Json to_json(const trash::TrashOutcome& o) {
    return Json{{"batchId", o.batch_id},
                {"assets", o.assets},
                {"assetIds", o.asset_ids},
                {"files", o.files},
                {"bytes", o.bytes},
                {"failed", o.failed},
                {"failures", trash_failures_json(o.failures)},
                {"unrestorable", o.unrestorable}};
}

Json to_json(const trash::TrashUndoOutcome& o) {
    return Json{{"batchId", o.batch_id},
                {"done", o.done},
                {"failed", o.failed},
                {"failures", trash_failures_json(o.failures)},
                {"fullyUndone", o.fully_undone}};
}

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

namespace {

// The lock is held until the return, so the offline roots and the plan come from one locked
// connection with no other holder of the lock in between. protect_last_copy must be the same as in
// the matching execute call, or the page would show a plan made by other rules than the move
// itself.
Reply preview(const Context& cx, const CommandArgs& args, bool protect_last_copy) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    auto offline = diagnostics::offline_root_prefixes(**db);
    if (!offline) return offline.error();
    auto plan = trash::plan_trash(**db, args.integers("assetIds"), *offline, protect_last_copy);
    if (!plan) return plan.error();
    return commands::to_json(*plan);
}

// The gate is taken before anything else, so a refused call has not started any work. It stays in
// a local until the return and so spans the whole engine call. The database is not locked here,
// because the engine receives the state itself.
Reply execute(const Context& cx, const CommandArgs& args, std::string_view source,
              bool protect_last_copy) {
    AppState& state = cx.state;
    auto gate = organize::begin_batch_operation(cx.jobs.batch);
    if (!gate) return gate.error();
    auto out = trash::execute_trash(state, cx.jobs.trash, args.integers("assetIds"),
                                    now_unix_secs(), source, protect_last_copy);
    if (!out) return out.error();
    return commands::to_json(*out);
}

}  // namespace

Reply trash_preview(const Context& cx, const CommandArgs& args) {
    return preview(cx, args, false);
}

Reply trash_assets(const Context& cx, const CommandArgs& args) {
    return execute(cx, args, "organize", false);
}

// The batch id alone picks what is undone, so the source label plays no part here. The gate is the
// same one execute takes.
Reply trash_undo(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto gate = organize::begin_batch_operation(cx.jobs.batch);
    if (!gate) return gate.error();
    // Stays empty when the page passed no channel, and the engine is then given the empty sink.
    trash::TrashUndoSink progress;
    if (ChannelPtr channel = args.opt_channel("channel"))
        progress = [channel](const trash::TrashUndoProgress& p) {
            // Building or sending a message may throw. Let out into the engine, that could break
            // off an undo with only some files restored, so a message that fails is dropped and
            // the undo goes on.
            try {
                channel->send(Json{{"phase", p.phase},
                                   {"done", p.done},
                                   {"total", p.total},
                                   {"failed", p.failed},
                                   {"current", p.current ? Json(*p.current) : Json(nullptr)},
                                   {"message", nullptr}});
            } catch (...) {
            }
        };
    auto out = trash::undo_trash_batch(state, cx.jobs.trash, args.integer("batchId"),
                                       now_unix_secs(), progress);
    if (!out) return out.error();
    return commands::to_json(*out);
}

Reply dedupe_trash_preview(const Context& cx, const CommandArgs& args) {
    return preview(cx, args, true);
}

Reply dedupe_trash(const Context& cx, const CommandArgs& args) {
    return execute(cx, args, "dedupe", true);
}

Reply dedupe_trash_recent(const Context& cx, const CommandArgs& args) {
    // Without a limit 5 batches are asked for. A limit of 0 or less becomes 1 and one of 500
    // becomes 50, so the query gets neither an empty nor an unbounded request.
    int64_t limit = std::clamp<int64_t>(args.opt_integer("limit").value_or(5), 1, 50);
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    auto rows = index::trash_batch_summaries(**db, limit);
    if (!rows) return rows.error();
    Json out = Json::array();
    for (const auto& r : *rows)
        out.push_back(Json{{"batchId", r.batch_id},
                           {"createdAt", r.created_at},
                           {"undone", r.undone},
                           {"files", r.files},
                           {"assets", r.assets},
                           {"bytes", r.bytes},
                           {"restorable", r.restorable},
                           {"note", json_or_null(r.note)}});
    return out;
}

}  // namespace tavrin::commands::entry
