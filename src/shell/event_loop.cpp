#include "shell/event_loop.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "diagnostics/crash.hpp"

namespace tavrin::shell {

void EventLoop::install_signal_watch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
        diagnostics::set_current_thread_name("signal-watch");
        int sig = 0;
        while (sigwait(&set, &sig) == 0) {
            if (sig == SIGINT || sig == SIGTERM) {
                request_exit(0);
                return;
            }
        }
    }).detach();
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
