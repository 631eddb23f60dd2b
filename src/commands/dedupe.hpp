#pragma once
// The duplicates view: the hashing job, its status, and the groups with their
// dismissals. (Moving spare copies to the Trash is in commands/trash.)

#include "commands/args.hpp"
#include "dedupe/groups.hpp"
#include "dedupe/job.hpp"

namespace tavrin::commands::entry {

// A run's progress record as the page reads it, on the channel and in
// "dedupe://done".
Json dedupe_progress_json(const dedupe::DedupeProgress& p);
// Records to the channel (when there is one), the finished run to the page's events.
dedupe::DedupeReporter dedupe_reporter(AppHandle& app, ChannelPtr channel);
// The groups as the duplicates view reads them.
Json duplicate_report_json(const dedupe::DuplicateReport& report);

Reply dedupe_status(const Context& cx, const CommandArgs& args);
Reply dedupe_analyze(const Context& cx, const CommandArgs& args);
Reply dedupe_cancel(const Context& cx, const CommandArgs& args);
Reply dedupe_groups(const Context& cx, const CommandArgs& args);
Reply dedupe_ignore(const Context& cx, const CommandArgs& args);
Reply dedupe_unignore(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
