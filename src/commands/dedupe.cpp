#include "commands/dedupe.hpp"

#include "dedupe/job.hpp"
#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/dedupe.hpp"
#include "lib/time.hpp"

namespace tavrin::commands::entry {

Reply dedupe_status(const Context& cx, const CommandArgs&) {
    AppState& state = cx.state;
    index::HashProgress counts;
    {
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
    out["pending"] = std::max<int64_t>(0, counts.eligible - counts.hashed);
    return out;
}

Reply dedupe_analyze(const Context& cx, const CommandArgs& args) {
    if (auto started =
            dedupe::start_dedupe_hashing(cx.app, cx.jobs.dedupe, args.channel("channel"));
        !started)
        return started.error();
    return Json(nullptr);
}

Reply dedupe_cancel(const Context& cx, const CommandArgs&) {
    return Json(dedupe::cancel_dedupe_hashing(cx.jobs.dedupe));
}

Reply dedupe_groups(const Context& cx, const CommandArgs& args) {
    auto threshold = static_cast<uint32_t>(
        args.opt_integer("threshold").value_or(index::kDefaultDuplicateThreshold));
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    auto offline = diagnostics::offline_root_prefixes(**db);
    if (!offline) return offline.error();
    auto report = index::build_duplicate_groups(**db, *offline, threshold);
    if (!report) return report.error();
    return index::to_json(*report);
}

Reply dedupe_ignore(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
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
