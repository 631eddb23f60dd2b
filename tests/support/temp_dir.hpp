#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace tavrin::testkit {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
// The files directly in `folder` by name, with their bytes.
std::map<std::string, std::string> folder_bytes(const std::filesystem::path& folder);
void write_file(const std::filesystem::path& p, const std::string& content);
// The file's modification time in whole seconds, as the index keeps it (0 when
// there is no file).
int64_t mtime_of(const std::filesystem::path& p);

}  // namespace tavrin::testkit
