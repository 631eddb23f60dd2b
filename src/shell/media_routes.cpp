/*
 * Keeps one process-wide table from route name to handler, with every access under one mutex;
 * registering a name again replaces its handler.
 */
#include <map>
#include <mutex>

#include "shell/media.hpp"

namespace tavrin::shell {

namespace {
std::mutex g_routes_mu;
std::map<std::string, MediaHandler>& routes() {
    static std::map<std::string, MediaHandler> r;
    return r;
}
}  // namespace

void register_media_route(const std::string& name, MediaHandler handler) {
    std::lock_guard lock(g_routes_mu);
    routes()[name] = std::move(handler);
}

const MediaHandler* find_media_route(const std::string& name) {
    std::lock_guard lock(g_routes_mu);
    auto it = routes().find(name);
    // Adding other names leaves this pointer valid, since map nodes do not move.
    return it == routes().end() ? nullptr : &it->second;
}

}  // namespace tavrin::shell
