/*
 * Starts desktop helper programs as detached children, with a thread per child that waits for it
 * so that no zombie is left. Paths become URIs in file_uri first, and every launch goes through
 * spawn_child and then reap. Success from these functions means only that the program started; how
 * it ended is seen later, on the reaping thread, and only reveal_in_file_manager acts on it.
 */
#include "shell/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "lib/fd.hpp"
#include "lib/log.hpp"

extern char** environ;

namespace tavrin::shell {

namespace {

constexpr const char* kOpenerTarget = "tavrin_lib::shell::opener";

// The argument pointers borrow from `argv`, which must outlive the spawn call and hold at least
// the program name.
Result<pid_t> spawn_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Sockets and files of this process (the bridge's listening socket among
    // them) must not live on in a browser or file manager that outlives us.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);  // the signal watch blocks these in every thread
    // An ignored signal stays ignored across exec, so these are put back to their default action
    // for the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the default set stored above would have no effect; SETSID
    // also takes the child out of our session.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The spawn call returns its error number instead of setting errno.
    if (rc != 0) return fail(AppError::io_errno(rc));
    return pid;
}

// Waits for the child on a thread of its own and returns whether it exited 0.
void reap(pid_t pid, std::function<void(bool ok)> then = {}) {
    // The thread outlives the caller, so it holds the pid and the callback by value.
    std::thread([pid, then = std::move(then)] {
        int status = 0;
        pid_t r = retry_eintr([&] { return waitpid(pid, &status, 0); });
        // A child ended by a signal counts as failed, as does any exit code other than 0.
        bool ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (then) then(ok);
    }).detach();
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
    auto pid = spawn_child(argv);
    if (!pid) return fail(pid.error());
    reap(*pid);
    return {};
}

std::string file_uri(const std::filesystem::path& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Bytes are read as unsigned so that the shift below gives an index from 0 to 15. Byte 0xE4
    // has the halves 14 and 4 and becomes %E4; a UTF-8 character is escaped byte by byte.
    for (unsigned char c : absolute_path.native()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Status open_uri(const std::string& uri) {
    return spawn_detached({"xdg-open", uri});
}

std::vector<std::string> default_app_argv(const std::filesystem::path& absolute_path) {
    static constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
    static constexpr const char* kGio = "/usr/bin/gio";
    std::string uri = file_uri(absolute_path);
    if (::access(kXdgOpen, X_OK) == 0) return {kXdgOpen, std::move(uri)};
    if (::access(kGio, X_OK) == 0) return {kGio, "open", std::move(uri)};
    return {};
}

Status open_in_default_app(const std::filesystem::path& absolute_path) {
    auto argv = default_app_argv(absolute_path);
    if (argv.empty()) return fail(AppError::io_errno(ENOENT));
    return spawn_detached(argv);
}

Status reveal_in_file_manager(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    // A bare file name has no parent part; the root folder stands in for it.
    if (parent.empty()) parent = "/";
    std::string parent_uri = file_uri(parent);
    // The URI has only unreserved characters and escapes, so it sits safely inside
    // the quoted string of the GVariant text.
    std::string items = "['" + file_uri(path) + "']";
    auto pid = spawn_child({"gdbus", "call", "--session", "--timeout", "10", "--dest",
                            "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method",
                            "org.freedesktop.FileManager1.ShowItems", items, ""});
    // Two ways lead to the parent folder: here when gdbus cannot start, and in the callback below
    // when it starts but exits with an error.
    if (!pid) return open_uri(parent_uri);
    reap(*pid, [parent_uri](bool ok) {
        if (ok) return;
        // The caller already has its success result by now, so a failure of the fallback can only
        // be logged.
        if (auto r = open_uri(parent_uri); !r)
            log::warn(kOpenerTarget, "打不开文件所在的文件夹：{}", r.error().display());
    });
    return {};
}

}  // namespace tavrin::shell
