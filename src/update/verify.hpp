#pragma once
// Whether a downloaded archive may become the next version: its digest, its
// minisign signature against the built-in update key, its unpacking into the
// staging folder, and the checks of the bundle it holds.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "update/unpack.hpp"

namespace tavrin::update {

// The minisign public key updates must be signed with (56 base64 characters).
std::string update_public_key();
// Replaces the built-in key for the rest of the process; tests sign their own
// packages with a pair they make. An empty text restores the built-in key.
void override_update_public_key(std::string key);

// SHA-256 of a file as 64 lowercase hexadecimal characters.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Checks a prehashed minisign signature (the text itself, or its base64 form).
Status verify_update_signature(const std::filesystem::path& archive, std::string_view signature);

// Unpacks a .tar.gz into `staging_dir` (emptied first) and checks the one bundle
// in it against `target_version`; returns the bundle's path.
Result<std::filesystem::path> unpack_update_archive(const std::filesystem::path& archive,
                                                    const std::filesystem::path& staging_dir,
                                                    std::string_view target_version);
// The unpacking alone (no bundle checks), for the installation's second copy.
Status unpack_archive_into(const std::filesystem::path& archive,
                           const std::filesystem::path& dest);

// The one `*.app` folder directly inside `dir`.
Result<std::filesystem::path> find_staged_app(const std::filesystem::path& dir);
// Total bytes of the regular files below `dir` (links not followed), saturating.
Result<uint64_t> dir_tree_size(const std::filesystem::path& dir);

struct StagedBundleInfo {
    std::string executable;
    std::string version;
};
// bundle.json names this application, the expected version and an executable
// under bin/ built for this machine.
Result<StagedBundleInfo> verify_update_bundle(const std::filesystem::path& bundle,
                                              std::string_view expected_version);

// "x86_64" on the machines this build runs on.
const char* build_arch();

}  // namespace tavrin::update
