#include "shell/dialogs.hpp"

#include <mutex>

namespace tavrin::shell {

namespace {
std::mutex g_mu;
FolderDialogProvider g_provider;
FileDropProvider g_drops;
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
        std::lock_guard lock(g_mu);
        p = g_provider;
    }
    if (!p) return std::nullopt;
    return p(request);
}

}  // namespace tavrin::shell
