#pragma once
// The hidden names this program writes beside a user's photos while a file is
// being made (".<name>.tavrin-copy" for a copy until it is verified,
// ".tavrin-<kind>-<pid>-…" for a rewritten photo until it replaces the old one).
// A process killed at the wrong moment leaves one behind; start-up sweeps the
// folders its journals name and the scan sweeps the folders it walks.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::fsops {

// Whether `name` is one of the temporary names above.
bool is_temp_name(std::string_view name);

// Whether the temporary `name` may be removed now: a name that carries the id of
// a process still running is in use.
bool temp_name_is_stale(std::string_view name);

// Removes the stale temporary files directly inside `dir` (not below): regular
// files only, never a link or a folder. Answers how many went; a folder that
// cannot be read is left alone.
std::size_t sweep_temp_files(const std::filesystem::path& dir);

// Held while this process writes a temporary file whose name carries no process
// id (a copy's ".<name>.tavrin-copy"): no sweep removes a file of that name meanwhile.
class TempInUse {
  public:
    explicit TempInUse(std::string name);
    ~TempInUse();
    TempInUse(const TempInUse&) = delete;
    TempInUse& operator=(const TempInUse&) = delete;

  private:
    std::string name_;
};

// Removes `dir`/`name` when it is a stale temporary regular file; true when it went.
bool remove_stale_temp_file(const std::filesystem::path& dir, std::string_view name);

}  // namespace tavrin::fsops
