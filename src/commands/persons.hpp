#pragma once
// Persons and faces: the pages of the people views, the person edits with their
// journal, and the undo of an edit. All run inline under the connection lock.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply persons_page(const Context& cx, const CommandArgs& args);
Reply person_faces_page(const Context& cx, const CommandArgs& args);
Reply unassigned_faces_page(const Context& cx, const CommandArgs& args);
Reply faces_for_asset(const Context& cx, const CommandArgs& args);
Reply person_create(const Context& cx, const CommandArgs& args);
Reply person_rename(const Context& cx, const CommandArgs& args);
Reply person_delete(const Context& cx, const CommandArgs& args);
Reply person_merge(const Context& cx, const CommandArgs& args);
Reply person_split(const Context& cx, const CommandArgs& args);
Reply faces_assign(const Context& cx, const CommandArgs& args);
Reply person_faces_remove(const Context& cx, const CommandArgs& args);
Reply person_undo(const Context& cx, const CommandArgs& args);

// Reader of the `PersonsPageRequest` argument: an index::PersonPageRequest.
std::expected<std::any, std::string> read_persons_page_request(const Json& value);

}  // namespace tavrin::commands::entry
