#pragma once
// What leaves the machine in a diagnostics report is rewritten first. The
// report is a JSON document, and it is redacted string by string: each string
// is read with its escapes decoded, rewritten on its own and written back as a
// string, so a replacement never runs past the string it is in and the report
// stays JSON. A member whose name says what its value is (a password, a
// cookie, a latitude, a serial number) has its value hidden whatever it looks
// like. What the strings lose is described kind by kind in the tables of
// redact.cpp, each rule with what it hides and what it keeps: library roots
// become numbered placeholders, the home folder "~", every other path of the
// user's "<path>"; below a root or the home folder, every folder and file
// name a placeholder "<name:N>" of its own, the file's extension kept, and
// so is every folder and file name of the library wherever it stands;
// positions null or "<coord>", credentials "<secret>", the
// launch token "<token>", e-mail addresses, network addresses, host and login
// names, serial numbers and Wi-Fi names placeholders of their own. A text
// gets one answer wherever it stands: as an event's member, as a line of a
// log (a line that is a JSON text is walked as one), or in a section. Also
// the size budget's cut of a log text.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin::report {

// The placeholders of the folder and file names in one report's paths: the
// same name gets the same placeholder wherever it stands in the report, so a
// reader still sees that two messages speak of one file.
class PathNames {
  public:
    // "<name:N>" for `name`, numbered in the order names are first met. The
    // text lives as long as the table.
    std::string_view placeholder(std::string_view name);

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::mutex mutex_;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> placeholders_;
};

class KnownNames;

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
    // Shared by the copies of a context, so every piece of one report names
    // a folder alike; a context without one numbers the names of each text
    // on its own.
    std::shared_ptr<PathNames> names;
    // The names of the library's folders and files, looked up wherever they
    // stand; made once for all the pieces of a report.
    std::shared_ptr<const KnownNames> known;
};

// Roots and home are used only when absolute and longer than "/", without a
// trailing "/"; the others are left out (a root "/" would eat every path). A user
// name is used when it could not stand for a JSON word or number and is not a
// system account's; secrets shorter than 16 bytes are left out. `names`: the
// folder and file names of the library (LibraryNames), each once or more.
RedactionContext build_redaction_context(const std::vector<std::string>& roots,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& user = std::nullopt,
                                         const std::vector<std::string>& secrets = {},
                                         std::vector<std::string> names = {});
// The folder and file names of a library: of each root, its own folder's
// name; of each file below a root, its name and those of the folders between
// the root and it.
class LibraryNames {
  public:
    explicit LibraryNames(const std::vector<std::string>& roots);
    // A file's path; paths in order of their text are the quickest.
    void add_file(std::string_view path);
    std::vector<std::string> take() { return std::move(names_); }

  private:
    std::vector<std::string> roots_;  // longest first, each with its trailing "/"
    std::string folder_;              // the last file's folder, with its trailing "/"
    std::vector<std::string> names_;
};
// The library's names made ready to be looked up (RedactionContext::known);
// none when `names` holds none.
std::shared_ptr<const KnownNames> know_names(std::vector<std::string> names);
// The context of this process: HOME from the environment.
std::optional<std::string> home_from_environment();

// A report's JSON text, or a piece of one cut between its values, redacted
// string by string. A text that is not made of JSON's tokens is redacted as
// one plain text.
std::string redact_report_text(std::string_view text, const RedactionContext& ctx);

// The rules as data, kind by kind in the order they run: what each rule hides
// (a text and what it becomes under the example context) and texts it keeps.
struct RedactionExample {
    std::string_view in, out;
};
struct RedactionRuleInfo {
    std::string_view kind, rule;
    std::span<const RedactionExample> hides;
    std::span<const std::string_view> keeps;
};
std::vector<RedactionRuleInfo> redaction_rules();
// The context the examples are written for: the root /srv/photos, the home
// /home/kim, the login name zqprobeuser, a launch token of 64 hex digits and
// a library whose names are those of redaction_example_names.
RedactionContext redaction_example_context();
std::span<const std::string_view> redaction_example_names();

struct KeptTail {
    std::string text;
    bool cut = false;
};
KeptTail keep_text_tail(std::string_view text, std::size_t keep);

// Whether a character ends a path run (after it, a replaced folder may stand).
bool ends_path_run(char32_t c);

}  // namespace tavrin::report
