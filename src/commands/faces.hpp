#pragma once
// The face index commands: start, status, statistics and the wipe.

#include "commands/args.hpp"
#include "faces/job.hpp"

namespace tavrin::commands::entry {

// A run's progress record as the page reads it on the channel.
Json face_progress_json(const faces::FaceProgress& p);
// Sends each record to the channel; nothing when there is none.
faces::FaceProgressSink face_progress_to(ChannelPtr channel);

Reply faces_index_start(const Context& cx, const CommandArgs& args);
Reply faces_status(const Context& cx, const CommandArgs& args);
Reply faces_stats(const Context& cx, const CommandArgs& args);
Reply faces_reset(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
