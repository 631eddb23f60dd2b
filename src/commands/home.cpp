#include "commands/home.hpp"

#include "commands/library_context.hpp"
#include "index/home.hpp"
#include "lib/time.hpp"

namespace tavrin::commands::entry {

namespace {

// The whole answer is built under one hold of the lock, so it sees one state of
// the index.
template <typename Body>
Result<Json> with_home_context(AppHandle& app, Body body) {
    return with_offline_prefixes(app, body);
}

}  // namespace

Reply home_summary(AppHandle& app, const CommandArgs&) {
    return with_home_context(
        app, [](index::Connection& conn, const std::vector<std::string>& prefixes) {
            return index::build_home_summary(conn, prefixes, now_unix_secs());
        });
}

Reply home_places(AppHandle& app, const CommandArgs&) {
    return with_home_context(
        app, [](index::Connection& conn, const std::vector<std::string>& prefixes) {
            return index::build_home_places(conn, prefixes);
        });
}

}  // namespace tavrin::commands::entry
