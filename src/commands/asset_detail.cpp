/*
 * Carries out the commands that read full asset records, open an asset's file and propose capture
 * dates. The two record readers work inside with_offline_prefixes, which hands them the connection
 * and the prefixes; the other two take the database lock themselves through lock_db. Results are
 * tested before they are used, and a failure becomes the command's reply.
 */
#include "commands/asset_detail.hpp"

#include "commands/asset_json.hpp"
#include "commands/library_context.hpp"
#include "index/asset_detail.hpp"
#include "index/date_suggestions.hpp"
#include "shell/opener.hpp"

namespace tavrin::commands {

Json date_suggestion_json(const index::DateSuggestion& s) {
    Json o = Json::object();
    o["assetId"] = s.asset_id;
    o["current"] = json_or_null(s.current);
    o["currentSource"] = domain::to_str(s.current_source);
    o["suggested"] = json_or_null(s.suggested);
    o["suggestedSource"] = domain::to_str(s.suggested_source);
    o["reason"] = s.reason;
    return o;
}

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

Reply asset_get(const Context& cx, const CommandArgs& args) {
    const int64_t id = args.integer("assetId");
    // The lambda captures id by reference, so it has to run before this function returns.
    return with_offline_prefixes(
        cx, [&](index::Connection& conn, const std::vector<std::string>& prefixes) -> Result<Json> {
            auto record = index::load_asset_detail(conn, id, prefixes);
            if (!record) return fail(record.error());
            return asset_detail_json(*record);
        });
}

Reply assets_details(const Context& cx, const CommandArgs& args) {
    const auto& ids = args.integers("assetIds");
    return with_offline_prefixes(
        cx, [&](index::Connection& conn, const std::vector<std::string>& prefixes) -> Result<Json> {
            auto records = index::load_asset_details(conn, ids, prefixes);
            // One error fails the whole request; no partial list is sent.
            if (!records) return fail(records.error());
            Json out = Json::array();
            for (const auto& r : *records) out.push_back(asset_detail_json(r));
            return out;
        });
}

Reply asset_open_external(const Context& cx, const CommandArgs& args) {
    const int64_t id = args.integer("assetId");
    AppState& state = cx.state;
    auto guard = lock_db(state);
    if (!guard) return guard.error();
    // The lock stays held until the opener has been started.
    auto path = index::openable_asset_path(**guard, id);
    // A failed lookup returns before anything is opened.
    if (!path) return path.error();
    if (auto opened = shell::open_in_default_app(*path); !opened) return opened.error();
    return Json(nullptr);
}

Reply assets_date_suggestions(const Context& cx, const CommandArgs& args) {
    const auto& ids = args.integers("assetIds");
    AppState& state = cx.state;
    auto guard = lock_db(state);
    if (!guard) return guard.error();
    // The guard is dereferenced twice, first out of the result and then to the connection. It is a
    // local, so it lives until the function returns, through the building of the JSON as well.
    auto suggestions = index::suggest_capture_dates(**guard, ids);
    if (!suggestions) return suggestions.error();
    Json out = Json::array();
    for (const auto& s : *suggestions) out.push_back(date_suggestion_json(s));
    return out;
}

}  // namespace tavrin::commands::entry
