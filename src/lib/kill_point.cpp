#include "lib/kill_point.hpp"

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

}  // namespace

void kill_point(std::string_view point) {
    static KillSpec* spec = load_spec();
    if (spec->target == 0 || point != spec->point) return;
    if (spec->passes.fetch_add(1) + 1 == spec->target) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);  // not reached
    }
}

}  // namespace tavrin
