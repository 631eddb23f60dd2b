#include "shell/event_loop.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "diagnostics/crash.hpp"

namespace tavrin::shell {

namespace {

std::atomic<pid_t> g_watch_tid{0};

// Some libraries start threads of their own before main runs (the web engine's
// JavaScript runtime does), and those threads do not block the signals. A
// signal the kernel hands to one of them lands here and is passed on to the
// watching thread instead of ending the process.
extern "C" void forward_to_watch(int sig) {
    int saved = errno;
    pid_t tid = g_watch_tid.load();
    if (tid > 0) syscall(SYS_tgkill, getpid(), tid, sig);
    errno = saved;
}

}  // namespace

void EventLoop::install_signal_watch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread([this, set, &started] {
        diagnostics::set_current_thread_name("signal-watch");
        g_watch_tid = static_cast<pid_t>(syscall(SYS_gettid));
        started.set_value();
        int sig = 0;
        while (sigwait(&set, &sig) == 0) {
            if (sig == SIGINT || sig == SIGTERM) {
                g_watch_tid = 0;
                request_exit(0);
                return;
            }
        }
    }).detach();
    ready.wait();
    struct sigaction sa {};
    sa.sa_handler = forward_to_watch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void EventLoop::request_exit(int code) {
    std::function<void(int)> hook;
    {
        std::lock_guard lock(mu_);
        if (exit_code_) return;
        exit_code_ = code;
        hook = hook_;
    }
    cv_.notify_all();
    if (hook) hook(code);
}

int EventLoop::run() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return exit_code_.has_value(); });
    return *exit_code_;
}

void EventLoop::set_exit_hook(std::function<void(int)> hook) {
    std::optional<int> requested;
    {
        std::lock_guard lock(mu_);
        hook_ = hook;
        requested = exit_code_;
    }
    // An exit requested before the hook was set (a signal during start-up) must
    // still reach the loop the hook stands for.
    if (requested && hook) hook(*requested);
}

}  // namespace tavrin::shell
