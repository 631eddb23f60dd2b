#pragma once
// The command table: every named command of the page, its arguments in reading
// order, whether it runs inline on the request thread or as a task on the
// blocking pool, its body, and the text it answers when its worker dies.

#include <any>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"

namespace tavrin::commands {

// Inline: at once on the calling thread, one inline command at a time (as on one
// main thread). Quick: at once on the calling thread beside any other command:
// bodies that only read flags or a few rows through the light reader, so that a
// status or a cancel never waits behind a slow command. Task: on the blocking pool.
enum class Runs { Inline, Task, Quick };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    std::vector<ArgSpec> args;
    // nullptr while the command's subsystem is not built: it answers
    // Unsupported "该功能尚未实现" after its arguments have been read.
    Handler handler = nullptr;
    // The Internal text when the worker running the body dies, "{}" standing for
    // the failure; empty: the generic "命令没能跑完：{}".
    std::string_view worker_failure = {};
};

inline constexpr std::string_view kGenericWorkerFailure = "命令没能跑完：{}";
inline constexpr std::string_view kNotBuiltYet = "该功能尚未实现";

// The 124 commands.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match; nullptr for any other name.
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table);
const CommandSpec* find_command(std::string_view name);

// Reader of a named record type: the record (held in std::any), or the reader's
// refusal text (see arg_errors.hpp for the wording). Types without a reader are
// passed to the handler as received JSON after a shape check.
using RecordReader = std::expected<std::any, std::string> (*)(const Json& value);
RecordReader record_reader(std::string_view type_name);

}  // namespace tavrin::commands
