#pragma once
// The folder dialog of the headless mode: it answers from a list given on the
// command line (--dialog-answer, once per dialog), so tests and browser runs can
// drive the flows that ask for folders.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "shell/dialogs.hpp"

namespace tavrin::shell {

using DialogAnswer = std::optional<std::vector<std::string>>;  // nullopt: cancelled

// One --dialog-answer value: empty means cancel; otherwise absolute paths
// separated by ':'. A relative or empty path is refused.
Result<DialogAnswer> parse_dialog_answer(std::string_view text);

// Answers the dialogs in order, one answer each; once the list is used up every
// further dialog counts as cancelled.
FolderDialogProvider scripted_folder_dialogs(std::vector<DialogAnswer> answers);

// Drops in order (--drop-answer, once per drop; the same grammar, where empty
// is a drag that leaves without dropping); once used up there are none.
FileDropProvider scripted_file_drops(std::vector<DialogAnswer> drops);

}  // namespace tavrin::shell
