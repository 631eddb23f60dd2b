#pragma once
// The core's own commands: application information and exit, the web site,
// revealing a file, cancelling the face index, recording the page's events.

#include <any>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/args.hpp"

namespace tavrin::commands {

// Base address of the product web site.
inline constexpr std::string_view kWebsiteBase = "https://tavrin.app";

Reply app_info(const Context& cx, const CommandArgs& args);
Reply app_quit(const Context& cx, const CommandArgs& args);
Reply app_open_website(const Context& cx, const CommandArgs& args);
Reply reveal_path(const Context& cx, const CommandArgs& args);
Reply faces_cancel(const Context& cx, const CommandArgs& args);
Reply diagnostics_record(const Context& cx, const CommandArgs& args);

// The web site page: base, then "/zh" for a Chinese `lang`, then "/download"
// for the download page.
std::string website_url(const std::optional<std::string>& page,
                        const std::optional<std::string>& lang);

// Reader of the `events` argument: std::vector<diagnostics::DiagnosticEvent>.
std::expected<std::any, std::string> read_diagnostic_events(const Json& value);

}  // namespace tavrin::commands
