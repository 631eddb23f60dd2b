#pragma once
// What leaves the machine in a diagnostics report is rewritten first: library
// roots become numbered placeholders, the home folder "~", every other absolute
// path outside the system's own folders "<path>", coordinates null; credentials,
// e-mail addresses and the user's login name are replaced too. Also the size
// budget's cut of a log text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::report {

inline constexpr std::size_t kReportLimitBytes = 0x600000;
inline constexpr int kBudgetRounds = 24;
inline constexpr std::size_t kMinLogTailBytes = 0x10000;

struct RedactionContext {
    // (path, 1-based ordinal), longest path first; equal lengths keep ordinal order.
    std::vector<std::pair<std::string, std::size_t>> roots;
    std::optional<std::string> home;
    // The login name, replaced where it stands as a word of its own.
    std::optional<std::string> user;
    // Texts of this process that never leave it (the bridge's launch token).
    std::vector<std::string> secrets;
};

// Roots and home are used only when absolute and longer than "/", without a
// trailing "/"; the others are left out (a root "/" would eat every path). A user
// name is used when it could not stand for a JSON word or number and is not a
// system account's; secrets shorter than 16 bytes are left out.
RedactionContext build_redaction_context(const std::vector<std::string>& roots,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& user = std::nullopt,
                                         const std::vector<std::string>& secrets = {});
// The context of this process: HOME from the environment.
std::optional<std::string> home_from_environment();

std::string redact_report_text(std::string_view text, const RedactionContext& ctx);
std::string redact_prefixed_paths(std::string_view text, std::string_view prefix);
// Replaces the numbers after coordinate keys (any letter case, plain, quoted or
// quoted inside an escaped JSON string) by null.
std::string redact_coordinates(std::string_view text);
// Absolute paths not yet replaced, except those under the system's own folders
// (/usr, /etc, /proc, ...) and the bridge's routes.
std::string redact_other_paths(std::string_view text);
// Credentials ("<secret>"): "Bearer" values and the values of password, secret,
// token and API-key members or parameters (a bare JSON value becomes null).
std::string redact_credentials(std::string_view text);
// E-mail addresses ("<email>").
std::string redact_emails(std::string_view text);

struct KeptTail {
    std::string text;
    bool cut = false;
};
KeptTail keep_text_tail(std::string_view text, std::size_t keep);

// Whether a character ends a path run (after it, a replaced folder may stand).
bool ends_path_run(char32_t c);

}  // namespace tavrin::report
