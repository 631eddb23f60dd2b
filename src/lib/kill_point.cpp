#include "lib/kill_point.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace tavrin {
namespace {

struct KillSpec {
    std::string point;
    long target = 0;  // 0: disarmed
    std::atomic<long> passes{0};
};

KillSpec* load_spec() {
    auto* spec = new KillSpec;  // lives as long as the process
    const char* raw = std::getenv("TAVRIN_TEST_KILL_AT");
    if (raw == nullptr) return spec;
    std::string_view text(raw);
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return spec;
    long n = 0;
    auto count = text.substr(colon + 1);
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc() || end != count.data() + count.size() || n < 1) return spec;
    spec->point = std::string(text.substr(0, colon));
    spec->target = n;
    return spec;
}

// Read from the environment at the first pass of each process: a forked child
// (the crash tests arm theirs after fork) reads it again.
std::atomic<KillSpec*> g_spec{nullptr};

void forget_spec_in_child() {
    g_spec.store(nullptr, std::memory_order_relaxed);  // the parent's copy is left as it is
}

KillSpec* current_spec() {
    KillSpec* spec = g_spec.load(std::memory_order_acquire);
    if (spec) return spec;
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, &forget_spec_in_child);
        return true;
    }();
    (void)registered;
    KillSpec* fresh = load_spec();
    if (g_spec.compare_exchange_strong(spec, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return spec;
}

std::atomic<std::function<void(std::string_view)>*> g_observer{nullptr};

}  // namespace

void set_kill_point_observer_for_tests(std::function<void(std::string_view)> observer) {
    auto* fresh = observer ? new std::function<void(std::string_view)>(std::move(observer)) : nullptr;
    delete g_observer.exchange(fresh, std::memory_order_acq_rel);
}

void kill_point(std::string_view point) {
    if (auto* observer = g_observer.load(std::memory_order_acquire)) (*observer)(point);
    KillSpec* spec = current_spec();
    if (spec->target == 0 || point != spec->point) return;
    if (spec->passes.fetch_add(1) + 1 == spec->target) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);  // not reached
    }
}

}  // namespace tavrin
