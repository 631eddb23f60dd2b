/*
 * Maps a private block of memory per thread, registers it as the alternate signal stack, and
 * releases it through a thread-local destructor.
 */
#include "lib/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace tavrin {

namespace {

constexpr std::size_t kStackBytes = 64 * 1024;

struct ThreadSignalStack {
    void* base = nullptr;
    ~ThreadSignalStack() {
        if (!base) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        // The kernel must let go of the stack before its memory is unmapped.
        sigaltstack(&off, nullptr);
        munmap(base, kStackBytes);
    }
};

}  // namespace

void ensure_signal_stack() {
    thread_local ThreadSignalStack mine;
    if (mine.base) return;
    stack_t current{};
    // A stack that is already registered stays in use, and base stays null so the destructor
    // leaves it alone.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* p = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0);
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(p, kStackBytes);
        return;
    }
    mine.base = p;
}

}  // namespace tavrin
