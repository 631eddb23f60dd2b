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

Reply theme_index_start(AppHandle& app, const CommandArgs& args) {
    if (auto s = themes::start_theme_index(app, args.channel("channel"),
                                           args.opt_boolean("force").value_or(false));
        !s)
        return s.error();
    return Json(nullptr);
}

Reply theme_index_cancel(AppHandle& app, const CommandArgs&) {
    return Json(themes::cancel_theme_index(*app.state()));
}

Reply theme_status(AppHandle& app, const CommandArgs&) {
    return themes::theme_status(*app.state());
}

Reply theme_counts(AppHandle& app, const CommandArgs&) {
    return themes::theme_counts(*app.state());
}

Reply theme_clear(AppHandle& app, const CommandArgs&) {
    if (auto s = themes::clear_theme_index_command(*app.state()); !s) return s.error();
    return Json(nullptr);
}

Reply semantic_status(AppHandle& app, const CommandArgs&) {
    return themes::semantic_status(*app.state());
}

Reply assets_search_semantic(AppHandle& app, const CommandArgs& args) {
    return themes::semantic_search_task(*app.state(), args.text("query"),
                                        args.decoded<themes::SemanticRequest>("request"));
}

}  // namespace tavrin::commands::entry
