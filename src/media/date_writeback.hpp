#pragma once
// Writing a corrected capture date into the photo file itself: the date tags of a
// copy beside the photo are rewritten, the copy replaces the photo by one rename,
// and the asset is probed again. Never an error to the caller: each asset ends
// written, skipped or failed with a message, and the caller's batch goes on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::media {

struct ExifWriteOutcome {
    enum class Kind { Written, Skipped, Failed } kind = Kind::Skipped;
    std::string message;  // Failed: the user-facing reason
};

struct CaptureDateWrite {
    std::optional<int64_t> date;  // wall-clock seconds, as captured_at_local holds them
    bool write_date = true;       // false: the date tags are taken out of the file
    // Tags saved by `journal` before an earlier write: when set, exactly these are
    // put back (and the date tags the file did not have are removed).
    std::optional<std::string> restore = std::nullopt;
    // Receives the file's date tags as they are, before the file is replaced; a
    // failure stops the write with the file untouched.
    std::function<Status(const std::string& saved_tags)> journal = nullptr;
};

ExifWriteOutcome write_capture_date_exif(AppState& state, int64_t asset_id,
                                         const CaptureDateWrite& write);

// The lower-cased extension when the file takes a written date (RAW by content
// never does); nullopt otherwise.
std::optional<std::string> exif_writable_extension(const std::filesystem::path& path);

}  // namespace tavrin::media
