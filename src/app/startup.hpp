#pragma once
// Process start-up and shutdown: `run` installs the crash capture and logging,
// runs the set-up step, serves until asked to exit and stamps a clean exit.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "index/app_state.hpp"
#include "lib/error.hpp"
#include "lib/version.hpp"

namespace tavrin {

struct LaunchOptions {
    // What the command line asks for: the program, or only its version or usage.
    enum class Action { Run, Version, Help };
    Action action = Action::Run;
    bool serve = false;  // headless: no window, print the address
    // --dialog-answer, once per folder dialog of the headless mode; nullopt = cancel.
    std::vector<std::optional<std::vector<std::string>>> dialog_answers;
    std::vector<std::optional<std::vector<std::string>>> drop_answers;
    std::vector<std::string> args;
};

// --serve, --dialog-answer PATH[:PATH...] and --drop-answer PATH[:PATH...]
// (repeatable; '' cancels one dialog or drop), --version, --help. Any other
// argument is refused.
Result<LaunchOptions> parse_launch_options(int argc, char** argv);
// The command line's usage, as --help prints it.
std::string launch_usage();

// The whole program; returns the exit code.
int run(int argc, char** argv);

// Points ORT_DYLIB_PATH at the inference runtime library unless it is set.
// First pass: beside the executable; second pass: the resources (never the
// per-user data folder, which any program of the user can write to).
void locate_onnx_runtime_first_pass(const std::optional<std::filesystem::path>& exe_dir);
void locate_onnx_runtime_second_pass(const std::optional<std::filesystem::path>& resource_dir,
                                     const std::filesystem::path& app_data_dir);

// The set-up step: folders, diagnostics session, database, state; the themes'
// state gets the query text encoder's holder.
Result<std::shared_ptr<AppState>> setup_app(commands::JobStates& jobs);

// The exit event: stamps the session marker.
void on_exit_event();

}  // namespace tavrin
