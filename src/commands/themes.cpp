#include "commands/themes.hpp"

#include "index/app_state.hpp"
#include "themes/index_job.hpp"
#include "themes/search.hpp"

namespace tavrin::commands::entry {

std::expected<std::any, std::string> read_semantic_request(const Json& value) {
    auto request = themes::deserialize_semantic_request(value);
    if (!request) return std::unexpected(std::move(request.error()));
    return std::any(std::move(*request));
}

Reply theme_index_start(const Context& cx, const CommandArgs& args) {
    if (auto s =
            themes::start_theme_index(cx.app, cx.state, cx.jobs.themes, args.channel("channel"),
                                      args.opt_boolean("force").value_or(false));
        !s)
        return s.error();
    return Json(nullptr);
}

Reply theme_index_cancel(const Context& cx, const CommandArgs&) {
    return Json(themes::cancel_theme_index(cx.jobs.themes));
}

Reply theme_status(const Context& cx, const CommandArgs&) {
    return themes::theme_status(cx.state, cx.jobs.themes);
}

Reply theme_counts(const Context& cx, const CommandArgs&) {
    return themes::theme_counts(cx.state);
}

Reply theme_clear(const Context& cx, const CommandArgs&) {
    if (auto s = themes::clear_theme_index_command(cx.state, cx.jobs.themes); !s) return s.error();
    return Json(nullptr);
}

Reply semantic_status(const Context& cx, const CommandArgs&) {
    return themes::semantic_status(cx.state, cx.jobs.themes);
}

Reply assets_search_semantic(const Context& cx, const CommandArgs& args) {
    return themes::semantic_search_task(cx.state, cx.jobs.themes, args.text("query"),
                                        args.decoded<themes::SemanticRequest>("request"));
}

}  // namespace tavrin::commands::entry
