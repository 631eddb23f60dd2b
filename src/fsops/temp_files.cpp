#include "fsops/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fsops/beneath.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSweepTarget = "tavrin_lib::fsops::temp_files";
constexpr std::string_view kPrefix = ".tavrin-";
constexpr std::string_view kCopySuffix = ".tavrin-copy";

// The pid of ".tavrin-<kind>-<pid>-…", or -1.
long embedded_pid(std::string_view name) {
    if (!name.starts_with(kPrefix)) return -1;
    std::string_view rest = name.substr(kPrefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return -1;
    rest.remove_prefix(dash + 1);
    long pid = -1;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || pid <= 0) return -1;
    if (end != rest.data() + rest.size() && *end != '-' && *end != '.') return -1;
    return pid;
}

std::mutex g_in_use_mutex;
std::multiset<std::string, std::less<>> g_in_use;

bool temp_in_use(std::string_view name) {
    std::lock_guard lock(g_in_use_mutex);
    return g_in_use.find(name) != g_in_use.end();
}

}  // namespace

TempInUse::TempInUse(std::string name) : name_(std::move(name)) {
    std::lock_guard lock(g_in_use_mutex);
    g_in_use.insert(name_);
}

TempInUse::~TempInUse() {
    std::lock_guard lock(g_in_use_mutex);
    if (auto it = g_in_use.find(name_); it != g_in_use.end()) g_in_use.erase(it);
}

bool is_temp_name(std::string_view name) {
    // A report saved into a folder clears its own leftovers (it knows its writer).
    if (name.starts_with(".tavrin-report-")) return false;
    if (name.starts_with(kPrefix) && name.size() > kPrefix.size()) return true;
    return name.size() > kCopySuffix.size() + 1 && name.front() == '.' &&
           name.ends_with(kCopySuffix);
}

bool temp_name_is_stale(std::string_view name) {
    if (!is_temp_name(name)) return false;
    long pid = embedded_pid(name);
    if (pid <= 0) return !temp_in_use(name);
    if (pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool remove_stale_temp_file(const fs::path& dir, std::string_view name) {
    if (!temp_name_is_stale(name)) return false;
    UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    const std::string n(name);
    struct stat st {};
    if (::fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::unlinkat(fd.get(), n.c_str(), 0) != 0) return false;
    log::info(kSweepTarget, "已清理中断时留下的临时文件：{}", to_utf8_lossy((dir / n).native()));
    return true;
}

std::size_t sweep_temp_files(const fs::path& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (is_temp_name(e->d_name)) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::size_t removed = 0;
    for (const auto& n : names)
        if (remove_stale_temp_file(dir, n)) ++removed;
    return removed;
}

}  // namespace tavrin::fsops
