#pragma once
// The updater's records: what the update folder stores between runs, what the
// front end sees, and the order of release versions. Pure: no file or network
// access here (files.hpp stores and loads them; manifest_format.hpp holds their
// stored and received text form).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::update {

struct UpdateState {
    uint32_t version = 1;
    std::string phase = "idle";
    std::optional<std::string> target_version;
    std::optional<std::string> error_code;
    uint64_t downloaded = 0;
    uint64_t total = 0;
    std::optional<int64_t> updated_at;
    bool operator==(const UpdateState&) const = default;
};

struct NoteGroup {
    std::string title;
    std::vector<std::string> items;
    bool operator==(const NoteGroup&) const = default;
};

struct UpdateArtifact {
    std::string url;
    std::optional<uint64_t> size;
    std::optional<std::string> sha256;
    std::optional<std::string> signature;
    std::string format = "app.tar.gz";
    bool operator==(const UpdateArtifact&) const = default;
};

struct Manifest {
    std::string version;
    std::optional<std::string> published_at;
    std::vector<NoteGroup> notes;
    std::optional<std::string> download_url;
    std::optional<uint64_t> size;
    std::optional<std::string> min_system_version;
    std::optional<UpdateArtifact> update;
    bool operator==(const Manifest&) const = default;
};

struct LocalUpdateState {
    uint32_t version = 1;
    std::optional<int64_t> last_checked_at;
    std::optional<Manifest> latest;
    std::optional<std::string> notified_version;
    bool operator==(const LocalUpdateState&) const = default;
};

// The record the installation leaves for the next start.
struct InstallRecord {
    uint32_t version = 1;
    std::string target_version;
    std::string previous_version;
    std::string backup_app;
    std::optional<std::string> db_backup;
    int64_t started_at = 0;
    bool operator==(const InstallRecord&) const = default;
};

// What the front end sees of the updater (sent compact).
struct UpdateStatus {
    std::string current_version;
    bool auto_check = true;
    std::optional<int64_t> last_checked_at;
    std::optional<std::string> latest_version;
    bool update_available = false;
    std::optional<std::string> published_at;
    std::vector<NoteGroup> notes;
    std::optional<uint64_t> size;
    std::optional<std::string> min_system_version;
    std::optional<UpdateArtifact> update;
};
UpdateStatus build_update_status(const LocalUpdateState& local, bool auto_check);

// Release versions.
struct ReleaseVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::variant<uint64_t, std::string>> pre;
};
std::optional<ReleaseVersion> parse_version(std::string_view text);
// <0, 0, >0.
int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);
// True when `candidate` parses and is strictly newer than the running version.
bool is_newer_than_running(std::string_view candidate);
// A version text that may name a file or folder: one to three dot-separated runs
// of at most nine digits. Anything else (a "+", "/", "..") never becomes a path.
bool is_plain_version(std::string_view text);

}  // namespace tavrin::update
