#pragma once
// The command dispatcher: the one entry point for every named command of the
// page. It matches the name, reads the arguments in table order (the first
// failure answers the shell's rejection string and the body does not run), and
// runs the body inline on the calling thread or as a task on the blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/context.hpp"
#include "commands/table.hpp"
#include "lib/app.hpp"
#include "lib/blocking_pool.hpp"

namespace tavrin::commands {

// Makes the channel object for a channel argument {"channelId": N}.
using ChannelFactory = std::function<ChannelPtr(uint32_t id)>;

// Reads the arguments of `spec` from the call's argument object. The error is the
// complete rejection string ("invalid args `k` for command `c`: ...").
std::expected<CommandArgs, std::string> read_args(const CommandSpec& spec, const Json& args,
                                                  const ChannelFactory& channels);

// Reads one value as `spec` says (the value is present and, for optional
// arguments, not null). The error is the reader's message alone.
std::expected<CommandArgs::Slot, std::string> read_value(const ArgSpec& spec, const Json& value,
                                                         const ChannelFactory& channels);

// The text of an Internal error for a worker that died: `template_text` with its
// "{}" replaced by `failure`.
std::string worker_failure_text(std::string_view template_text, std::string_view failure);

class Dispatcher {
  public:
    Dispatcher(AppHandle& app, JobStates& jobs, BlockingPool& pool, ChannelFactory channels,
               std::span<const CommandSpec> table = command_table());

    // Answers one call. Blocks the calling thread until the answer is ready:
    // inline bodies run here (one at a time, as on a single main thread), task
    // bodies on the blocking pool.
    Reply invoke(std::string_view name, const Json& args);
    // The same for a call as the bridge receives it: the raw JSON body (empty
    // means no arguments); answers the wire object.
    Json answer(std::string_view name, std::string_view body);
    // The same answer as the text the bridge sends.
    std::string answer_text(std::string_view name, std::string_view body);

  private:
    Reply run_body(const CommandSpec& spec, const Context& cx, const CommandArgs& args);
    AppHandle& app_;
    JobStates& jobs_;
    BlockingPool& pool_;
    ChannelFactory channels_;
    std::span<const CommandSpec> table_;
    std::mutex inline_mu_;
};

}  // namespace tavrin::commands
