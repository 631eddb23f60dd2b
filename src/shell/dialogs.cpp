/*
 * Hands folder dialogs and file drops to the installed provider, and answers nullopt when there is
 * none. Folders a dialog returns are resolved and added to a list that inside_picked_folder later
 * compares paths with. One mutex guards both providers and that list.
 */
#include "shell/dialogs.hpp"

#include <climits>
#include <cstdlib>
#include <mutex>

namespace tavrin::shell {

namespace {
std::mutex g_mu;
FolderDialogProvider g_provider;
FileDropProvider g_drops;
std::vector<std::string> g_picked;  // resolved, in the order picked

void remember_picked(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        char buf[PATH_MAX];
        // A path that cannot be resolved is left out of the list, though the caller still receives
        // it.
        if (::realpath(p.c_str(), buf) == nullptr) continue;
        std::lock_guard lock(g_mu);
        g_picked.emplace_back(buf);
    }
}
}  // namespace

void set_file_drop_provider(FileDropProvider provider) {
    std::lock_guard lock(g_mu);
    g_drops = std::move(provider);
}

std::optional<std::vector<std::string>> next_file_drop() {
    FileDropProvider p;
    {
        std::lock_guard lock(g_mu);
        p = g_drops;
    }
    if (!p) return std::nullopt;
    return p();
}

void set_folder_dialog_provider(FolderDialogProvider provider) {
    std::lock_guard lock(g_mu);
    g_provider = std::move(provider);
}

std::optional<std::vector<std::string>> open_folder_dialog(const FolderDialogRequest& request) {
    FolderDialogProvider p;
    {
        // Copied so the call runs unlocked: remember_picked takes this non-recursive mutex later,
        // and path checks need not wait for the dialog.
        std::lock_guard lock(g_mu);
        p = g_provider;
    }
    if (!p) return std::nullopt;
    auto chosen = p(request);
    if (chosen) remember_picked(*chosen);
    return chosen;
}

bool inside_picked_folder(const std::string& resolved) {
    std::lock_guard lock(g_mu);
    for (const auto& picked : g_picked) {
        if (resolved == picked) return true;
        // The slash test keeps /home/ab out of a picked /home/a. A picked / gives an empty prefix,
        // so /etc matches at its first slash.
        std::string_view prefix = picked == "/" ? std::string_view("") : std::string_view(picked);
        if (resolved.size() > prefix.size() && resolved.starts_with(prefix) &&
            resolved[prefix.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace tavrin::shell
