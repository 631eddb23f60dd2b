/*
 * Sets favorites and cull marks on lists of assets, and counts or clears cull marks over a browse
 * scope. The entries decode their arguments and call a function that takes the database guard,
 * checks its input and runs one index operation. Changes go through lock_db, while counting takes
 * a reader from read_db. The list commands are bounded by kMaxMarkIds; the scope commands have no
 * such bound and work through a where clause.
 */
#include "commands/navigation.hpp"

#include "index/app_state.hpp"
#include "index/asset_marks.hpp"
#include "index/browse.hpp"
#include "lib/time.hpp"

namespace tavrin::commands {

namespace {

// One call of a bulk mark is one unit of work; larger selections are split by
// the page.
constexpr std::size_t kMaxMarkIds = 5000;

// Counting and clearing both build their clause here, so the same scope, filters and search select
// by the same conditions in both. The empty third argument means no offline root prefixes are
// passed, unlike in the map queries.
Result<index::WhereClause> scope_clause(const index::BrowseScope& scope,
                                        const std::optional<index::BrowseFilters>& filters,
                                        const std::optional<std::string>& search) {
    return index::browse_where_clause(scope, search, {}, filters);
}

index::BrowseScope scope_arg(const CommandArgs& args) {
    // The pointer is null when the argument was not given, and a default-constructed scope then
    // stands in for it.
    const auto* s = args.opt_decoded<index::BrowseScope>("scope");
    return s ? *s : index::BrowseScope{};
}

std::optional<index::BrowseFilters> filters_arg(const CommandArgs& args) {
    // Two layers can be empty: the pointer when the argument is absent, and the optional it points
    // to when the decoded value holds no filters. Both end as nullopt.
    const auto* f = args.opt_decoded<std::optional<index::BrowseFilters>>("filters");
    return f ? *f : std::nullopt;
}

domain::CullState cull_state_named(std::string_view name) {
    if (name == "keep") return domain::CullState::Keep;
    if (name == "maybe") return domain::CullState::Maybe;
    if (name == "reject") return domain::CullState::Reject;
    // Every name other than the three above ends here without an error, so a new state needs its
    // own line or it would clear the mark.
    return domain::CullState::Unreviewed;
}

}  // namespace

Result<uint64_t> set_favorites(AppState& state, const std::vector<int64_t>& ids, bool favorite) {
    // The lock comes before the checks on the list, so a database that cannot be locked is
    // reported even for an empty list.
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    if (ids.empty()) return uint64_t{0};
    // The raw length counts, repeated ids included: 5000 entries pass and 5001 are refused before
    // anything is changed.
    if (ids.size() > kMaxMarkIds)
        return fail(AppError::invalid_argument("一次最多修改 5000 个收藏"));
    return index::set_favorite_flags(**guard, ids, favorite);
}

Result<uint64_t> set_cull_marks(AppState& state, const std::vector<int64_t>& ids,
                                domain::CullState cull) {
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    // Read after the lock is obtained and only once, so all marks of this call get the same time
    // and a wait for the lock is not part of it.
    const int64_t now = now_unix_secs();
    if (ids.empty()) return uint64_t{0};
    if (ids.size() > kMaxMarkIds)
        return fail(AppError::invalid_argument("一次最多修改 5000 个审片标记"));
    return index::set_cull_states(**guard, ids, cull, now);
}

Result<CullStats> cull_counts(AppState& state, const index::BrowseScope& scope,
                              const std::optional<index::BrowseFilters>& filters,
                              const std::optional<std::string>& search) {
    // Counts only read: a reader serves them.
    auto guard = read_db(state);
    if (!guard) return fail(guard.error());
    auto where = scope_clause(scope, filters, search);
    if (!where) return fail(where.error());
    return index::count_cull_states(**guard, *where);
}

Result<uint64_t> clear_cull_marks(AppState& state, const index::BrowseScope& scope,
                                  const std::optional<index::BrowseFilters>& filters,
                                  const std::optional<std::string>& search) {
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    // The clause is built before the change, so a request that cannot be turned into one leaves
    // the marks as they are.
    auto where = scope_clause(scope, filters, search);
    if (!where) return fail(where.error());
    return index::clear_cull_states(**guard, *where);
}

Reply assets_set_favorite(const Context& cx, const CommandArgs& args) {
    auto n = set_favorites(cx.state, args.integers("assetIds"), args.boolean("favorite"));
    if (!n) return n.error();
    return Json(*n);
}

Reply assets_set_cull(const Context& cx, const CommandArgs& args) {
    // The state's name is mapped before set_cull_marks runs, which then deals only with the enum.
    auto n =
        set_cull_marks(cx.state, args.integers("assetIds"), cull_state_named(args.text("state")));
    if (!n) return n.error();
    return Json(*n);
}

Reply cull_stats(const Context& cx, const CommandArgs& args) {
    // Scope, filters and search are each optional, and cull_clear reads them in the same way, so
    // the page can send the same arguments to both.
    auto c = cull_counts(cx.state, scope_arg(args), filters_arg(args), args.opt_text("search"));
    if (!c) return c.error();
    Json o = Json::object();
    o["total"] = c->total;
    o["unreviewed"] = c->unreviewed;
    o["keep"] = c->keep;
    o["maybe"] = c->maybe;
    o["reject"] = c->reject;
    o["maybeBytes"] = c->maybe_bytes;
    o["rejectBytes"] = c->reject_bytes;
    o["rejectLive"] = c->reject_live;
    return o;
}

Reply cull_clear(const Context& cx, const CommandArgs& args) {
    auto n =
        clear_cull_marks(cx.state, scope_arg(args), filters_arg(args), args.opt_text("search"));
    if (!n) return n.error();
    return Json(*n);
}

}  // namespace tavrin::commands
