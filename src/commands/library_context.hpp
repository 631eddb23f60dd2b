#pragma once
// Work that reads the library in one read transaction, together with the
// prefixes of the roots that are offline right now: the answer, its cursor and
// its counts then see one state of the index.

#include <string>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"

namespace tavrin::commands {

template <typename Body>
auto with_offline_prefixes(const Context& cx, Body body)
    -> decltype(body(std::declval<index::Connection&>(),
                     std::declval<const std::vector<std::string>&>())) {
    auto guard = read_db(cx.state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    return body(conn, *prefixes);
}

}  // namespace tavrin::commands
