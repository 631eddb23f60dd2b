#include "commands/browse.hpp"

#include "commands/asset_json.hpp"
#include "commands/library_context.hpp"
#include "domain/datetime.hpp"
#include "index/app_state.hpp"
#include "commands/browse_request_json.hpp"
#include "index/browse_page.hpp"
#include "lib/time.hpp"

namespace tavrin::commands {

namespace {

std::optional<int32_t> current_offset_min() {
    auto now = domain::local_time_of(now_unix_secs());
    if (!now) return std::nullopt;
    return now->offset_min;
}

// Runs `body` with the locked connection, the offline root prefixes and the
// current offset: one unit of work, so the page, its cursor and its total see
// one state of the index.
template <typename Body>
auto with_browse_context(const Context& cx, Body body)
    -> decltype(body(std::declval<index::Connection&>(),
                     std::declval<const std::vector<std::string>&>(), std::optional<int32_t>{})) {
    const auto offset = current_offset_min();
    return with_offline_prefixes(
        cx, [&](index::Connection& conn, const std::vector<std::string>& prefixes) {
            return body(conn, prefixes, offset);
        });
}

}  // namespace

std::expected<std::any, std::string> read_browse_request(const Json& value) {
    auto request = deserialize_browse_request(value);
    if (!request) return std::unexpected(std::move(request.error()));
    return std::any(std::move(*request));
}

Reply assets_browse(const Context& cx, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto page = with_browse_context(
        cx, [&](index::Connection& conn, const std::vector<std::string>& prefixes,
                std::optional<int32_t> offset) {
            return index::browse_page(conn, request, prefixes, offset);
        });
    if (!page) return page.error();
    // Pages are the largest answers the page asks for, many times a second while
    // it scrolls: written straight as text.
    return Reply::json_text(browse_page_text(*page));
}

Reply assets_ids(const Context& cx, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto limit = args.opt_integer("limit");
    auto ids = with_browse_context(
        cx, [&](index::Connection& conn, const std::vector<std::string>& prefixes,
                std::optional<int32_t> offset) {
            return index::browse_ids(conn, request, limit, prefixes, offset);
        });
    if (!ids) return ids.error();
    return Json(*ids);
}

}  // namespace tavrin::commands
