/*
 * Answers the commands that concern the application itself, from its information and exit to the
 * web site, file reveal, face index cancelling and event recording. A handler takes its arguments
 * from CommandArgs and returns a Json value or an AppError as its Reply. The events take two
 * steps: read_diagnostic_events checks the JSON and packs a vector into std::any, and
 * diagnostics_record asks for that same type again, so the two must agree on it.
 */
#include "index/app_state.hpp"
#include "commands/core.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "lib/arg_errors.hpp"
#include "diagnostics/events.hpp"
#include "index/migrations.hpp"
#include "lib/paths.hpp"
#include "lib/version.hpp"
#include "lib/utf8.hpp"
#include "shell/opener.hpp"
#include "shell/version.hpp"

namespace tavrin::commands {

namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Taking
// an unsigned char keeps bytes of multi-byte characters from turning negative.
bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length in bytes of a Unicode white-space character at the start of `s`, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(static_cast<unsigned char>(s[0]))) return 1;
    // These are two or three bytes long in UTF-8, a fact trailing_space relies on when it picks
    // the tails to try.
    static constexpr std::string_view wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                "\u2029", "\u202F", "\u205F", "\u3000"};
    for (auto w : wide)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(static_cast<unsigned char>(s.back()))) return 1;
    // The white space must fill the whole tail, hence the comparison with n. For text ending in
    // U+3000 the last two bytes match nothing and the last three do, so 3 is returned.
    for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n)
        if (leading_space(s.substr(s.size() - n)) == n) return n;
    return 0;
}

// Returns a view into the caller's text, which must outlive it. Text made of white space alone
// becomes empty.
std::string_view trim(std::string_view s) {
    while (std::size_t n = leading_space(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

// Looks at the first two letters after trimming, so "zh-CN", "ZH_tw" and " zh" count as Chinese,
// while "z" is too short.
bool is_chinese(std::string_view lang) {
    std::string_view t = trim(lang);
    return t.size() >= 2 && (t[0] == 'z' || t[0] == 'Z') && (t[1] == 'h' || t[1] == 'H');
}

}  // namespace

// Neither argument is copied into the address; they just select fixed parts. "download" with
// "zh-CN" gives the base followed by "/zh/download", and an unknown page adds nothing.
std::string website_url(const std::optional<std::string>& page,
                        const std::optional<std::string>& lang) {
    std::string url(kWebsiteBase);
    if (lang && is_chinese(*lang)) url += "/zh";
    if (page && *page == "download") url += "/download";
    return url;
}

Reply app_info(const Context& cx, const CommandArgs&) {
    AppState& state = cx.state;
    Json info = Json::object();
    info["productName"] = "Tavrin";
    info["version"] = kAppVersion;
    info["schemaVersion"] = index::kSchemaVersion;
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry. The converted form
    // can therefore differ from the real path.
    info["databasePath"] = to_utf8_lossy(state.db_path.native());
    info["shellVersion"] = shell::shell_version();
    // The page writes paths under the home folder with "~"; it cannot know the
    // folder itself.
    auto home = paths::home_dir();
    info["homePath"] = home ? Json(to_utf8_lossy(home->native())) : Json(nullptr);
    return info;
}

Reply app_quit(const Context& cx, const CommandArgs&) {
    cx.app.exit(0);
    return Json(nullptr);
}

Reply app_open_website(const Context&, const CommandArgs& args) {
    std::string url = website_url(args.opt_text("page"), args.opt_text("lang"));
    if (auto r = shell::open_uri(url); !r)
        return AppError::internal("打不开官网：" + r.error().text());
    return Json(nullptr);
}

Reply reveal_path(const Context&, const CommandArgs& args) {
    const std::string& path = args.text("path");
    struct stat st;
    // A failing stat gives the same answer whatever the cause. It follows symbolic links, so a
    // link whose target is gone counts as gone.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return AppError::not_found("文件已经不在这个位置了");
    std::error_code ec;
    // A relative path is resolved against the working directory of the process. lexically_normal
    // then folds dots in the text alone: "/a/./b.jpg" becomes "/a/b.jpg".
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return AppError::io(ec);
    if (auto r = shell::reveal_in_file_manager(absolute.lexically_normal()); !r) return r.error();
    return Json(nullptr);
}

Reply faces_cancel(const Context& cx, const CommandArgs&) {
    // With no run in progress the cancel flag stays untouched, so this call leaves no request
    // behind for a later run. True means the stop was requested, not that the job has ended.
    if (!cx.jobs.faces.flags.running->load(std::memory_order_acquire)) return Json(false);
    cx.jobs.faces.flags.cancel->store(true, std::memory_order_release);
    return Json(true);
}

Reply diagnostics_record(const Context&, const CommandArgs& args) {
    return diagnostics::diagnostics_record(
        args.decoded<std::vector<diagnostics::DiagnosticEvent>>("events"));
}

std::expected<std::any, std::string> read_diagnostic_events(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<diagnostics::DiagnosticEvent> events;
    events.reserve(value.size());
    for (const Json& e : value) {
        if (!e.is_object()) return std::unexpected(invalid_type(e, "struct DiagnosticEvent"));
        // The pointers double as presence marks. A payload of JSON null still sets its pointer and
        // is accepted, while an absent one is refused. One bad event refuses the whole list.
        const Json* kind = nullptr;
        const Json* payload = nullptr;
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (it.key() == "kind") {
                if (kind) return std::unexpected(duplicate_field("kind"));
                if (!it.value().is_string())
                    return std::unexpected(invalid_type(it.value(), "a string"));
                kind = &it.value();
            } else if (it.key() == "payload") {
                if (payload) return std::unexpected(duplicate_field("payload"));
                payload = &it.value();
            }
        }
        if (!kind) return std::unexpected(missing_field("kind"));
        if (!payload) return std::unexpected(missing_field("payload"));
        events.push_back({kind->get<std::string>(), *payload});
    }
    return std::any(std::move(events));
}

}  // namespace tavrin::commands
