#pragma once
// Native dialogs and file drops. In the window they are GTK's; in --serve mode a
// scripted provider answers from the command line, so tests can drive them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::shell {

// The event the page hears when files are dragged over or dropped on the window.
inline constexpr const char* kFileDropEvent = "window://file-drop";

struct FolderDialogRequest {
    bool multiple = false;
    std::string title;
    std::optional<std::string> default_path;
};

// The chosen absolute paths, or nullopt when the user cancelled.
using FolderDialogProvider =
    std::function<std::optional<std::vector<std::string>>(const FolderDialogRequest&)>;

void set_folder_dialog_provider(FolderDialogProvider provider);
// Without a provider the dialog counts as cancelled.
std::optional<std::vector<std::string>> open_folder_dialog(const FolderDialogRequest& request);

// Whether a resolved path is a folder the user picked in a folder dialog of this
// run, or lies inside one: a place the user chose with their own hands, which the
// page alone cannot name.
bool inside_picked_folder(const std::string& resolved);

// The headless mode's stand-in for a drag of files onto the window: each call
// hands out the next scripted drop, its paths (empty: a drag that leaves
// without dropping), or nullopt when none is left. The window has no provider:
// its drops come from the toolkit.
using FileDropProvider = std::function<std::optional<std::vector<std::string>>()>;

void set_file_drop_provider(FileDropProvider provider);
std::optional<std::vector<std::string>> next_file_drop();

}  // namespace tavrin::shell
