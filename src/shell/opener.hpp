#pragma once
// Starting the desktop's helper programs: the URL and file opener and the file
// manager. Always an argument vector, never a shell; what is handed over is a
// URI, so a path or address can never be taken for an option.

#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::shell {

// Starts argv[0] (looked up on PATH) with the rest as arguments, detached from
// the process (own session, standard streams on /dev/null, no inherited
// descriptors, default signal handling) and does not wait for it. The child is
// reaped in the background. Io error when it cannot be started.
Status spawn_detached(const std::vector<std::string>& argv);

// "file://" + the absolute path, every byte outside [A-Za-z0-9-._~/] escaped.
std::string file_uri(const std::filesystem::path& absolute_path);

// Opens an http(s) or file URI with the system opener (xdg-open).
Status open_uri(const std::string& uri);

// The argument vector that opens a local file in the user's default application:
// /usr/bin/xdg-open <file URI>, else /usr/bin/gio open <file URI>, by absolute
// path (the name `open` on the search path is another program here). Empty when
// neither opener is installed.
std::vector<std::string> default_app_argv(const std::filesystem::path& absolute_path);
// Starts it and does not wait (the child is reaped in the background); Io error
// when there is no opener or it cannot be started.
Status open_in_default_app(const std::filesystem::path& absolute_path);

// Shows the item selected in the file manager: org.freedesktop.FileManager1
// ShowItems over D-Bus (gdbus); when that cannot be started or fails, the
// parent folder is opened instead. `path` must exist and be absolute.
Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace tavrin::shell
