#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <thread>

extern char** environ;

namespace tavrin::testkit {
namespace fs = std::filesystem;

namespace {

// What a process has done so far: its CPU time, page faults and the bytes and
// system calls of its reads and writes. It stays the same while the process
// waits on something that never comes (a lock no thread will let go of) and
// moves while it works, however slowly a loaded machine lets it.
std::string activity_of(const std::string& proc_dir) {
    std::string out;
    for (const char* name : {"stat", "io"}) {
        const std::string path = proc_dir + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[2048];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) continue;
        std::string text(buf, static_cast<std::size_t>(n));
        // Past the command's name, which may hold anything.
        if (std::string_view(name) == "stat") text = text.substr(text.rfind(')') + 1);
        out += text;
    }
    return out;
}

std::string activity(pid_t pid) { return activity_of("/proc/" + std::to_string(pid)); }

// The same of every thread of this process but the calling one (which only
// waits, and reads these files).
std::string others_activity() {
    const std::string self = std::to_string(::gettid());
    std::string out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = task.path().filename().string();
        if (tid == self) continue;
        out += tid + ":" + activity_of(task.path().string()) + ";";
    }
    return out;
}

// Tells when a process has done nothing at all for `limit`: the waits of the
// tests last while the process works and give up only then.
class QuietWatch {
  public:
    QuietWatch(pid_t pid, std::chrono::milliseconds limit)
        : probe_([pid] { return activity(pid); }), limit_(limit) {}
    QuietWatch(std::function<std::string()> probe, std::chrono::milliseconds limit)
        : probe_(std::move(probe)), limit_(limit) {}
    // `extra`: more that counts as work (what the process printed).
    bool stalled(std::size_t extra = 0) {
        const auto now = std::chrono::steady_clock::now();
        if (std::string seen = probe_() + std::to_string(extra); seen != seen_) {
            seen_ = std::move(seen);
            last_change_ = now;
        }
        return now - last_change_ > limit_;
    }

  private:
    std::function<std::string()> probe_;
    std::chrono::milliseconds limit_;
    std::string seen_;
    std::chrono::steady_clock::time_point last_change_ = std::chrono::steady_clock::now();
};

}  // namespace

bool wait_while_working(const std::function<bool(std::chrono::milliseconds)>& wait_a_while,
                        std::chrono::milliseconds quiet) {
    QuietWatch watch(others_activity, quiet);
    while (!wait_a_while(std::chrono::milliseconds(200)))
        if (watch.stalled()) return wait_a_while(std::chrono::milliseconds(0));
    return true;
}

fs::path AppProcess::data_dir(const fs::path& home) {
    return home / "xdg-data" / "com.tavrin.app";
}

AppProcess::AppProcess(const fs::path& home, std::vector<std::string> args,
                       std::vector<std::string> extra_env, fs::path binary) {
    // A variable given in `extra_env` replaces the inherited one of the same name.
    auto overridden = [&](const std::string& kv) {
        for (const auto& e : extra_env) {
            auto eq = e.find('=');
            if (eq != std::string::npos && kv.compare(0, eq + 1, e, 0, eq + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.starts_with("HOME=") || kv.starts_with("XDG_") || overridden(kv)) continue;
        env.push_back(kv);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "xdg-data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "xdg-cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "xdg-config").string());
    for (auto& e : extra_env) env.push_back(e);

    std::vector<std::string> argv_s = {binary.empty() ? std::string(TAVRIN_BINARY) : binary.string()};
    for (auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(pipefd[1]);
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + strerror(rc));
    out_fd_ = pipefd[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

AppProcess::~AppProcess() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

void AppProcess::drain(std::chrono::milliseconds budget) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(budget.count())) <= 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        out_.append(buf, static_cast<std::size_t>(n));
    }
}

bool AppProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) {
    // The wait lasts while the process works (however slowly a loaded machine
    // lets it): `timeout` is how long it may do nothing at all.
    QuietWatch quiet(pid_, timeout);
    while (!quiet.stalled(out_.size())) {
        if (out_.find(needle) != std::string::npos) return true;
        drain(std::chrono::milliseconds(50));
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        if (exited_) {
            drain(std::chrono::milliseconds(0));
            return out_.find(needle) != std::string::npos;
        }
    }
    return out_.find(needle) != std::string::npos;
}

int AppProcess::wait(std::chrono::milliseconds timeout) {
    // As above: `timeout` is how long the process may do nothing at all.
    QuietWatch quiet(pid_, timeout);
    while (!exited_ && !quiet.stalled(out_.size())) {
        drain(std::chrono::milliseconds(20));
        if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    }
    drain(std::chrono::milliseconds(0));
    if (!exited_) throw std::runtime_error("process did not exit in time");
    return status_;
}

int AppProcess::signal_and_wait(int sig, std::chrono::milliseconds timeout) {
    kill(pid_, sig);
    return wait(timeout);
}

pid_t spawn_own_test(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env) {
    // Everything the child needs is made before the fork: between fork and exec
    // a copy of a process with other threads must not allocate (a lock another
    // thread held at the fork, the sanitizers' allocator's among them, stays
    // taken in the copy for good).
    std::string filter = "--gtest_filter=" + test;
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view v(*e);
        // The one test runs whole, whatever shard of the suite its parent runs.
        bool drop = v.starts_with("GTEST_TOTAL_SHARDS=") || v.starts_with("GTEST_SHARD_INDEX=");
        for (const auto& [name, value] : env)
            if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=') drop = true;
        if (!drop) vars.emplace_back(v);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        execve(self, argv, envp.data());
        _exit(98);
    }
    return pid;
}

int run_own_test(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env) {
    pid_t pid = spawn_own_test(test, env);
    if (pid < 0) return 97 << 8;  // as a child that exited with 97
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

int run_own_test_killed_after(const std::string& test,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const std::filesystem::path& started,
                              std::optional<std::chrono::microseconds> delay,
                              std::chrono::microseconds* ran) {
    std::error_code ec;
    std::filesystem::remove(started, ec);
    const pid_t pid = spawn_own_test(test, env);
    if (pid < 0) return 97 << 8;  // as a child that exited with 97
    int status = 0;
    while (!std::filesystem::exists(started, ec)) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    if (ran)
        *ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    return status;
}

bool KilledRun::killed_itself() const {
    return !hung && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

KilledRun run_forked_killed_after(const std::function<bool()>& body,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  std::optional<std::chrono::microseconds> delay) {
    KilledRun out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        char byte = 1;
        (void)!::write(fds[1], &byte, 1);
        ::close(fds[1]);
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    // The child is given up only once it has done nothing at all for a minute:
    // a copy of a process with other threads can inherit a lock one of them held
    // at the fork and wait on it for good, while a child that works goes on as
    // long as it works.
    QuietWatch quiet(pid, std::chrono::seconds(60));
    pid_t ended = 0;
    bool ready = false;
    // (Until the child said it began: it may have ended at once, its pipe closed.)
    for (;;) {
        struct pollfd p {fds[0], POLLIN, 0};
        const int got = ::poll(&p, 1, 100);
        if (got == 1) {
            char byte = 0;
            ready = ::read(fds[0], &byte, 1) == 1;
            break;
        }
        if (quiet.stalled()) break;
    }
    ::close(fds[0]);
    auto start = std::chrono::steady_clock::now();
    if (ready && delay) {
        std::this_thread::sleep_for(*delay);
        out.killed = ::kill(pid, SIGKILL) == 0;
    }
    for (int turn = 1;; ++turn) {
        ended = ::waitpid(pid, &out.status, WNOHANG);
        if (ended != 0) break;
        if (turn % 200 == 0 && quiet.stalled()) {
            out.hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &out.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out.ran = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // A child that had already ended was only reaped: it was not killed.
    out.killed = out.killed && !out.hung && WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGKILL;
    return out;
}

}  // namespace tavrin::testkit
