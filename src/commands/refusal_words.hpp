#pragma once
// The page words a refusal or failure in its own language: beside the Chinese
// message, an answer names the case by a stable reason key (which the page's
// dictionaries translate) and the file or folder it concerns by its name.
// The case is known by the program's own words in the message (constants of
// the layers below), so every road that says them is covered at once.

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace tavrin::commands {

struct RefusalWords {
    std::string reason;  // "not_the_photo", "folder_changed", "other_disk", "disk_away",
                         // "folder_gone", "disk_full", "disk_read_only", "nothing_online"
    std::string name;    // the file or folder named ("" when the message names none)
};

std::optional<RefusalWords> refusal_words(std::string_view message);

// Adds "reason" and "name" to an error object or a failure entry whose message
// is a known case; `path`, when the entry knows its file, gives the name.
void add_refusal_words(Json& entry, std::string_view message, std::string_view path = {});

}  // namespace tavrin::commands
