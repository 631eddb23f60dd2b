#include "shell/window.hpp"

namespace tavrin::shell {

// Replaced by the GTK window.
Result<int> run_window(const std::string&, EventLoop&, AppHandle&) {
    return fail(AppError::unsupported("窗口尚未实现"));
}

}  // namespace tavrin::shell
