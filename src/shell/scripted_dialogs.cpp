/*
 * Turns scripted answers into callables that stand in for real folder dialogs and file drops.
 * parse_dialog_answer reads one text value; the two factories load a list of such values into a
 * locked queue held by the returned callable. A call takes the front entry, so copies of a
 * callable share one position in the list.
 */
#include "shell/scripted_dialogs.hpp"

#include <deque>
#include <memory>
#include <mutex>

#include "lib/utf8.hpp"

namespace tavrin::shell {

Result<DialogAnswer> parse_dialog_answer(std::string_view text) {
    if (text.empty()) return DialogAnswer{};
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(':', start);
        // For "/a:/b" the first pass takes "/a" and moves start to 3, the second takes "/b" and
        // ends the loop. A trailing ':' leaves an empty last part, which is refused.
        std::string_view part = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part.front() != '/')
            return fail(
                AppError::invalid_argument("对话框的答案必须是绝对路径：" + printable_for_terminal(part)));
        paths.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return DialogAnswer{std::move(paths)};
}

FolderDialogProvider scripted_folder_dialogs(std::vector<DialogAnswer> answers) {
    struct Script {
        std::mutex mu;
        std::deque<std::pair<bool, std::vector<std::string>>> answers;  // (chosen, paths)
    };
    auto script = std::make_shared<Script>();
    for (auto& a : answers)
        script->answers.emplace_back(a.has_value(), a ? *a : std::vector<std::string>{});
    return [script](const FolderDialogRequest&) -> DialogAnswer {
        std::lock_guard lock(script->mu);
        if (script->answers.empty()) return std::nullopt;
        auto [chosen, paths] = std::move(script->answers.front());
        script->answers.pop_front();
        if (!chosen) return std::nullopt;
        return paths;
    };
}

FileDropProvider scripted_file_drops(std::vector<DialogAnswer> drops) {
    struct Script {
        std::mutex mu;
        std::deque<std::vector<std::string>> drops;
    };
    auto script = std::make_shared<Script>();
    // A cancelled entry becomes an empty list, because nullopt already means that the drops are
    // used up.
    for (auto& d : drops) script->drops.push_back(d ? std::move(*d) : std::vector<std::string>{});
    return [script]() -> std::optional<std::vector<std::string>> {
        std::lock_guard lock(script->mu);
        if (script->drops.empty()) return std::nullopt;
        auto paths = std::move(script->drops.front());
        script->drops.pop_front();
        return paths;
    };
}

}  // namespace tavrin::shell
