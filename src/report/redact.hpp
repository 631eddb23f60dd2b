#pragma once
// What leaves the machine in a diagnostics report is rewritten first: library
// roots become numbered placeholders, the home folder "~", every other path of
// the user's (also in file: and share URLs, percent-encoded, a Windows one,
// under "~" or relative to a home) "<path>", numbers after coordinate keys
// null and other positions "<coord>"; the launch token, credentials, e-mail
// and IP addresses, MAC addresses, local host names and the user's login name
// are replaced too. Every rule reads the text with its JSON and percent
// escapes decoded, so an escaped or encoded form is caught as well. Also the
// size budget's cut of a log text.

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
    // The login name, replaced in any letter case wherever no letter touches it.
    std::optional<std::string> user;
    // Texts of this process that never leave it (the bridge's launch token),
    // nor any run of 12 of their characters, in any case, spaced or escaped.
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
// Positions: the numbers after coordinate keys (any letter case, plain or
// quoted, every name whose last word is lat, lon, lng, latitude or longitude,
// and those words followed by a number) become null; degrees-minutes-seconds
// notations, pairs with hemisphere letters ("N31.23456 E121.45678") and pairs
// of decimals with four places or more that fit a latitude and a longitude
// (not both fractions below 1, like a face's box) become "<coord>", or null
// where the number is a value of the report's JSON.
std::string redact_coordinates(std::string_view text);
// Paths not yet replaced: absolute ones (except under the system's own folders
// such as /usr, /etc, /proc, and the bridge's routes), file: URLs, URLs of
// shares (smb:, nfs:, sftp: ...) and "//nas/share", Windows drives and shares.
// A path goes on over the spaces of its folder and file names as far as a
// later word of its line still holds a folder mark or a file extension.
std::string redact_other_paths(std::string_view text);
// Paths that are not absolute but name the user's files ("<path>"): under
// "~" or "~name", starting "./" or "../", or through a folder of a home
// (Pictures, Documents, 图片...). Runs before the home folder becomes "~".
std::string redact_relative_paths(std::string_view text);
// Credentials ("<secret>"): values of members and parameters whose name ends
// with a credential word (password, pass, pwd, secret, token, api key, ...;
// not a count after pass or token: "pass: 3 of 5"), of command-line options
// named so ("--password X", "--api-key X", "-p X" after a command), the
// password of "-u user:password", every member of an Authorization or Cookie
// header after its scheme (Digest's included), "Bearer" and "Basic" values,
// the user part of a URL, tokens of well-known services by their prefix
// (ghp_, xoxb-, AKIA, AIza, sk-, ...), JSON web tokens, private keys in PEM
// and long base64 runs. A bare JSON value becomes null.
std::string redact_credentials(std::string_view text);
// E-mail addresses ("<email>"), international domains included.
std::string redact_emails(std::string_view text);
// Addresses of the local network ("<lan>"), other IPv4 addresses ("<ip>";
// not loopback, multicast, well-known public resolvers, nor a program's
// version that reads like one: "ffmpeg 10.2.1.3"), MAC addresses in any
// notation ("<mac>"), host names of the local network such as "nas.local"
// ("<host>"), and the user of "kim@localhost" ("<user>").
std::string redact_network(std::string_view text);

struct KeptTail {
    std::string text;
    bool cut = false;
};
KeptTail keep_text_tail(std::string_view text, std::size_t keep);

// Whether a character ends a path run (after it, a replaced folder may stand).
bool ends_path_run(char32_t c);

}  // namespace tavrin::report
