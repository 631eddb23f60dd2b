// A stand-in for a newer version in tests of the switch-over: it stays up for a
// few seconds, or exits at once when its version folder holds a file "exit-now".
// It also leaves "started" in its folder so tests can see it ran.

#include <unistd.h>

#include <filesystem>
#include <fstream>

int main() {
    std::error_code ec;
    auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    std::ofstream(dir / "started") << getpid() << "\n";
    if (std::filesystem::exists(dir / "exit-now")) return 3;
    sleep(8);
    return 0;
}
