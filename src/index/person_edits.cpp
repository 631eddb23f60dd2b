/*
 * Changes which person a face belongs to and what persons are called, and can take the journalled
 * changes back. An edit runs in one transaction: it checks its input, moves the faces, recomputes
 * the derived columns of the persons concerned, and last writes a journal entry holding the state
 * it replaced. Undo reads that entry, picks a handler by its kind, and marks the entry undone in
 * the same transaction. The face handlers move a face only if it is still where the edit left it,
 * so later edits are not overwritten. The payload keys written by the edits and read by the
 * handlers must stay in step.
 */
#include "index/person_edits.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "domain/face_vectors.hpp"
#include "lib/json.hpp"
#include "lib/kill_point.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"

namespace tavrin::index {

namespace person_edits_impl {
namespace {

using Ids = std::vector<int64_t>;

// Readers of one statement; a failed step ends the rows with the error.
template <typename Row>
Status each_row(Statement& st, Row row) {
    for (;;) {
        auto has = st.step();
        if (!has) return fail(has.error());
        if (!*has) return {};
        row(st);
    }
}

Result<bool> person_exists(Connection& conn, int64_t id) {
    auto v = conn.query_int64("SELECT EXISTS(SELECT 1 FROM persons WHERE id = ?1)", id);
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

// An edit of a person fails when the person is gone: `missing` says which.
Status require_person(Connection& conn, int64_t id, const char* missing) {
    auto exists = person_exists(conn, id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(AppError::not_found(missing));
    return {};
}

// An undo into a person deleted since restores nothing: false, and `out` says
// the person is gone.
Result<bool> undo_target_exists(Connection& conn, int64_t id, PersonUndoOutcome& out) {
    auto exists = person_exists(conn, id);
    if (!exists) return fail(exists.error());
    if (!*exists) out.person_deleted = true;
    return *exists;
}

// A name that is blank after trimming is stored as null: " Anna " gives "Anna", and "   " gives no
// name. Creating and splitting accept that, while rename_person refuses a blank name.
std::optional<std::string> stored_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string_view t = trim_unicode(*name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Counts code points, not bytes, so a name of two Chinese characters counts as 2 although it takes
// 6 bytes in UTF-8.
std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        next_code_point(s, i);
        ++n;
    }
    return n;
}

SortedJson id_array(const Ids& ids) {
    SortedJson a = SortedJson::array();
    for (int64_t id : ids) a.push_back(id);
    return a;
}

// The journal entry is the last write of every edit: the kill point after it
// stands just before the transaction commits.
Result<int64_t> write_journal(Connection& conn, std::string_view kind, const SortedJson& payload) {
    auto r = conn.execute(
        "INSERT INTO person_journal (kind, payload_json, created_at) VALUES (?1, ?2, ?3)", kind,
        payload.dump(), now_unix_secs());
    if (!r) return fail(r.error());
    // Read right after the insert, since another insert on this connection would change it.
    const int64_t id = conn.last_insert_rowid();
    kill_point("persons.edit.commit");
    return id;
}

// The centroid and the counts are not set here; the caller runs refresh_person_stats once the
// faces have been moved.
Result<int64_t> insert_person(Connection& conn, const std::optional<std::string>& name) {
    const int64_t now = now_unix_secs();
    auto r = conn.execute("INSERT INTO persons (name, created_at, updated_at) VALUES (?1, ?2, ?2)",
                          name, now);
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
}

// The faces among `ids` that were unassigned, now the person's and pinned.
Result<Ids> assign_unassigned_faces(Connection& conn, int64_t person, const Ids& ids) {
    Ids done;
    for (int64_t id : ids) {
        // The test for NULL keeps a face that already has a person from being taken away from
        // them. Such a face, or an id with no row, changes no rows and is left out of the result,
        // which keeps the order of `ids`.
        auto r = conn.execute(
            "UPDATE faces SET person_id = ?1, person_locked = 1 WHERE id = ?2 AND person_id IS "
            "NULL",
            person, id);
        if (!r) return fail(r.error());
        if (*r > 0) done.push_back(id);
    }
    return done;
}

// Counts faces on missing photos too, unlike refresh_person_stats. The undo handlers delete a
// person on this count, so someone whose photos are merely missing is not taken for empty.
Result<int64_t> count_person_faces(Connection& conn, int64_t person) {
    auto v = conn.query_int64("SELECT COUNT(*) FROM faces WHERE person_id = ?1", person);
    if (!v) return fail(v.error());
    return v->value_or(0);
}

// ---- journal payload reading ----

struct Corrupt {};

bool is_integer(const Json& v) {
    if (v.is_number_unsigned())
        return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return v.is_number_integer();
}
std::optional<int64_t> as_integer(const Json& v) {
    if (!is_integer(v)) return std::nullopt;
    return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
}
// Entries that are not integers are dropped without an error, so the result can be shorter than
// the array.
Ids id_list(const Json& v) {
    Ids out;
    for (const auto& e : v)
        if (auto i = as_integer(e)) out.push_back(*i);
    return out;
}
// The pointer leads into `obj` and is good only while that object lives unchanged; null means the
// key is absent, which differs from a key holding JSON null.
const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}
AppError corrupt() {
    return AppError::internal("人脸调整记录已损坏");
}
Result<int64_t> required_integer(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v) return fail(corrupt());
    auto i = as_integer(*v);
    if (!i) return fail(corrupt());
    return *i;
}
Result<const Json*> required_array(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_array()) return fail(corrupt());
    return v;
}

// Puts the recorded name back whatever the person is called now, so a later rename is overwritten
// too.
Result<PersonUndoOutcome> undo_rename(Connection& conn, const Json& p) {
    auto person = required_integer(p, "personId");
    if (!person) return fail(person.error());
    // An absent key and a null value mean different things: absent, the entry never recorded a
    // name and cannot be undone; null, the person had no name and goes back to having none.
    const Json* old = member(p, "oldName");
    if (!old)
        return fail(
            AppError::invalid_argument("这条改名记录来自旧版本，没有留下原来的名字，无法撤销"));
    std::optional<std::string> name;
    if (old->is_string())
        name = old->get<std::string>();
    else if (!old->is_null())
        return fail(corrupt());
    PersonUndoOutcome out;
    auto there = undo_target_exists(conn, *person, out);
    if (!there) return fail(there.error());
    if (!*there) return out;
    auto r = conn.execute("UPDATE persons SET name = ?1, updated_at = ?2 WHERE id = ?3", name,
                          now_unix_secs(), *person);
    if (!r) return fail(r.error());
    return out;
}

// Rebuilds the merged persons from the payload and gives them back those of their faces that the
// target still has. A missing target id or source list fails the undo, but a single source that
// cannot be read is passed over so the others can still return.
Result<PersonUndoOutcome> undo_merge(Connection& conn, const Json& p) {
    auto target = required_integer(p, "targetId");
    if (!target) return fail(target.error());
    auto sources = required_array(p, "sources");
    if (!sources) return fail(sources.error());
    PersonUndoOutcome out;
    auto there = undo_target_exists(conn, *target, out);
    if (!there) return fail(there.error());
    if (!*there) return out;
    for (const Json& src : **sources) {
        if (!src.is_object()) continue;
        const Json* idv = member(src, "id");
        if (!idv) continue;
        auto old_id = as_integer(*idv);
        if (!old_id) continue;
        std::optional<std::string> name;
        if (const Json* v = member(src, "name"); v && v->is_string()) name = v->get<std::string>();
        std::optional<int64_t> cover;
        if (const Json* v = member(src, "coverFaceId"); v) cover = as_integer(*v);
        int64_t created = now_unix_secs();
        if (const Json* v = member(src, "createdAt"); v)
            if (auto c = as_integer(*v)) created = *c;
        const Json* faces = member(src, "faceIds");
        if (!faces || !faces->is_array()) continue;
        Ids kept;
        for (int64_t f : id_list(*faces)) {
            // A face that was removed from the target or moved on since the merge stays where it
            // is now.
            auto still = conn.query_int64(
                "SELECT EXISTS(SELECT 1 FROM faces WHERE id = ?1 AND person_id = ?2)", f, *target);
            if (!still) return fail(still.error());
            if (still->value_or(0)) kept.push_back(f);
        }
        // With no face left to give back, the source is not recreated, which would leave an empty
        // person.
        if (kept.empty()) continue;
        auto taken = person_exists(conn, *old_id);
        if (!taken) return fail(taken.error());
        const int64_t now = now_unix_secs();
        int64_t person = 0;
        // If another person holds the old id by now, this one returns under a new id. The caller
        // must therefore take the ids from `person_ids` and not from the payload.
        if (*taken) {
            auto r = conn.execute(
                "INSERT INTO persons (name, cover_face_id, created_at, updated_at) VALUES (?1, ?2, "
                "?3, ?4)",
                name, cover, created, now);
            if (!r) return fail(r.error());
            person = conn.last_insert_rowid();
        } else {
            auto r = conn.execute(
                "INSERT INTO persons (id, name, cover_face_id, created_at, updated_at) VALUES (?1, "
                "?2, ?3, ?4, ?5)",
                *old_id, name, cover, created, now);
            if (!r) return fail(r.error());
            person = *old_id;
        }
        // Only the person changes. The merge left person_locked alone, so the lock a face has now
        // is kept.
        for (int64_t f : kept) {
            auto r =
                conn.execute("UPDATE faces SET person_id = ?1 WHERE id = ?2 AND person_id = ?3",
                             person, f, *target);
            if (!r) return fail(r.error());
            if (*r > 0) out.restored_ids.push_back(f);
        }
        if (auto s = refresh_person_stats(conn, person); !s) return fail(s.error());
        out.person_ids.push_back(person);
    }
    // Each rebuilt person was refreshed in the loop; the target is done once, after it has lost
    // all the faces it is going to lose.
    if (!out.restored_ids.empty())
        if (auto s = refresh_person_stats(conn, *target); !s) return fail(s.error());
    return out;
}

// Moves the split faces back and removes the new person if that empties it. Faces given to the new
// person after the split are not in the payload, so they stay and keep that person alive.
Result<PersonUndoOutcome> undo_split(Connection& conn, const Json& p) {
    auto person = required_integer(p, "personId");
    if (!person) return fail(person.error());
    auto fresh = required_integer(p, "newPersonId");
    if (!fresh) return fail(fresh.error());
    auto faces = required_array(p, "faceIds");
    if (!faces) return fail(faces.error());
    // The faces that were not locked before the split. An entry without this list leaves all
    // returned faces locked.
    Ids unlocked;
    if (const Json* v = member(p, "lockedBySplit"); v && v->is_array()) unlocked = id_list(*v);
    PersonUndoOutcome out;
    auto there = undo_target_exists(conn, *person, out);
    if (!there) return fail(there.error());
    if (!*there) return out;
    for (int64_t f : id_list(**faces)) {
        // Faces come back locked first, and the loop below loosens the ones that were loose
        // before. If the split moved 7 (locked) and 9 (loose), both return with 1 and then 9 alone
        // is set to 0.
        auto r = conn.execute(
            "UPDATE faces SET person_id = ?1, person_locked = 1 WHERE id = ?2 AND person_id = ?3",
            *person, f, *fresh);
        if (!r) return fail(r.error());
        if (*r > 0) out.restored_ids.push_back(f);
    }
    for (int64_t f : unlocked) {
        // The person is tested again so that a face which has gone to someone else keeps the lock
        // it has there.
        auto r = conn.execute("UPDATE faces SET person_locked = 0 WHERE id = ?1 AND person_id = ?2",
                              f, *person);
        if (!r) return fail(r.error());
    }
    if (!out.restored_ids.empty())
        if (auto s = refresh_person_stats(conn, *person); !s) return fail(s.error());
    // Counted after the moves, since the answer decides between refreshing the new person and
    // deleting the row.
    auto left = count_person_faces(conn, *fresh);
    if (!left) return fail(left.error());
    if (*left > 0) {
        if (auto s = refresh_person_stats(conn, *fresh); !s) return fail(s.error());
    } else if (auto r = conn.execute("DELETE FROM persons WHERE id = ?1", *fresh); !r) {
        return fail(r.error());
    }
    return out;
}

// Serves three edits that share one kind. "removed" marks faces taken from a person, which go back
// to them; "created" marks a person made for the faces; an entry with neither is a plain
// assignment. The last two send the faces back to having no person.
Result<PersonUndoOutcome> undo_reassign(Connection& conn, const Json& p) {
    auto person = required_integer(p, "personId");
    if (!person) return fail(person.error());
    auto faces_v = required_array(p, "faceIds");
    if (!faces_v) return fail(faces_v.error());
    const Ids faces = id_list(**faces_v);
    // A key that is absent or not a boolean counts as false, since an edit writes only the flag
    // that applies to it.
    auto flag = [&](std::string_view key) {
        const Json* v = member(p, key);
        return v && v->is_boolean() && v->get<bool>();
    };
    // Runs parallel to the face ids, so an unreadable entry becomes 0 and is not dropped, which
    // would shift the ones after it.
    std::vector<int64_t> locks;
    if (const Json* v = member(p, "locks"); v && v->is_array())
        for (const auto& e : *v) locks.push_back(as_integer(e).value_or(0));
    PersonUndoOutcome out;
    if (flag("removed")) {
        auto there = undo_target_exists(conn, *person, out);
        if (!there) return fail(there.error());
        if (!*there) return out;
        // Takes only faces that still have no person; one assigned to somebody else since the
        // removal stays there.
        auto restored = assign_unassigned_faces(conn, *person, faces);
        if (!restored) return fail(restored.error());
        out.restored_ids = std::move(*restored);
        if (!out.restored_ids.empty())
            if (auto s = refresh_person_stats(conn, *person); !s) return fail(s.error());
        return out;
    }
    // No check that the person exists is needed on this path: if they are gone, no face matches
    // and nothing is restored. A face without a recorded lock, as in the entries of create_person,
    // goes back unlocked.
    for (std::size_t i = 0; i < faces.size(); ++i) {
        int64_t lock = i < locks.size() ? locks[i] : 0;
        auto r = conn.execute(
            "UPDATE faces SET person_id = NULL, person_locked = ?1 WHERE id = ?2 AND person_id = "
            "?3",
            lock, faces[i], *person);
        if (!r) return fail(r.error());
        if (*r > 0) out.restored_ids.push_back(faces[i]);
    }
    auto left = count_person_faces(conn, *person);
    if (!left) return fail(left.error());
    // Only a person made by this edit is deleted, and only when empty. One who has gained other
    // faces since stays, as does the target of a plain assignment even with no faces left.
    if (*left == 0 && flag("created")) {
        auto r = conn.execute("DELETE FROM persons WHERE id = ?1", *person);
        if (!r) return fail(r.error());
        // Stays false if the row was already gone before this undo.
        out.person_deleted = *r > 0;
    } else if (auto s = refresh_person_stats(conn, *person); !s) {
        return fail(s.error());
    }
    return out;
}

}  // namespace
}  // namespace person_edits_impl

using namespace person_edits_impl;

// Returns the ids sorted and without duplicates: 7, 3, 7 becomes 3, 7. assign_faces relies on that
// order for its binary search.
Result<std::vector<int64_t>> check_face_selection(const std::vector<int64_t>& ids) {
    if (ids.empty()) return fail(AppError::invalid_argument("请先选择人脸"));
    // The limit applies to the ids as given, before duplicates are removed.
    if (ids.size() > kMaxFaceSelection)
        return fail(AppError::invalid_argument("一次最多处理 5000 张人脸"));
    std::vector<int64_t> out = ids;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Recomputes the derived columns from the face rows and not by adding or subtracting, so it must
// run after the faces have been moved and inside the same transaction. For a person without a row
// the update matches nothing and is no error.
Status refresh_person_stats(Connection& conn, int64_t person_id) {
    std::vector<std::vector<float>> vectors;
    {
        auto st = conn.prepare(
            "SELECT f.embedding FROM faces f JOIN assets a ON a.id = f.asset_id "
            "WHERE f.person_id = ?1 AND a.status <> 'missing' ORDER BY f.id");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, person_id); !b) return fail(b.error());
        auto done = each_row(*st, [&](Statement& s) {
            // A face without a usable embedding adds nothing to the centroid or to face_count, but
            // its photo still counts. Three faces on two photos, one of them without an embedding,
            // give a face_count of 2 and a photo_count of 2.
            if (s.is_null(0)) return;
            if (auto v = domain::f32_from_blob(s.blob(0))) vectors.push_back(std::move(*v));
        });
        if (!done) return fail(done.error());
    }
    auto photos = conn.query_int64(
        "SELECT COUNT(DISTINCT f.asset_id) FROM faces f JOIN assets a ON a.id = f.asset_id "
        "WHERE f.person_id = ?1 AND a.status <> 'missing'",
        person_id);
    if (!photos) return fail(photos.error());
    auto centroid = domain::cluster_centroid(vectors);
    // The model tag is set together with the centroid or not at all, so a stored tag says which
    // model the stored vector came from.
    std::optional<std::string> model;
    // Declared out here because the bound Blob points into this string, which has to live until
    // the statement has run.
    std::string blob;
    if (centroid) {
        blob = domain::f32_blob(*centroid);
        model = std::string(domain::kFaceModelTag);
    }
    auto st = conn.prepare_cached(
        "UPDATE persons SET centroid = ?1, centroid_model = ?2, face_count = ?3, photo_count = ?4, "
        "updated_at = ?5 WHERE id = ?6");
    if (!st) return fail(st.error());
    Status b = centroid ? st->bind(1, Blob{blob.data(), blob.size()}) : st->bind(1, null);
    if (!b) return fail(b.error());
    if (auto r = st->bind(2, model); !r) return fail(r.error());
    if (auto r = st->bind(3, static_cast<int64_t>(vectors.size())); !r) return fail(r.error());
    if (auto r = st->bind(4, photos->value_or(0)); !r) return fail(r.error());
    if (auto r = st->bind(5, now_unix_secs()); !r) return fail(r.error());
    if (auto r = st->bind(6, person_id); !r) return fail(r.error());
    return st->run();
}

// Makes a person out of faces that have none yet. Selected faces that belong to somebody are
// skipped without an error, so the count returned can be smaller than the selection.
Result<PersonCreated> create_person(Connection& conn, const std::optional<std::string>& name,
                                    const std::vector<int64_t>& face_ids) {
    auto ids = check_face_selection(face_ids);
    if (!ids) return fail(ids.error());
    const auto stored = stored_name(name);
    return with_transaction(conn, [&]() -> Result<PersonCreated> {
        auto person = insert_person(conn, stored);
        if (!person) return fail(person.error());
        auto assigned = assign_unassigned_faces(conn, *person, *ids);
        if (!assigned) return fail(assigned.error());
        // The new row has been inserted by now; failing from inside the transaction is what keeps
        // an empty person from being left behind.
        if (assigned->empty()) return fail(AppError::invalid_argument("选中的脸已经归入其他人物"));
        if (auto s = refresh_person_stats(conn, *person); !s) return fail(s.error());
        // Journalled as a reassignment; "created" is what lets undo_reassign delete the person
        // again.
        SortedJson payload{
            {"created", true}, {"faceIds", id_array(*assigned)}, {"personId", *person}};
        auto journal = write_journal(conn, "reassign", payload);
        if (!journal) return fail(journal.error());
        return PersonCreated{*person, static_cast<int64_t>(assigned->size()), *journal};
    });
}

// The length limit is checked on the trimmed name, so spaces around it do not count.
Result<PersonRenamed> rename_person(Connection& conn, int64_t person_id, std::string_view name) {
    std::string trimmed(trim_unicode(name));
    if (trimmed.empty()) return fail(AppError::invalid_argument("人物名字不能为空"));
    if (scalar_count(trimmed) > kMaxPersonNameChars)
        return fail(AppError::invalid_argument("人物名字过长"));
    return with_transaction(conn, [&]() -> Result<PersonRenamed> {
        // The old name has to be read before the update, as the journal entry is the only place
        // that keeps it.
        auto st = conn.prepare_cached("SELECT name FROM persons WHERE id = ?1");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, person_id); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return fail(AppError::not_found("人物不存在"));
        std::optional<std::string> previous = st->opt_text(0);
        st->reset();
        auto r = conn.execute("UPDATE persons SET name = ?1, updated_at = ?2 WHERE id = ?3",
                              trimmed, now_unix_secs(), person_id);
        if (!r) return fail(r.error());
        // A person without a name is recorded as an explicit null, because undo_rename refuses an
        // entry in which the key is absent.
        SortedJson payload{{"newName", trimmed},
                           {"oldName", previous ? SortedJson(*previous) : SortedJson(nullptr)},
                           {"personId", person_id}};
        auto journal = write_journal(conn, "rename", payload);
        if (!journal) return fail(journal.error());
        return PersonRenamed{*journal, trimmed, previous};
    });
}

// Lets the faces go before the row is deleted, so that none points at a person who is gone. They
// end up unlocked, unlike those from remove_person_faces. No journal entry is written, so
// undo_person_edit cannot reverse this, and an id without a row succeeds with nothing changed.
Status delete_person(Connection& conn, int64_t person_id) {
    return with_transaction(conn, [&]() -> Status {
        auto r = conn.execute(
            "UPDATE faces SET person_id = NULL, person_locked = 0 WHERE person_id = ?1", person_id);
        if (!r) return fail(r.error());
        auto d = conn.execute("DELETE FROM persons WHERE id = ?1", person_id);
        if (!d) return fail(d.error());
        kill_point("persons.edit.commit");
        return {};
    });
}

Result<PersonsMerged> merge_persons(Connection& conn, int64_t target_id,
                                    const std::vector<int64_t>& source_ids) {
    // The set drops repeated ids, and the target is taken out because its own row would otherwise
    // be deleted below as a source.
    std::set<int64_t> sources(source_ids.begin(), source_ids.end());
    sources.erase(target_id);
    return with_transaction(conn, [&]() -> Result<PersonsMerged> {
        if (auto s = require_person(conn, target_id, "目标人物不存在"); !s)
            return fail(s.error());
        SortedJson list = SortedJson::array();
        for (int64_t src : sources) {
            auto st = conn.prepare_cached(
                "SELECT name, cover_face_id, created_at FROM persons WHERE id = ?1");
            if (!st) return fail(st.error());
            if (auto b = st->bind(1, src); !b) return fail(b.error());
            auto has = st->step();
            if (!has) return fail(has.error());
            // A source that no longer exists is passed over; the merge goes on with the others.
            if (!*has) continue;
            auto name = st->opt_text(0);
            auto cover = st->opt_int64(1);
            int64_t created = st->int64(2);
            st->reset();
            Ids faces;
            // Listed before the update, since afterwards the source's faces cannot be told from
            // those the target already had.
            auto fs = conn.prepare("SELECT id FROM faces WHERE person_id = ?1 ORDER BY id");
            if (!fs) return fail(fs.error());
            if (auto b = fs->bind(1, src); !b) return fail(b.error());
            if (auto d = each_row(*fs, [&](Statement& s) { faces.push_back(s.int64(0)); }); !d)
                return fail(d.error());
            if (auto r = conn.execute("UPDATE faces SET person_id = ?1 WHERE person_id = ?2",
                                      target_id, src);
                !r)
                return fail(r.error());
            if (auto r = conn.execute("DELETE FROM persons WHERE id = ?1", src); !r)
                return fail(r.error());
            // Holds what undo_merge needs to rebuild the deleted row. The centroid and the counts
            // are left out because they are recomputed from the faces.
            list.push_back(
                SortedJson{{"coverFaceId", cover ? SortedJson(*cover) : SortedJson(nullptr)},
                           {"createdAt", created},
                           {"faceIds", id_array(faces)},
                           {"id", src},
                           {"name", name ? SortedJson(*name) : SortedJson(nullptr)}});
        }
        // No source was found, so the target is left untouched and there is no journal entry to
        // undo.
        if (list.empty()) return PersonsMerged{std::nullopt, 0};
        if (auto s = refresh_person_stats(conn, target_id); !s) return fail(s.error());
        SortedJson payload{{"sources", list}, {"targetId", target_id}};
        auto journal = write_journal(conn, "merge", payload);
        if (!journal) return fail(journal.error());
        // The number given is of persons merged, not of faces moved.
        return PersonsMerged{*journal, static_cast<int64_t>(list.size())};
    });
}

// Moves the selected faces to a new person and locks them there. The original person stays even if
// all their faces are moved.
Result<PersonSplit> split_person(Connection& conn, int64_t person_id,
                                 const std::vector<int64_t>& face_ids,
                                 const std::optional<std::string>& name) {
    auto ids = check_face_selection(face_ids);
    if (!ids) return fail(ids.error());
    const auto stored = stored_name(name);
    return with_transaction(conn, [&]() -> Result<PersonSplit> {
        if (auto s = require_person(conn, person_id, "人物不存在"); !s)
            return fail(s.error());
        Ids moving, unlocked;
        for (int64_t f : *ids) {
            auto st =
                conn.prepare_cached("SELECT person_id, person_locked FROM faces WHERE id = ?1");
            if (!st) return fail(st.error());
            if (auto b = st->bind(1, f); !b) return fail(b.error());
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) continue;
            // An unassigned face reads as an empty optional, which also differs from the id, so it
            // is skipped like a face of another person.
            if (st->opt_int64(0) != person_id) continue;
            moving.push_back(f);
            // Noted before the lock is overwritten below, so that undo_split can loosen exactly
            // these faces again.
            if (st->int64(1) == 0) unlocked.push_back(f);
        }
        // Checked before the insert, so a selection gone stale creates no person.
        if (moving.empty()) return fail(AppError::invalid_argument("这些脸已经不属于这个人物"));
        auto fresh = insert_person(conn, stored);
        if (!fresh) return fail(fresh.error());
        for (int64_t f : moving)
            if (auto r = conn.execute(
                    "UPDATE faces SET person_id = ?1, person_locked = 1 WHERE id = ?2", *fresh, f);
                !r)
                return fail(r.error());
        // Both persons changed, one by gaining the faces and the other by losing them.
        if (auto s = refresh_person_stats(conn, *fresh); !s) return fail(s.error());
        if (auto s = refresh_person_stats(conn, person_id); !s) return fail(s.error());
        SortedJson payload{{"faceIds", id_array(moving)},
                           {"lockedBySplit", id_array(unlocked)},
                           {"newPersonId", *fresh},
                           {"personId", person_id}};
        auto journal = write_journal(conn, "split", payload);
        if (!journal) return fail(journal.error());
        return PersonSplit{*fresh, static_cast<int64_t>(moving.size()), *journal};
    });
}

// Adds faces to an existing person, taking only those that have none. Where create_person fails if
// no face could be taken, this succeeds with a count of 0 and no journal id.
Result<FacesMoved> assign_faces(Connection& conn, int64_t person_id,
                                const std::vector<int64_t>& face_ids) {
    auto ids = check_face_selection(face_ids);
    if (!ids) return fail(ids.error());
    return with_transaction(conn, [&]() -> Result<FacesMoved> {
        if (auto s = require_person(conn, person_id, "目标人物不存在"); !s)
            return fail(s.error());
        // Assigning sets the lock to 1, so the old values are read first, one for each id and in
        // the same order.
        std::vector<int64_t> locks_before;
        for (int64_t f : *ids) {
            auto v = conn.query_int64("SELECT person_locked FROM faces WHERE id = ?1", f);
            // A failed read or an id without a row still adds a 0, which keeps the two lists
            // aligned.
            locks_before.push_back(v ? v->value_or(0) : 0);
        }
        auto assigned = assign_unassigned_faces(conn, person_id, *ids);
        if (!assigned) return fail(assigned.error());
        if (assigned->empty()) return FacesMoved{std::nullopt, 0};
        SortedJson locks = SortedJson::array();
        for (int64_t f : *assigned) {
            // The assigned faces may be just some of the ids, so the position of each is looked
            // up. With ids 3, 5, 9, locks 0, 1, 0 and only 5 and 9 assigned, the journal gets 1,
            // 0.
            auto at = std::lower_bound(ids->begin(), ids->end(), f) - ids->begin();
            locks.push_back(locks_before[static_cast<std::size_t>(at)]);
        }
        if (auto s = refresh_person_stats(conn, person_id); !s) return fail(s.error());
        SortedJson payload{
            {"faceIds", id_array(*assigned)}, {"locks", locks}, {"personId", person_id}};
        auto journal = write_journal(conn, "reassign", payload);
        if (!journal) return fail(journal.error());
        return FacesMoved{*journal, static_cast<int64_t>(assigned->size())};
    });
}

// Leaves the faces with no person but locked. assign_faces can still take them, since it looks at
// the person alone and not at the lock.
Result<FacesMoved> remove_person_faces(Connection& conn, int64_t person_id,
                                       const std::vector<int64_t>& face_ids) {
    auto ids = check_face_selection(face_ids);
    if (!ids) return fail(ids.error());
    return with_transaction(conn, [&]() -> Result<FacesMoved> {
        if (auto s = require_person(conn, person_id, "人物不存在"); !s)
            return fail(s.error());
        Ids removed;
        for (int64_t f : *ids) {
            // The person is part of the condition, so a face that has moved to someone else since
            // it was selected is not touched.
            auto r = conn.execute(
                "UPDATE faces SET person_id = NULL, person_locked = 1 WHERE id = ?1 AND person_id "
                "= ?2",
                f, person_id);
            if (!r) return fail(r.error());
            if (*r > 0) removed.push_back(f);
        }
        if (removed.empty()) return FacesMoved{std::nullopt, 0};
        if (auto s = refresh_person_stats(conn, person_id); !s) return fail(s.error());
        // "removed" sends the undo the other way, back to this person instead of to no person.
        SortedJson payload{
            {"faceIds", id_array(removed)}, {"personId", person_id}, {"removed", true}};
        auto journal = write_journal(conn, "reassign", payload);
        if (!journal) return fail(journal.error());
        return FacesMoved{*journal, static_cast<int64_t>(removed.size())};
    });
}

// An entry can be undone once. The lookup, the handler's changes and the mark share one
// transaction, so the faces cannot be put back without the entry being marked.
Result<PersonUndoOutcome> undo_person_edit(Connection& conn, int64_t journal_id) {
    return with_transaction(conn, [&]() -> Result<PersonUndoOutcome> {
        auto st = conn.prepare_cached(
            "SELECT kind, payload_json, undone_at FROM person_journal WHERE id = ?1");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, journal_id); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return fail(AppError::not_found("找不到这次人脸调整的记录"));
        std::string kind = st->text(0);
        std::string payload_text = st->text(1);
        bool undone = !st->is_null(2);
        st->reset();
        if (undone) return fail(AppError::invalid_argument("这次人脸调整已经撤销过了"));
        auto payload = parse_json_keep_duplicates(payload_text);
        if (!payload) return fail(corrupt());
        if (!payload->is_object()) return fail(corrupt());
        // A starting value that each branch below either replaces or returns past.
        Result<PersonUndoOutcome> out = fail(corrupt());
        if (kind == "merge")
            out = undo_merge(conn, *payload);
        else if (kind == "split")
            out = undo_split(conn, *payload);
        else if (kind == "rename")
            out = undo_rename(conn, *payload);
        else if (kind == "reassign")
            out = undo_reassign(conn, *payload);
        else
            return fail(AppError::invalid_argument("这次操作还不能撤销"));
        // A handler that failed returns before the mark is written, so the entry stays open for
        // another try.
        if (!out) return out;
        // This is reached also when the handler restored nothing because the person is gone, so
        // that entry is used up and a second undo is refused.
        auto r = conn.execute("UPDATE person_journal SET undone_at = ?1 WHERE id = ?2",
                              now_unix_secs(), journal_id);
        if (!r) return fail(r.error());
        kill_point("persons.edit.commit");
        return out;
    });
}

}  // namespace tavrin::index
