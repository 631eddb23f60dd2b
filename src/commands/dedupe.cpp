/*
 * Serves the duplicate finder: it starts and cancels the hashing job, reports its state, lists the
 * duplicate groups and marks groups as ignored or not. Handlers that read or change the index lock
 * the database, call into the index or dedupe code and turn the result into Json. The job reports
 * through a DedupeReporter, with progress sent to the caller's channel and the end emitted as an
 * application event. Its running and cancel flags are atomics in JobStates, read without the
 * database lock.
 */
#include "commands/dedupe.hpp"

#include "commands/asset_json.hpp"
#include "dedupe/groups.hpp"
#include "dedupe/job.hpp"
#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/dedupe.hpp"
#include "index/summary.hpp"
#include "lib/time.hpp"

namespace tavrin::commands::entry {

// Groups keep the order of the report, and the counts are copied from it, not recomputed from the
// groups listed. A count can thus differ from what the list adds up to.
Json duplicate_report_json(const dedupe::DuplicateReport& r) {
    Json groups = Json::array();
    for (const auto& g : r.groups) {
        Json j = Json::object();
        j["key"] = g.key;
        // Two-way choice: a kind other than Exact is written as "similar", so a further
        // DuplicateKind would need its own name here.
        j["kind"] = g.kind == dedupe::DuplicateKind::Exact ? "exact" : "similar";
        j["distance"] = g.distance;
        j["assets"] = asset_summary_rows_json(g.assets);
        j["keepId"] = g.keep_id;
        j["totalBytes"] = g.total_bytes;
        j["reclaimableBytes"] = g.reclaimable_bytes;
        j["ignored"] = g.ignored;
        groups.push_back(std::move(j));
    }
    Json out = Json::object();
    out["groups"] = std::move(groups);
    out["truncated"] = r.truncated;
    out["exactGroups"] = r.exact_groups;
    out["similarGroups"] = r.similar_groups;
    out["ignoredGroups"] = r.ignored_groups;
    out["duplicateAssets"] = r.duplicate_assets;
    out["reclaimableBytes"] = r.reclaimable_bytes;
    out["threshold"] = r.threshold;
    out["analyzed"] = r.analyzed;
    out["eligible"] = r.eligible;
    out["hashed"] = r.hashed;
    out["ignoredExactGroups"] = r.ignored_exact_groups;
    out["ignoredSimilarGroups"] = r.ignored_similar_groups;
    return out;
}

Json dedupe_progress_json(const dedupe::DedupeProgress& p) {
    Json j = Json::object();
    j["phase"] = p.phase;
    j["hashed"] = p.hashed;
    j["total"] = p.total;
    j["failed"] = p.failed;
    j["elapsedMs"] = p.elapsed_ms;
    // The key is present with null, so progress and done messages have the same shape.
    j["message"] = nullptr;
    return j;
}

// The progress callback takes over the channel handle and keeps it for as long as the reporter
// holds the callback. Without a channel, progress is left unset, but done is still emitted. `app`
// is captured by reference and must outlive the reporter.
dedupe::DedupeReporter dedupe_reporter(AppHandle& app, ChannelPtr channel) {
    dedupe::DedupeReporter r;
    if (channel)
        r.progress = [channel = std::move(channel)](const dedupe::DedupeProgress& p) {
            channel->send(dedupe_progress_json(p));
        };
    r.done = [&app](const dedupe::DedupeProgress& p) {
        app.emit("dedupe://done", dedupe_progress_json(p));
    };
    return r;
}

Reply dedupe_status(const Context& cx, const CommandArgs&) {
    AppState& state = cx.state;
    index::HashProgress counts;
    {
        // The inner block gives the lock back before the flags are read and the answer is built.
        // Counts and flags are therefore taken at slightly different moments.
        auto db = lock_db(state);
        if (!db) return db.error();
        auto c = index::count_hash_progress(**db);
        if (!c) return c.error();
        counts = *c;
    }
    Json out = Json::object();
    out["running"] = cx.jobs.dedupe.flags.running->load(std::memory_order_acquire);
    out["cancelled"] = cx.jobs.dedupe.flags.cancel->load(std::memory_order_acquire);
    out["eligible"] = counts.eligible;
    out["hashed"] = counts.hashed;
    // Kept from going below zero: 10 eligible and 4 hashed leave 6 pending, while 10 and 12 give 0
    // instead of -2.
    out["pending"] = std::max<int64_t>(0, counts.eligible - counts.hashed);
    return out;
}

Reply dedupe_analyze(const Context& cx, const CommandArgs& args) {
    // The null reply tells that the start succeeded and carries no result; progress and completion
    // arrive through the reporter.
    if (auto started = dedupe::start_dedupe_hashing(
            cx.app, cx.jobs.dedupe, dedupe_reporter(cx.app, args.channel("channel")));
        !started)
        return started.error();
    return Json(nullptr);
}

Reply dedupe_cancel(const Context& cx, const CommandArgs&) {
    return Json(dedupe::cancel_dedupe_hashing(cx.jobs.dedupe));
}

Reply dedupe_groups(const Context& cx, const CommandArgs& args) {
    auto threshold = static_cast<uint32_t>(
        args.opt_integer("threshold").value_or(dedupe::kDefaultDuplicateThreshold));
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    // The offline prefixes and the groups are read under one hold of the lock, so another user of
    // this connection cannot change the index between them. The lock lasts until the report has
    // been turned into Json.
    auto offline = diagnostics::offline_root_prefixes(**db);
    if (!offline) return offline.error();
    auto report = dedupe::build_duplicate_groups(**db, *offline, threshold);
    if (!report) return report.error();
    return duplicate_report_json(*report);
}

Reply dedupe_ignore(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    // The current time in Unix seconds goes along with the group key; taking the mark back below
    // needs the key alone.
    if (auto s = index::ignore_duplicate_group(**db, args.text("groupKey"), now_unix_secs()); !s)
        return s.error();
    return Json(nullptr);
}

Reply dedupe_unignore(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    if (auto s = index::unignore_duplicate_group(**db, args.text("groupKey")); !s) return s.error();
    return Json(nullptr);
}

}  // namespace tavrin::commands::entry
