#pragma once
// Persons and faces: the pages of the people views, the person edits with their
// journal, and the undo of an edit. All run inline under the connection lock.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply persons_page(AppHandle& app, const CommandArgs& args);
Reply person_faces_page(AppHandle& app, const CommandArgs& args);
Reply unassigned_faces_page(AppHandle& app, const CommandArgs& args);
Reply faces_for_asset(AppHandle& app, const CommandArgs& args);
Reply person_create(AppHandle& app, const CommandArgs& args);
Reply person_rename(AppHandle& app, const CommandArgs& args);
Reply person_delete(AppHandle& app, const CommandArgs& args);
Reply person_merge(AppHandle& app, const CommandArgs& args);
Reply person_split(AppHandle& app, const CommandArgs& args);
Reply faces_assign(AppHandle& app, const CommandArgs& args);
Reply person_faces_remove(AppHandle& app, const CommandArgs& args);
Reply person_undo(AppHandle& app, const CommandArgs& args);

// Reader of the `PersonsPageRequest` argument: an index::PersonPageRequest.
std::expected<std::any, std::string> read_persons_page_request(const Json& value);

}  // namespace tavrin::commands::entry
