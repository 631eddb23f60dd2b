#pragma once
// Installing a downloaded update beside the running version and settling it at
// the next start. The install layout is a user-writable prefix holding one
// folder per version, `PREFIX/<version>/bin/<executable>`, and the relative
// link `PREFIX/current -> <version>` that names the version to run. The switch
// itself is done by a detached script after the application has exited.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "update/files.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::update {

struct InstallLayout {
    std::filesystem::path prefix;  // holds the version folders and `current`
    std::filesystem::path app;     // PREFIX/<running version>
};
// The layout of the running executable: two levels above /proc/self/exe, named
// as the running version and named by `current`.
Result<InstallLayout> install_layout_of(const std::filesystem::path& exe);
Result<InstallLayout> current_install_layout();

struct PreparedInstall {
    std::filesystem::path script;
    std::filesystem::path backup;  // the running version's folder, kept for a switch back
};

// Checks, the database backup, the new version's folder, install.json and the
// script; `db_path` is the library database to back up.
Result<PreparedInstall> install_update_task(const std::filesystem::path& db_path,
                                            std::string_view target_version);

// Starts the script with /bin/sh in a session of its own, detached from us.
Status start_install_script(const std::filesystem::path& script);

Result<std::filesystem::path> backup_library_db(const std::filesystem::path& db_path,
                                                const std::filesystem::path& backup_dir);
std::string shell_quote(std::string_view text);

struct ScriptValues {
    long pid = 0;
    std::filesystem::path prefix, app, fresh, log;
    std::string target, previous, exec_name;
    unsigned uid = 0, gid = 0;
    std::vector<std::string> args;  // the running application's arguments
};
std::string install_script_text(const ScriptValues& v);

// Called once at every start: settles the last installation's record.
void finish_pending_install();
void finish_pending_install_in(const UpdatePaths& paths,
                               const std::optional<InstallLayout>& layout);
void prune_update_backups(const std::filesystem::path& backup_dir);

}  // namespace tavrin::update
