/*
 * Answers the people and faces commands of the page. Each command takes its arguments from `args`,
 * makes one call into the index functions on a database connection, and shapes the result as JSON.
 * The queries go through `read_locked` and the edits, with their undo, through `locked`; an error
 * from getting the connection or from the index call becomes the reply. The `journalId` that an
 * edit answers is what `person_undo` expects back, just as the cursor of one page is the argument
 * for the next.
 */
#include "commands/persons.hpp"

#include <fmt/format.h>

#include "commands/asset_json.hpp"
#include "index/app_state.hpp"
#include "index/person_edits.hpp"
#include "index/person_pages.hpp"
#include "lib/arg_errors.hpp"
#include "lib/json.hpp"

namespace tavrin::commands::entry {

namespace persons_impl {
namespace {

// Runs an edit while `db` holds the connection. `db` lives until `body` has returned, so the
// reference passed in is good only during the call and a body must not keep it. When the
// connection can't be had, `body` does not run at all.
template <typename Body>
Reply locked(const Context& cx, Body body) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    return body(**db);
}

// Pages of persons and faces only read: a reader serves them.
template <typename Body>
Reply read_locked(const Context& cx, Body body) {
    AppState& state = cx.state;
    auto db = read_db(state);
    if (!db) return db.error();
    return body(**db);
}

// The stored float's shortest text, read back as the answer's number.
Json confidence_json(float v) {
    // Converting the float straight to a JSON number would widen it to a double and show the
    // rounding: 0.9f would be sent as 0.8999999761581421. Formatting first gives "0.9", which
    // parses to 0.9. The value must be finite, as "nan" and "inf" are not JSON.
    return Json::parse(fmt::format("{}", v));
}

// The stored text's float form: shortest text that reads back to the same float.
Json face_rect_json(const domain::FaceRect& r) {
    return Json::parse(domain::face_rect_text(r));
}

Json persons_page_json(const index::PersonsPage& page) {
    Json rows = Json::array();
    for (const auto& p : page.persons) {
        Json row = Json::object();
        row["id"] = p.id;
        row["name"] = json_or_null(p.name);
        row["faceCount"] = p.face_count;
        row["photoCount"] = p.photo_count;
        row["coverFaceId"] = json_or_null(p.cover_face_id);
        // Follows the photo count and not the cover face: a person with 0 photos answers false
        // even if `coverFaceId` is set.
        row["hasThumbnail"] = p.photo_count > 0;
        rows.push_back(std::move(row));
    }
    // Stays empty on a page without a next cursor. When set, it has the two keys that
    // `read_cursor` requires, so the page can send it back unchanged; renaming a key here means
    // renaming it there too.
    std::optional<Json> next;
    if (page.next_cursor) {
        next = Json::object();
        (*next)["photoCount"] = page.next_cursor->photo_count;
        (*next)["id"] = page.next_cursor->id;
    }
    return keyset_page("persons", std::move(rows), std::move(next));
}

Json faces_page_json(const index::FacesPage& page) {
    Json rows = Json::array();
    for (const auto& f : page.faces) {
        Json row = Json::object();
        row["id"] = f.id;
        row["assetId"] = f.asset_id;
        row["confidence"] = confidence_json(f.confidence);
        row["rect"] = face_rect_json(f.rect);
        row["filename"] = json_or_null(f.filename);
        rows.push_back(std::move(row));
    }
    std::optional<Json> next;
    // A faces cursor is one plain integer, unlike the two-part cursor of persons, because the
    // faces commands read it back with `opt_integer`.
    if (page.next_cursor) next = Json(*page.next_cursor);
    return keyset_page("faces", std::move(rows), std::move(next));
}

// A bare array with no cursor, since the faces of one asset are answered in one go. The rows also
// name the person, which the rows of `faces_page_json` leave out.
Json asset_faces_json(const std::vector<index::AssetFaceRow>& faces) {
    Json rows = Json::array();
    for (const auto& f : faces) {
        Json row = Json::object();
        row["id"] = f.id;
        row["assetId"] = f.asset_id;
        row["personId"] = json_or_null(f.person_id);
        row["personName"] = json_or_null(f.person_name);
        row["confidence"] = confidence_json(f.confidence);
        row["rect"] = face_rect_json(f.rect);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Starts from an array so that an empty list is sent as [] and not as null.
Json id_list(const std::vector<int64_t>& ids) {
    Json a = Json::array();
    for (int64_t id : ids) a.push_back(id);
    return a;
}

std::expected<int64_t, std::string> integer_field(const Json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::unexpected(invalid_value("integer `" + v.dump() + "`", "i64"));
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::unexpected(invalid_type(v, "i64"));
}

// Null means no cursor, which is not an error. The array [12, 7] and the object with photoCount 12
// and id 7 read to the same cursor. In the object form both keys are looked up before either value
// is read, so a missing `id` is reported ahead of a badly typed `photoCount`.
std::expected<std::optional<index::PersonCursor>, std::string> read_cursor(const Json& v) {
    if (v.is_null()) return std::nullopt;
    index::PersonCursor c;
    if (v.is_array()) {
        if (v.size() != 2)
            return std::unexpected(invalid_length(v.size(), "struct PersonCursor with 2 elements"));
        auto p = integer_field(v[0]);
        if (!p) return std::unexpected(p.error());
        auto i = integer_field(v[1]);
        if (!i) return std::unexpected(i.error());
        // This form relies on the struct declaring the photo count before the id; the object form
        // below sets the members by name.
        return index::PersonCursor{*p, *i};
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct PersonCursor"));
    auto pc = v.find("photoCount");
    if (pc == v.end()) return std::unexpected(missing_field("photoCount"));
    auto id = v.find("id");
    if (id == v.end()) return std::unexpected(missing_field("id"));
    auto p = integer_field(*pc);
    if (!p) return std::unexpected(p.error());
    auto i = integer_field(*id);
    if (!i) return std::unexpected(i.error());
    c.photo_count = *p;
    c.id = *i;
    return c;
}

}  // namespace
}  // namespace persons_impl

using namespace persons_impl;

// Accepts an array of exactly three values in the order cursor, search, limit, or an object in
// which each of the three keys may be absent. Other keys of the object are ignored. The result
// must hold exactly an index::PersonPageRequest, as `persons_page` asks for that type by name.
std::expected<std::any, std::string> read_persons_page_request(const Json& value) {
    index::PersonPageRequest r;
    // These point into `value`, so both input forms share the checks below without copying. Null
    // pointers stand for absent keys.
    const Json* cursor = nullptr;
    const Json* search = nullptr;
    const Json* limit = nullptr;
    if (value.is_array()) {
        if (value.size() != 3)
            return std::unexpected(
                invalid_length(value.size(), "struct PersonPageRequest with 3 elements"));
        cursor = &value[0];
        search = &value[1];
        limit = &value[2];
    } else if (value.is_object()) {
        if (auto it = value.find("cursor"); it != value.end()) cursor = &*it;
        if (auto it = value.find("search"); it != value.end()) search = &*it;
        if (auto it = value.find("limit"); it != value.end()) limit = &*it;
    } else {
        return std::unexpected(invalid_type(value, "struct PersonPageRequest"));
    }
    // No null check on the content here, unlike for search and limit: `read_cursor` itself turns
    // null into an empty cursor.
    if (cursor) {
        auto c = read_cursor(*cursor);
        if (!c) return std::unexpected(c.error());
        r.cursor = *c;
    }
    if (search && !search->is_null()) {
        if (!search->is_string()) return std::unexpected(invalid_type(*search, "a string"));
        r.search = search->get<std::string>();
    }
    if (limit && !limit->is_null()) {
        auto l = integer_field(*limit);
        if (!l) return std::unexpected(l.error());
        r.limit = *l;
    }
    return r;
}

Reply persons_page(const Context& cx, const CommandArgs& args) {
    const auto& request = args.decoded<index::PersonPageRequest>("request");
    return read_locked(cx, [&](index::Connection& conn) -> Reply {
        auto page = index::persons_page(conn, request);
        if (!page) return page.error();
        return persons_page_json(*page);
    });
}

Reply person_faces_page(const Context& cx, const CommandArgs& args) {
    return read_locked(cx, [&](index::Connection& conn) -> Reply {
        auto page = index::faces_page(conn, args.integer("personId"), args.opt_integer("cursor"),
                                      args.opt_integer("limit"));
        if (!page) return page.error();
        return faces_page_json(*page);
    });
}

// Shares index::faces_page with `person_faces_page` but passes no person id, so rows and cursor
// have the same form in both replies.
Reply unassigned_faces_page(const Context& cx, const CommandArgs& args) {
    return read_locked(cx, [&](index::Connection& conn) -> Reply {
        auto page = index::faces_page(conn, std::nullopt, args.opt_integer("cursor"),
                                      args.opt_integer("limit"));
        if (!page) return page.error();
        return faces_page_json(*page);
    });
}

Reply faces_for_asset(const Context& cx, const CommandArgs& args) {
    return read_locked(cx, [&](index::Connection& conn) -> Reply {
        auto faces = index::faces_for_asset(conn, args.integer("assetId"));
        if (!faces) return faces.error();
        return asset_faces_json(*faces);
    });
}

Reply person_create(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r = index::create_person(conn, args.opt_text("name"), args.integers("faceIds"));
        if (!r) return r.error();
        Json out = Json::object();
        out["personId"] = r->person_id;
        out["assigned"] = r->assigned;
        out["journalId"] = r->journal_id;
        return out;
    });
}

Reply person_rename(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r = index::rename_person(conn, args.integer("personId"), args.text("name"));
        if (!r) return r.error();
        Json out = Json::object();
        // The name and the previous name are taken from the result of the edit and not from the
        // argument, so the page gets what the index call reports.
        out["journalId"] = r->journal_id;
        out["name"] = r->name;
        out["previousName"] = json_or_null(r->previous);
        return out;
    });
}

// Answers null on success. With no journal id in the reply, the page has nothing from this command
// to hand to `person_undo`.
Reply person_delete(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        if (auto s = index::delete_person(conn, args.integer("personId")); !s) return s.error();
        return Json(nullptr);
    });
}

Reply person_merge(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r = index::merge_persons(conn, args.integer("targetId"), args.integers("sourceIds"));
        if (!r) return r.error();
        Json out = Json::object();
        // May be null, here and in the replies of `faces_assign` and `person_faces_remove`; a
        // caller has to check it before offering an undo.
        out["journalId"] = json_or_null(r->journal_id);
        out["merged"] = r->merged;
        return out;
    });
}

Reply person_split(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r = index::split_person(conn, args.integer("personId"), args.integers("faceIds"),
                                     args.opt_text("name"));
        if (!r) return r.error();
        Json out = Json::object();
        // The id comes from the result of the split, not from the `personId` argument that names
        // the person being split.
        out["personId"] = r->person_id;
        out["moved"] = r->moved;
        out["journalId"] = r->journal_id;
        return out;
    });
}

Reply faces_assign(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r = index::assign_faces(conn, args.integer("personId"), args.integers("faceIds"));
        if (!r) return r.error();
        Json out = Json::object();
        out["journalId"] = json_or_null(r->journal_id);
        out["assigned"] = r->count;
        return out;
    });
}

Reply person_faces_remove(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r =
            index::remove_person_faces(conn, args.integer("personId"), args.integers("faceIds"));
        if (!r) return r.error();
        Json out = Json::object();
        out["journalId"] = json_or_null(r->journal_id);
        out["removed"] = r->count;
        return out;
    });
}

Reply person_undo(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto r = index::undo_person_edit(conn, args.integer("journalId"));
        if (!r) return r.error();
        Json out = Json::object();
        out["restoredIds"] = id_list(r->restored_ids);
        out["personDeleted"] = r->person_deleted;
        out["personIds"] = id_list(r->person_ids);
        return out;
    });
}

}  // namespace tavrin::commands::entry
