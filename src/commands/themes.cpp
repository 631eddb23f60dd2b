/*
 * Turns the page's theme index and visual search calls into calls on the themes module, and the
 * results into JSON. A search request is checked field by field into a SemanticRequest, boxed in
 * std::any and taken out again by the search command. The answer may carry a cursor that the page
 * hands back with its next request, so the cursor's reader and writer must agree on its three
 * keys. The commands keep no state of their own: they work through what the context holds, and
 * return an error of the themes module unchanged.
 */
#include "commands/themes.hpp"

#include <fmt/format.h>

#include "commands/asset_json.hpp"
#include "commands/browse_request_json.hpp"
#include "index/app_state.hpp"
#include "index/summary.hpp"
#include "lib/arg_errors.hpp"
#include "lib/json.hpp"
#include "themes/index_job.hpp"
#include "themes/model_files.hpp"
#include "themes/search.hpp"

namespace tavrin::commands::entry {

namespace {

using themes::SemanticCursor;
using themes::SemanticRequest;

// The shortest decimal that reads back as the same single-precision value.
Json f32_json(float f) {
    // Widening the float directly would show its binary tail: 0.3f would go out as
    // 0.30000001192092896. Its shortest text is 0.3, and that text parsed as a double is written
    // as 0.3 again.
    return Json(std::stod(fmt::format("{}", f)));
}

std::unexpected<std::string> refuse_arg(std::string text) {
    return std::unexpected(std::move(text));
}

// Keys may come in any order and unknown ones are ignored. All three are looked up before any type
// is checked, so an object with only a numeric query is refused for its missing score, not for the
// type of query.
std::expected<SemanticCursor, std::string> read_semantic_cursor(const Json& v) {
    if (!v.is_object()) return refuse_arg(invalid_type(v, "struct SemanticCursor"));
    SemanticCursor c;
    // These point into v and own nothing; the cursor gets copies, so it may outlive the JSON.
    const Json* q = nullptr;
    const Json* s = nullptr;
    const Json* i = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "query") q = &it.value();
        if (it.key() == "score") s = &it.value();
        if (it.key() == "id") i = &it.value();
    }
    if (!q) return refuse_arg(missing_field("query"));
    if (!s) return refuse_arg(missing_field("score"));
    if (!i) return refuse_arg(missing_field("id"));
    if (!q->is_string()) return refuse_arg(invalid_type(*q, "a string"));
    if (!s->is_number()) return refuse_arg(invalid_type(*s, "f32"));
    // The JSON library holds a number above INT64_MAX as unsigned, and reading it as int64_t would
    // wrap: 9223372036854775808 would become a negative id. It is refused instead, and so is a
    // floating-point number such as 5.0.
    if (!i->is_number_integer() ||
        (i->is_number_unsigned() && i->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
        return refuse_arg(invalid_type(*i, "i64"));
    c.query = q->get<std::string>();
    c.score = static_cast<float>(s->get<double>());
    c.id = i->get<int64_t>();
    return c;
}

}  // namespace

// Fields are read in the order received, so of two bad fields the one sent first is reported. A
// missing scope is reported only after the fields that are present have been read. A key outside
// the table matches nothing and is skipped.
std::expected<SemanticRequest, std::string> deserialize_semantic_request(const Json& value) {
    if (!value.is_object()) return refuse_arg(invalid_type(value, "struct SemanticRequest"));
    SemanticRequest r;
    bool seen[4] = {};
    // A key's position here is also its slot in seen and the number its branch below tests for, so
    // reordering or adding keys means changing the branches and the array sizes too.
    static constexpr std::string_view keys[4] = {"scope", "filters", "cursor", "limit"};
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (it.key() != keys[k]) continue;
            if (seen[k]) return refuse_arg(duplicate_field(keys[k]));
            seen[k] = true;
            const Json& v = it.value();
            if (k == 0) {
                auto s = deserialize_browse_scope(v);
                if (!s) return refuse_arg(s.error());
                r.scope = std::move(*s);
            } else if (k == 1) {
                auto f = deserialize_browse_filters(v);
                if (!f) return refuse_arg(f.error());
                r.filters = std::move(*f);
            } else if (k == 2) {
                // An explicit null leaves the cursor as SemanticRequest initialises it, as if the
                // key had not been sent, but still counts as seen. The break leaves the loop over
                // the known keys, not the one over the fields.
                if (v.is_null()) break;
                auto c = read_semantic_cursor(v);
                if (!c) return refuse_arg(c.error());
                r.cursor = std::move(*c);
            } else {
                if (v.is_null()) break;
                if (!v.is_number_integer() ||
                    (v.is_number_unsigned() &&
                     v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
                    return refuse_arg(invalid_type(v, "i64"));
                // Only the type and the upper bound of int64_t are checked; a zero or negative
                // limit is passed on as it is.
                r.limit = v.get<int64_t>();
            }
            break;
        }
    }
    if (!seen[0]) return refuse_arg(missing_field("scope"));
    return r;
}

namespace {

Json theme_index_counts_json(const themes::ThemeIndexCounts& c) {
    Json o = Json::object();
    o["totalAssets"] = c.total;
    o["processedAssets"] = c.processed;
    o["unprocessedAssets"] = c.unprocessed;
    o["failedAssets"] = c.failed;
    o["model"] = std::string(themes::kThemeModelName);
    o["modelVersion"] = themes::kThemeModelVersion;
    o["promptVersion"] = themes::kThemePromptVersion;
    return o;
}

Json theme_status_json(const themes::ThemeStatus& s) {
    Json o = Json::object();
    o["modelAvailable"] = s.model_available;
    o["model"] = std::string(themes::kThemeModelName);
    o["modelVersion"] = themes::kThemeModelVersion;
    o["promptVersion"] = themes::kThemePromptVersion;
    o["running"] = s.running;
    o["stats"] = theme_index_counts_json(s.stats);
    return o;
}

Json semantic_status_json(const themes::SemanticStatus& s) {
    Json o = Json::object();
    o["modelAvailable"] = s.model_available;
    o["modelLoaded"] = s.model_loaded;
    Json stats = Json::object();
    stats["totalAssets"] = s.total_assets;
    stats["embeddedAssets"] = s.embedded_assets;
    o["stats"] = std::move(stats);
    return o;
}

Json theme_counts_json(const std::vector<themes::ThemeCount>& counts) {
    Json out = Json::array();
    for (const auto& c : counts) {
        Json e = Json::object();
        e["theme"] = std::string(c.theme);
        e["count"] = c.count;
        e["threshold"] = f32_json(c.threshold);
        e["covers"] = asset_summary_rows_json(c.covers);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

Json theme_progress_json(const themes::ThemeProgress& p) {
    Json r = Json::object();
    r["phase"] = std::string(p.phase);
    // Failed assets count as dealt with: 7 processed and 2 failed give a current of 9.
    r["current"] = p.processed + p.failed;
    r["total"] = p.total;
    r["processed"] = p.processed;
    r["failed"] = p.failed;
    // A fixed 0: nothing in the record feeds this key.
    r["skipped"] = 0;
    r["message"] = json_or_null(p.message);
    return r;
}

// The sink keeps its own share of the channel, so it stays usable after the command that made it
// has returned.
themes::ThemeProgressSink theme_progress_to(ChannelPtr channel) {
    if (!channel) return {};
    return [channel = std::move(channel)](const themes::ThemeProgress& p) {
        channel->send(theme_progress_json(p));
    };
}

// The cursor object uses the keys that read_semantic_cursor requires. Its score goes through
// f32_json, so narrowing it to float on the way back gives the score the page ended on. Without a
// next cursor, next stays empty.
Json semantic_page_json(const themes::SemanticPage& page) {
    std::optional<Json> next;
    if (page.next_cursor) {
        Json c = Json::object();
        c["query"] = page.next_cursor->query;
        c["score"] = f32_json(page.next_cursor->score);
        c["id"] = page.next_cursor->id;
        next = std::move(c);
    }
    Json out = keyset_page("rows", asset_summary_rows_json(page.rows), std::move(next));
    out["total"] = json_or_null(page.total);
    return out;
}

// The std::any must hold exactly a SemanticRequest, because that is the type
// assets_search_semantic names when it takes the argument out.
std::expected<std::any, std::string> read_semantic_request(const Json& value) {
    auto request = deserialize_semantic_request(value);
    if (!request) return std::unexpected(std::move(request.error()));
    return std::any(std::move(*request));
}

// Success answers null; the figures of a run go through the channel. Leaving out "force" means the
// same as sending false.
Reply theme_index_start(const Context& cx, const CommandArgs& args) {
    if (auto s = themes::start_theme_index(cx.app, cx.state, cx.jobs.themes,
                                           theme_progress_to(args.channel("channel")),
                                           args.opt_boolean("force").value_or(false));
        !s)
        return s.error();
    return Json(nullptr);
}

Reply theme_index_cancel(const Context& cx, const CommandArgs&) {
    return Json(themes::cancel_theme_index(cx.jobs.themes));
}

Reply theme_status(const Context& cx, const CommandArgs&) {
    auto status = themes::theme_status(cx.state, cx.jobs.themes);
    if (!status) return status.error();
    return theme_status_json(*status);
}

Reply theme_counts(const Context& cx, const CommandArgs&) {
    auto counts = themes::theme_counts(cx.state);
    if (!counts) return counts.error();
    return theme_counts_json(*counts);
}

Reply theme_clear(const Context& cx, const CommandArgs&) {
    if (auto s = themes::clear_theme_index_command(cx.state, cx.jobs.themes); !s) return s.error();
    return Json(nullptr);
}

Reply semantic_status(const Context& cx, const CommandArgs&) {
    auto status = themes::semantic_status(cx.state, cx.jobs.themes);
    if (!status) return status.error();
    return semantic_status_json(*status);
}

Reply assets_search_semantic(const Context& cx, const CommandArgs& args) {
    auto page = themes::semantic_search_task(cx.state, cx.jobs.themes, args.text("query"),
                                             args.decoded<themes::SemanticRequest>("request"));
    if (!page) return page.error();
    return semantic_page_json(*page);
}

}  // namespace tavrin::commands::entry
