#include "lib/kill_point.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Runs `passes` passes of "step" in a child armed with `spec`; returns the number
// of passes the child finished (its exit code) or -1 when it was killed.
int run_child(const char* spec, int passes) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TAVRIN_TEST_KILL_AT", spec, 1);
        int done = 0;
        for (int i = 0; i < passes; ++i) {
            tavrin::kill_point("other");
            tavrin::kill_point("step");
            ++done;
        }
        _exit(done);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
    return WEXITSTATUS(status);
}

TEST(KillPoint, KillsOnTheNthPassOfTheNamedPointOnly) {
    EXPECT_EQ(run_child("step:3", 5), -1);
    EXPECT_EQ(run_child("step:6", 5), 5);
    EXPECT_EQ(run_child("nowhere:1", 5), 5);
    EXPECT_EQ(run_child("step:0", 5), 5);
    EXPECT_EQ(run_child("step", 5), 5);
    EXPECT_EQ(run_child("step:x", 5), 5);
}

}  // namespace
