#include "commands/home.hpp"

#include "commands/library_context.hpp"
#include "index/home.hpp"
#include "lib/time.hpp"

namespace tavrin::commands::entry {

namespace {

// The whole answer is built under one hold of the lock, so it sees one state of
// the index.
template <typename Body>
Result<Json> with_home_context(const Context& cx, Body body) {
    return with_offline_prefixes(cx, body);
}

}  // namespace

Reply home_summary(const Context& cx, const CommandArgs&) {
    return with_home_context(cx,
                             [](index::Connection& conn, const std::vector<std::string>& prefixes) {
                                 return index::build_home_summary(conn, prefixes, now_unix_secs());
                             });
}

Reply home_places(const Context& cx, const CommandArgs&) {
    return with_home_context(cx,
                             [](index::Connection& conn, const std::vector<std::string>& prefixes) {
                                 return index::build_home_places(conn, prefixes);
                             });
}

}  // namespace tavrin::commands::entry
