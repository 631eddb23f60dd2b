// Person edits over the bridge of a served application: the journal payloads
// as stored, the undo of each kind, the refusals, and a process killed in the
// middle of an edit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "blackbox/served.hpp"
#include "index/db.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using testkit::AppProcess;

namespace {

// The tests open this file directly, beside the bridge, so they compare the rows as stored and not
// a reply's account of them.
std::filesystem::path library(const testkit::TempDir& home) {
    return AppProcess::data_dir(home.path()) / "library.sqlite";
}

// Lets the application create its own schema by running it once, then adds one asset and faces 1
// to 6. The insert names neither person_id nor person_locked, so the faces start with whatever the
// schema gives them by default.
void create_library(const testkit::TempDir& home) {
    AppProcess first(home.path(), {"--serve"});
    ASSERT_TRUE(first.wait_for_output("Tavrin serving at ")) << first.output();
    first.signal_and_wait(SIGTERM);
    auto db = index::Connection::open(library(home));
    ASSERT_TRUE(db);
    std::string faces;
    for (int id = 1; id <= 6; ++id)
        faces += (id > 1 ? "," : "") + std::string("(") + std::to_string(id) +
                 ", 1, '{\"x\":0.1,\"y\":0.1,\"width\":0.2,\"height\":0.2}', x'0000803f', 0.9, "
                 "'m', 1, 1)";
    // The asset goes in first because each face row refers to it through asset_id 1.
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at) "
        "VALUES (1, '/a/1.jpg', '1.jpg', 1, 1, 0, 0);"
        "INSERT INTO faces (id, asset_id, bbox_json, embedding, quality, model, model_version, "
        "created_at) VALUES " +
        faces + ";"));
}

// Joins the first column of the rows with spaces, a NULL shown as "-"; no rows give an empty
// string. Each call opens its own connection, so it sees only what the application has committed.
std::string column(const testkit::TempDir& home, const std::string& sql) {
    auto db = index::Connection::open(library(home));
    auto st = db->prepare(sql);
    EXPECT_TRUE(st);
    std::string out;
    while (*st->step()) out += (out.empty() ? "" : " ") + (st->is_null(0) ? "-" : st->text(0));
    return out;
}

Json result(const Json& reply) {
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["result"];
}

}  // namespace

// Six edits on a fresh library take journal ids 1 to 6, and the undos run from 6 down to 1, so
// each one meets the state its own edit left behind.
TEST(BlackboxPersons, EditsJournalAndUndo) {
    testkit::TempDir home;
    create_library(home);
    testkit::Served s(home.path());
    ASSERT_TRUE(s.client);
    auto& c = *s.client;

    // Face 1 is sent twice and the ids are unsorted: the answer counts three faces, and the
    // journal holds them as [1,2,3].
    Json created =
        result(c.invoke("person_create", {{"faceIds", {3, 1, 2, 1}}, {"name", nullptr}}));
    EXPECT_EQ(created.dump(), R"({"personId":1,"assigned":3,"journalId":1})");
    result(c.invoke("person_rename", {{"personId", 1}, {"name", "Ann"}}));
    result(c.invoke("faces_assign", {{"personId", 1}, {"faceIds", {4}}}));
    // Face 2 came to person 1 with the creation and face 4 with the assignment, so the split takes
    // faces of both origins and leaves 1 and 3.
    Json split =
        result(c.invoke("person_split", {{"personId", 1}, {"faceIds", {2, 4}}, {"name", "Bo"}}));
    EXPECT_EQ(split.dump(), R"({"personId":2,"moved":2,"journalId":4})");
    result(c.invoke("person_faces_remove", {{"personId", 1}, {"faceIds", {3}}}));
    Json merged = result(c.invoke("person_merge", {{"targetId", 1}, {"sourceIds", {2}}}));
    EXPECT_EQ(merged.dump(), R"({"journalId":6,"merged":1})");

    // The payloads are compared as text, so key order counts. Three edits share the kind
    // "reassign" and differ by their "created", "locks" or "removed" key. The one value not known
    // beforehand is the merged person's createdAt; it must equal the time of journal row 4, the
    // split that made that person.
    EXPECT_EQ(column(home, "SELECT kind || ' ' || payload_json FROM person_journal ORDER BY id"),
              R"(reassign {"created":true,"faceIds":[1,2,3],"personId":1} )"
              R"(rename {"newName":"Ann","oldName":null,"personId":1} )"
              R"(reassign {"faceIds":[4],"locks":[0],"personId":1} )"
              R"(split {"faceIds":[2,4],"lockedBySplit":[],"newPersonId":2,"personId":1} )"
              R"(reassign {"faceIds":[3],"personId":1,"removed":true} )"
              R"(merge {"sources":[{"coverFaceId":null,"createdAt":)" +
                  column(home, "SELECT created_at FROM person_journal WHERE id = 4") +
                  R"(,"faceIds":[2,4],"id":2,"name":"Bo"}],"targetId":1})");

    auto undo = [&](int id) { return c.invoke("person_undo", {{"journalId", id}}); };
    // The merge had absorbed person 2, so its undo must bring the person back under the same id
    // and name as well as return the faces.
    EXPECT_EQ(result(undo(6)).dump(),
              R"({"restoredIds":[2,4],"personDeleted":false,"personIds":[2]})");
    EXPECT_EQ(column(home, "SELECT name FROM persons ORDER BY id"), "Ann Bo");
    EXPECT_EQ(result(undo(5)).dump(),
              R"({"restoredIds":[3],"personDeleted":false,"personIds":[]})");
    // The reply reports no deletion here, yet the count after the last undo is zero, so person 2
    // must be gone by then too.
    EXPECT_EQ(result(undo(4)).dump(),
              R"({"restoredIds":[2,4],"personDeleted":false,"personIds":[]})");
    EXPECT_EQ(result(undo(3)).dump(),
              R"({"restoredIds":[4],"personDeleted":false,"personIds":[]})");
    // A rename moves no faces, hence the empty restoredIds.
    EXPECT_EQ(result(undo(2)).dump(), R"({"restoredIds":[],"personDeleted":false,"personIds":[]})");
    EXPECT_EQ(result(undo(1)).dump(),
              R"({"restoredIds":[1,2,3],"personDeleted":true,"personIds":[]})");
    EXPECT_EQ(column(home, "SELECT COUNT(*) FROM persons"), "0");
    // A face must get back its lock as well as its missing owner; one left with person_locked = 1
    // would be counted here.
    EXPECT_EQ(
        column(home, "SELECT COUNT(*) FROM faces WHERE person_id IS NOT NULL OR person_locked = 1"),
        "0");

    // The 5001 ids are all face 1, so the limit applies to the list as sent, before repeats are
    // dropped as they were in the first creation.
    const std::pair<Json, std::string> refusals[] = {
        {undo(1), "参数无效：这次人脸调整已经撤销过了"},
        {c.invoke("person_create", {{"faceIds", Json::array()}}), "参数无效：请先选择人脸"},
        {c.invoke("person_create", {{"faceIds", std::vector<int64_t>(5001, 1)}}),
         "参数无效：一次最多处理 5000 张人脸"},
    };
    for (const auto& [reply, message] : refusals)
        EXPECT_EQ(reply["error"]["message"], message) << reply.dump();
    // Persons 1 and 2 are gone, and the rename below addresses the new person as 3, so it counts
    // on their ids not being given out again.
    result(c.invoke("person_create", {{"faceIds", {5}}}));
    Json long_name = c.invoke("person_rename", {{"personId", 3}, {"name", std::string(81, 'x')}});
    EXPECT_EQ(long_name["error"]["message"], "参数无效：人物名字过长");
}

TEST(BlackboxPersons, KilledEditLeavesTheJournalAsItWas) {
    testkit::TempDir home;
    create_library(home);
    {
        testkit::Served s(home.path());
        ASSERT_TRUE(s.client);
        result(s.client->invoke("person_create", {{"faceIds", {1, 2}}, {"name", "Ann"}}));
    }
    // Persons, faces with owner and lock, and journal, parted by "|". COALESCE is needed because
    // joining a NULL with || makes the whole text NULL, which would lose the id too.
    const std::string before =
        column(home, "SELECT id || ':' || COALESCE(name, '-') FROM persons") + "|" +
        column(home,
               "SELECT id || ':' || COALESCE(person_id, '-') || ':' || person_locked FROM faces") +
        "|" + column(home, "SELECT id || ':' || payload_json FROM person_journal");
    {
        testkit::Served s(home.path(), {"TAVRIN_TEST_KILL_AT=persons.edit.commit:1"});
        ASSERT_TRUE(s.client);
        Json reply = s.client->invoke("person_split", {{"personId", 1}, {"faceIds", {2}}});
        EXPECT_NE(reply["ok"], true);  // the process died under the call
        // The database may be read only once the process is dead, and the status proves that it
        // died by SIGKILL and did not merely answer with an error.
        int status = s.app.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    const std::string after =
        column(home, "SELECT id || ':' || COALESCE(name, '-') FROM persons") + "|" +
        column(home,
               "SELECT id || ':' || COALESCE(person_id, '-') || ':' || person_locked FROM faces") +
        "|" + column(home, "SELECT id || ':' || payload_json FROM person_journal");
    // A finished split would have added a person, moved face 2 and written a second journal row;
    // equality means that none of the three was kept.
    EXPECT_EQ(after, before);
    // A start without the kill setting must still find journal entry 1 usable: undoing the
    // creation deletes the person.
    testkit::Served s(home.path());
    ASSERT_TRUE(s.client);
    EXPECT_EQ(result(s.client->invoke("person_undo", {{"journalId", 1}}))["personDeleted"], true);
}
