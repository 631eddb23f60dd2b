/*
 * Keeps a process-wide list of texts behind one mutex; readers get a copy, so they can walk it
 * without the lock.
 */
#include "lib/secrets.hpp"

#include <mutex>

namespace tavrin {

namespace {

std::mutex g_secrets_mu;
// Call with g_secrets_mu held.
std::vector<std::string>& secret_list() {
    static std::vector<std::string> list;
    return list;
}

}  // namespace

void remember_secret(std::string text) {
    if (text.empty()) return;
    std::lock_guard lock(g_secrets_mu);
    secret_list().push_back(std::move(text));
}

std::vector<std::string> remembered_secrets() {
    std::lock_guard lock(g_secrets_mu);
    return secret_list();
}

}  // namespace tavrin
