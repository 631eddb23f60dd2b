#include "shell/event_loop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "lib/fd.hpp"
#include "lib/thread_name.hpp"


namespace tavrin::shell {

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_exit_signal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t n = write(g_signal_pipe[1], &b, 1);
    (void)n;
    errno = saved;
}

}  // namespace

void EventLoop::install_signal_watch() {
    // Threads started by libraries while they load (the web engine's memory
    // scavenger among them) exist before this runs and do not block the signals,
    // so blocking alone cannot keep SIGINT and SIGTERM from killing the process:
    // a handler takes them on whatever thread they land and hands them to the
    // watch thread through a pipe.
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // Threads started from here on leave the signals to the watch thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
        set_current_thread_name("signal-watch");
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        bool asked = false;
        for (;;) {
            unsigned char sig = 0;
            ssize_t n = retry_eintr([&] { return ::read(g_signal_pipe[0], &sig, 1); });
            if (n != 1) return;
            if (!asked) {
                asked = true;
                request_exit(0);
                continue;
            }
            // Asked twice: the orderly exit is stuck; end the way the signal does.
            signal(sig, SIG_DFL);
            raise(sig);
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
