#include "commands/refusal_words.hpp"

#include "fsops/beneath.hpp"
#include "lib/error.hpp"
#include "media/indexed_photo.hpp"
#include "organize/planner.hpp"

namespace tavrin::commands {

namespace {

struct Case {
    std::string_view words;
    const char* reason;
    bool path_follows;  // the words end with "：" and the path follows them
};

// The most telling first: a message may carry more than one case's words.
constexpr Case kCases[] = {
    {media::kNotTheIndexedPhoto, "not_the_photo", true},
    {fsops::kAnchorOtherDisk, "other_disk", true},
    {fsops::kAnchorMoved, "folder_changed", true},
    {fsops::kAnchorVolumeAbsent, "disk_away", true},
    {fsops::kAnchorMissing, "folder_gone", true},
    {organize::kNothingOnline, "nothing_online", false},
    {kDiskFullWords, "disk_full", false},
    {kDiskReadOnlyWords, "disk_read_only", false},
};

std::string last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path a message names after its words: up to the next "；" (the words of
// a further case), else to the end.
std::string_view path_after(std::string_view message, std::size_t at) {
    std::string_view rest = message.substr(at);
    if (const auto end = rest.find("；"); end != std::string_view::npos) rest = rest.substr(0, end);
    return rest;
}

}  // namespace

std::optional<RefusalWords> refusal_words(std::string_view message) {
    for (const Case& c : kCases) {
        const auto at = message.find(c.words);
        if (at == std::string_view::npos) continue;
        RefusalWords out{c.reason, {}};
        if (c.path_follows) {
            out.name = last_component(path_after(message, at + c.words.size()));
        } else if (const auto colon = message.rfind("："); colon != std::string_view::npos) {
            // A disk's words end with the path of what was not written, where they name one.
            const std::string_view tail = path_after(message, colon + std::string_view("：").size());
            if (tail.starts_with('/')) out.name = last_component(tail);
        }
        return out;
    }
    return std::nullopt;
}

void add_refusal_words(Json& entry, std::string_view message, std::string_view path) {
    auto words = refusal_words(message);
    if (!words) return;
    entry["reason"] = words->reason;
    // The entry's own file is the one the user knows (a Trash names its folder).
    if (!path.empty() && words->reason != "folder_changed" && words->reason != "other_disk" &&
        words->reason != "disk_away" && words->reason != "folder_gone")
        words->name = last_component(path);
    if (!words->name.empty()) entry["name"] = words->name;
}

}  // namespace tavrin::commands
