#pragma once
// The update folder `<application data>/update` and the private, atomic writer
// through which every JSON file of it is stored.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "update/records.hpp"

namespace tavrin::update {

struct UpdatePaths {
    std::filesystem::path dir;        // <data>/update
    std::filesystem::path local;      // update.json
    std::filesystem::path state;      // state.json
    std::filesystem::path install;    // install.json
    std::filesystem::path downloads;  // folder
    std::filesystem::path staging;    // folder
    std::filesystem::path backup;     // folder
};

// Computes the paths; creates nothing.
Result<UpdatePaths> update_paths();
UpdatePaths update_paths_in(const std::filesystem::path& app_data_dir);

// Writes `bytes` to `path` through ".<name>.tmp" in the same folder, flushed to
// stable storage and renamed over the target; the file ends 0600 in a 0700 folder.
Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Readers never fail: a missing, unreadable or invalid file gives the default.
UpdateState load_update_state(const std::filesystem::path& path);
LocalUpdateState load_local_update_state(const std::filesystem::path& path);
Status write_update_state(const std::filesystem::path& path, const UpdateState& state);
Status write_local_update_state(const std::filesystem::path& path, const LocalUpdateState& state);

// <downloads>/Tavrin-<version>.app.tar.gz
std::filesystem::path update_archive_path(const std::filesystem::path& downloads,
                                          std::string_view version);
// The signature that came with the archive, kept beside it for the installation.
std::filesystem::path update_signature_path(const std::filesystem::path& archive);

UpdateState make_update_state(std::string phase, std::optional<std::string> error_code,
                              std::string target_version, int64_t now);
UpdateState make_update_state_without_error(std::string phase, std::string target_version,
                                            int64_t now);

// The whole file as text; nullopt when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tavrin::update
