/*
 * Checks how faces are grouped into persons, against the fixture's database and from three sides:
 * the write-back of cluster labels, whole clustering runs, and the JSON commands that edit, undo
 * and page persons. The tests seed rows through the fixture's helpers, act through a command or a
 * direct call, then compare the reply and read the tables back with SQL. Embeddings are synthetic,
 * so the group a face belongs to is known beforehand. Many replies and journal payloads are
 * compared as whole strings, so a changed key order or wording fails a test. The undo test depends
 * on order: its edits build on one another and are taken back last to first.
 */
#include "commands/persons.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "commands/dispatch.hpp"
#include "domain/face_vectors.hpp"
#include "faces/clustering.hpp"
#include "index/person_writeback.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/held_clustering.hpp"
#include "support/recording_app.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::RecordingApp;

namespace {

// A unit vector near axis `group` (two groups stand for two people).
std::vector<float> face_vector(int group, std::mt19937& rng) {
    // Over 128 values this noise adds up to a length of about 0.02 * sqrt(128) = 0.23 against the
    // 1.0 added on the axis. Two vectors of one group therefore have a cosine of about 0.95, and
    // two of different groups one near 0.
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> v(128);
    for (auto& x : v) x = noise(rng);
    // The group is used as an index, so it must lie in 0..127. The axis is raised before
    // normalizing; done afterwards, the vector would no longer have length one.
    v[static_cast<std::size_t>(group)] += 1.0f;
    domain::l2_normalize(v);
    return v;
}

// Fixture with helpers that seed rows and read single values back. GoogleTest builds a new object
// for each test, so the random generator and the photo counter start over every time.
class Persons : public testkit::CommandTest {
  protected:
    // Folds a reply into one string: the rejection text if there is one, else the error's display
    // text. A command that succeeds by mistake gives "no error", which then shows up in the failed
    // comparison.
    std::string error_of(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        if (r.rejection()) return *r.rejection();
        if (!r.error()) return "no error";
        return r.error()->display();
    }
    // Takes several statements in one string. A failed ASSERT_TRUE here returns from this helper
    // only; the calling test is marked as failed but runs on.
    void exec(const std::string& sql) {
        auto db = app_.db();
        auto r = db->execute_batch(sql);
        ASSERT_TRUE(r) << sql << " " << r.error().debug();
    }
    // Reads the first column of the first row. A failed step, an empty result and an SQL NULL all
    // give "<null>", so a caller cannot tell a missing row from an empty column.
    std::string text_of(const std::string& sql) {
        auto db = app_.db();
        auto st = db->prepare(sql);
        EXPECT_TRUE(st);
        auto has = st->step();
        if (!has || !*has || st->is_null(0)) return "<null>";
        return st->text(0);
    }
    // The counter keeps paths distinct and makes them predictable: the first photo of a test is
    // p1.jpg, a name the face page test expects in a reply.
    int64_t photo(std::string status = "ok") {
        auto db = app_.db();
        testkit::AssetRow row;
        row.path = "/lib/p" + std::to_string(++photos_) + ".jpg";
        row.status = std::move(status);
        return testkit::insert_asset(*db, row);
    }
    // Sets neither the face count nor the photo count. The page test still expects correct counts
    // for persons made this way, without a rebuild in between.
    int64_t person(std::optional<std::string> name = std::nullopt) {
        auto db = app_.db();
        auto r = db->execute("INSERT INTO persons (name, created_at, updated_at) VALUES (?1, 1, 1)",
                             name);
        EXPECT_TRUE(r);
        return db->last_insert_rowid();
    }
    // Inserts a face directly, so owner and lock can be put in states that no command has to
    // produce first. Each call draws fresh noise, so faces of one group are close but not
    // identical.
    int64_t face(int64_t asset, std::optional<int64_t> owner = std::nullopt, int group = 0,
                 int locked = 0, double quality = 0.9,
                 std::string box = R"({"x":0.25,"y":0.25,"width":0.5,"height":0.5})") {
        auto v = face_vector(group, rng_);
        // The Blob below is made from a pointer and a size, so this string has to live until the
        // insert has run.
        std::string blob = domain::f32_blob(v);
        auto db = app_.db();
        auto r = db->execute(
            "INSERT INTO faces (asset_id, bbox_json, embedding, quality, person_id, model, "
            "model_version, created_at, person_locked) VALUES (?1, ?2, ?3, ?4, ?5, 'm', 1, 1, ?6)",
            asset, box, index::Blob{blob.data(), blob.size()}, quality, owner, locked);
        EXPECT_TRUE(r) << r.error().debug();
        return db->last_insert_rowid();
    }
    // Gives nullopt for a face that belongs to nobody, which lets tests compare against an id or
    // std::nullopt directly.
    std::optional<int64_t> owner_of(int64_t face_id) {
        return int_of("SELECT person_id FROM faces WHERE id = " + std::to_string(face_id));
    }
    // Runs the full clustering and write-back with a cancel flag that stays down. The cancel test
    // calls the function itself because it needs its own flag.
    Result<faces::ClusterOutcome> cluster() {
        std::atomic<bool> cancel{false};
        return faces::cluster_and_rebuild_persons(*app_.state(), cancel);
    }

    // The fixed seed gives the same embeddings on every run, so a failing grouping can be
    // reproduced.
    std::mt19937 rng_{42};
    int photos_ = 0;
};

// ---- write-back ----

TEST_F(Persons, WriteBackCarriesPersonsOverByVotes) {
    // Together the cases fix how a cluster inherits an old person: its faces vote with their
    // former owner, the most votes win, a tie goes to the smaller id, and a single vote does not
    // suffice. When two clusters claim one person, the larger vote wins, and on equal votes the
    // earlier cluster does.
    struct Case {
        const char* name;
        // old owner of each face (0: none), by cluster label
        std::vector<std::pair<int32_t, int>>
            faces;  // (label, old owner index into persons; -1 none)
        int persons;
        // for each label: index of the person it must keep, or -1 for a new one
        std::vector<int> keeps;
    };
    // Traced for the fourth case: faces 0 to 2 carry label 0 and faces 3 to 6 label 1, all
    // formerly owned by P0. That is three votes against four, so cluster 1 keeps P0 and cluster 0
    // gets a new person, hence keeps = {-1, 0}.
    const Case cases[] = {
        {"three for P0, two for P1", {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 1}}, 2, {0}},
        {"two and two: the smaller id", {{0, 1}, {0, 1}, {0, 0}, {0, 0}}, 2, {0}},
        {"one vote is not enough", {{0, 0}, {0, -1}, {0, -1}}, 1, {-1}},
        {"a later cluster with more votes takes the person",
         {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}},
         1,
         {-1, 0}},
        {"an equal later claim gets a new person",
         {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}},
         1,
         {0, -1}},
    };
    for (const Case& c : cases) {
        // Faces refer to persons through person_id, so they are deleted first. Starting each case
        // from empty tables keeps votes of the previous case out of this one.
        exec("DELETE FROM faces; DELETE FROM persons;");
        std::vector<int64_t> ids;
        for (int i = 0; i < c.persons; ++i) ids.push_back(person("P" + std::to_string(i)));
        int64_t asset = photo();
        std::vector<int64_t> face_ids;
        // Labels are matched to the loaded rows by position alone. The test thus relies on the
        // loader returning faces in the order they are inserted here.
        std::vector<int32_t> labels;
        for (auto [label, owner] : c.faces) {
            face_ids.push_back(face(asset, owner >= 0 ? std::optional(ids[owner]) : std::nullopt));
            labels.push_back(label);
        }
        auto db = app_.db();
        auto rows = index::load_cluster_embeddings(*db);
        ASSERT_TRUE(rows);
        auto written = index::rebuild_persons(*db, *rows, labels);
        ASSERT_TRUE(written) << c.name;
        // The returned number covers kept and new persons alike: one for each cluster.
        EXPECT_EQ(*written, c.keeps.size()) << c.name;
        for (std::size_t i = 0; i < face_ids.size(); ++i) {
            auto st = db->prepare("SELECT person_id FROM faces WHERE id = ?1");
            ASSERT_TRUE(st->bind(1, face_ids[i]));
            ASSERT_TRUE(*st->step());
            int64_t got = st->int64(0);
            int keep = c.keeps[static_cast<std::size_t>(labels[i])];
            // A new person is recognised by an id that none of the seeded persons had. The check
            // would also fail if the rebuild gave the id of a dropped person to a new one.
            if (keep >= 0)
                EXPECT_EQ(got, ids[keep]) << c.name << " face " << i;
            else
                EXPECT_TRUE(std::find(ids.begin(), ids.end(), got) == ids.end())
                    << c.name << " face " << i;
        }
    }
    // The carried-over person keeps its name.
    EXPECT_EQ(text_of("SELECT name FROM persons WHERE id IN (SELECT person_id FROM faces) ORDER BY "
                      "id LIMIT 1"),
              "P0");
}

// Sets up three faces: one pinned, one on a missing photo, and one loose face that gets the noise
// label -1. Only the last takes part in the rebuild, so only its owner can end up empty.
TEST_F(Persons, WriteBackLeavesPinnedFacesAndDropsEmptyPersons) {
    int64_t a = photo(), gone = photo("missing");
    int64_t pinned_owner = person("Pinned");
    int64_t loose_owner = person("Loose");
    // Gives the person a cover as well, to show that a cover id does not keep a person alive once
    // its last face is gone.
    exec("UPDATE persons SET cover_face_id = 999 WHERE name = 'Loose'");
    int64_t pin = face(a, pinned_owner, 0, 1);
    int64_t on_missing = face(gone, pinned_owner);
    int64_t noise = face(a, loose_owner);
    {
        // The handle goes out of scope with this block, before the helpers below take their own.
        auto db = app_.db();
        auto rows = index::load_cluster_embeddings(*db);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);  // pinned and missing faces stay out
        std::vector<int32_t> labels = {-1};
        ASSERT_TRUE(index::rebuild_persons(*db, *rows, labels));
        // No labels for one loaded row: the counts must match, and a mismatch is refused with an
        // error instead of treating the unlabelled face as noise.
        auto mismatch = index::rebuild_persons(*db, *rows, std::vector<int32_t>{});
        ASSERT_FALSE(mismatch);
        EXPECT_EQ(mismatch.error().display(), "内部错误：人脸聚类标签数量不一致");
    }
    EXPECT_EQ(owner_of(pin), pinned_owner);
    EXPECT_EQ(owner_of(on_missing), pinned_owner);
    EXPECT_EQ(owner_of(noise), std::nullopt);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM persons"), 1);
    // Two faces still point at this person, but the one on the missing photo is not counted.
    EXPECT_EQ(int_of("SELECT face_count FROM persons"), 1);
    EXPECT_EQ(int_of("SELECT photo_count FROM persons"), 1);
}

// ---- clustering runs ----

TEST_F(Persons, ClusteringRunsKeepNamesPinsAndRegroupDeletedPersons) {
    // Every face sits on its own photo. Five faces near one axis and four near another should give
    // exactly two persons.
    std::vector<int64_t> red, blue;
    for (int i = 0; i < 5; ++i) red.push_back(face(photo(), std::nullopt, 0));
    for (int i = 0; i < 4; ++i) blue.push_back(face(photo(), std::nullopt, 1));
    auto first = cluster();
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(first->kind, faces::ClusterOutcome::Kind::Done);
    EXPECT_EQ(first->persons, 2u);
    int64_t red_person = *owner_of(red[0]);
    for (int64_t f : red) EXPECT_EQ(owner_of(f), red_person);
    EXPECT_NE(owner_of(blue[0]), red_person);

    ok("person_rename", R"({"personId":)" + std::to_string(red_person) + R"(,"name":"Ann"})");
    ok("person_faces_remove", R"({"personId":)" + std::to_string(red_person) + R"(,"faceIds":[)" +
                                  std::to_string(red[4]) + "]}");
    // The four red faces still taking part all vote for their former person, so the second run
    // must keep its id and with it the name given in between.
    auto second = cluster();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->persons, 2u);
    EXPECT_EQ(owner_of(red[0]), red_person);
    EXPECT_EQ(text_of("SELECT name FROM persons WHERE id = " + std::to_string(red_person)), "Ann");
    EXPECT_EQ(owner_of(red[4]), std::nullopt);  // taken out by hand: stays out

    // Deleting a person frees its faces without keeping them out of later runs, unlike removing a
    // face by hand. The third run therefore groups the blue faces again, and the person count
    // returns to two.
    int64_t blue_person = *owner_of(blue[0]);
    ok("person_delete", R"({"personId":)" + std::to_string(blue_person) + "}");
    EXPECT_EQ(owner_of(blue[0]), std::nullopt);
    auto third = cluster();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->persons, 2u);
    // Without this check the loop below would also pass if every blue face had no owner, since two
    // empty optionals compare equal.
    ASSERT_TRUE(owner_of(blue[0]).has_value());
    for (int64_t f : blue) EXPECT_EQ(owner_of(f), owner_of(blue[0]));

    // Nothing left to cluster: every unpinned face loses its person.
    exec("UPDATE faces SET person_locked = 1 WHERE id <> " + std::to_string(red[0]));
    // Only red[0] is still unlocked, so after this the table holds nothing but pinned faces. Such
    // a run succeeds with its own outcome kind and is not an error.
    exec("DELETE FROM faces WHERE person_locked = 0");
    auto none = cluster();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind, faces::ClusterOutcome::Kind::NoFaces);
}

// One bad embedding must fail the whole run before anything is written: all three faces, the bad
// one included, keep their owner.
TEST_F(Persons, ClusteringFailureLeavesPersonsAsTheyWere) {
    int64_t p = person("Kept");
    int64_t a = photo();
    for (int i = 0; i < 3; ++i) face(a, p, 0);
    // 512 bytes are 128 floats of four bytes, the same length as a regular embedding, so the run
    // stumbles over the NaN in the first value and not over the size.
    std::string blob(512, '\0');
    float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(blob.data(), &nan, 4);
    {
        auto db = app_.db();
        ASSERT_TRUE(
            db->execute("UPDATE faces SET embedding = ?1 WHERE id = (SELECT MIN(id) FROM faces)",
                        index::Blob{blob.data(), blob.size()}));
    }
    auto r = cluster();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "内部错误：人脸特征包含非有限值");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM faces WHERE person_id = " + std::to_string(p)), 3);
}

TEST_F(Persons, CancelWhileClusteringAnswersWithoutItsAnswer) {
    for (int i = 0; i < 4; ++i) face(photo(), std::nullopt, 0);
    for (int i = 0; i < 4; ++i) face(photo(), std::nullopt, 1);
    // The clustering is held from its start until the answer has come, with the
    // cancel raised as it starts: an answer that waited for the clustering
    // instead of taking the cancel would not come while it is held.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The callback holds its own share of the flag, so the flag stays valid for as long as the
    // callback exists.
    testkit::HeldClustering held([cancel] { cancel->store(true); });
    auto r = faces::cluster_and_rebuild_persons(*app_.state(), *cancel);
    // The clustering must have been entered; otherwise a cancel noticed before it began would pass
    // this test too.
    EXPECT_TRUE(held.reached());
    EXPECT_FALSE(held.ran_out());
    held.release();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, faces::ClusterOutcome::Kind::Cancelled);
    // Two groups of four faces would make two persons if the result were written, so empty tables
    // show that a cancelled run stores nothing.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM persons"), 0);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM faces WHERE person_id IS NOT NULL"), 0);
}

// ---- edits, journal and undo ----

TEST_F(Persons, EditsWriteTheirJournalPayloads) {
    int64_t a = photo(), b = photo();
    // f4 starts out pinned while the others do not, so the journal has to record locks face by
    // face and the undo has to restore different values. f5 stays out of the chain and serves the
    // last check.
    int64_t f1 = face(a), f2 = face(a), f3 = face(b), f4 = face(b, std::nullopt, 0, 1),
            f5 = face(b);
    // Returns the stored payload as raw text. The payloads expected below have their keys in
    // alphabetical order, while command replies follow an order of their own.
    auto journal = [&](const Json& result) {
        return text_of("SELECT payload_json FROM person_journal WHERE id = " +
                       std::to_string(result["journalId"].get<int64_t>()));
    };
    // Keeps the given order and any duplicates, which the edits below use on purpose to show that
    // the journal sorts ids and drops repeats.
    auto fs = [&](std::initializer_list<int64_t> ids) {
        std::string out = "[";
        for (int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
        return out + "]";
    };

    // The blank name is stored as NULL. The ids f2, f1, f2 count as two assigned faces and are
    // journalled as f1, f2.
    Json created = ok("person_create", R"({"name":"  ","faceIds":)" + fs({f2, f1, f2}) + "}");
    int64_t p = created["personId"].get<int64_t>();
    EXPECT_EQ(created["assigned"], 2);
    EXPECT_EQ(text_of("SELECT name FROM persons WHERE id = " + std::to_string(p)), "<null>");
    EXPECT_EQ(journal(created), R"({"created":true,"faceIds":[)" + std::to_string(f1) + "," +
                                    std::to_string(f2) + R"(],"personId":)" + std::to_string(p) +
                                    "}");

    // The name is trimmed before it is stored, and both the reply and the journal carry the
    // trimmed form.
    Json renamed =
        ok("person_rename", R"({"personId":)" + std::to_string(p) + R"(,"name":" 小明 "})");
    EXPECT_EQ(renamed.dump(), R"({"journalId":)" +
                                  std::to_string(renamed["journalId"].get<int64_t>()) +
                                  R"(,"name":"小明","previousName":null})");
    EXPECT_EQ(journal(renamed),
              R"({"newName":"小明","oldName":null,"personId":)" + std::to_string(p) + "}");

    // The locks run parallel to the sorted ids, not to the order of the request: f4, f3 becomes
    // f3, f4 with locks 0, 1, the state before the edit.
    Json assigned = ok("faces_assign", R"({"personId":)" + std::to_string(p) + R"(,"faceIds":)" +
                                           fs({f4, f3}) + "}");
    EXPECT_EQ(journal(assigned), R"({"faceIds":[)" + std::to_string(f3) + "," + std::to_string(f4) +
                                     R"(],"locks":[0,1],"personId":)" + std::to_string(p) + "}");

    // The person now holds f1 to f4; the split moves f1 and f4 to a new person and leaves f2 and
    // f3 behind.
    Json split = ok("person_split",
                    R"({"personId":)" + std::to_string(p) + R"(,"faceIds":)" + fs({f4, f1}) + "}");
    int64_t q = split["personId"].get<int64_t>();
    EXPECT_EQ(journal(split), R"({"faceIds":[)" + std::to_string(f1) + "," + std::to_string(f4) +
                                  R"(],"lockedBySplit":[],"newPersonId":)" + std::to_string(q) +
                                  R"(,"personId":)" + std::to_string(p) + "}");

    Json removed = ok("person_faces_remove",
                      R"({"personId":)" + std::to_string(p) + R"(,"faceIds":)" + fs({f3}) + "}");
    EXPECT_EQ(journal(removed), R"({"faceIds":[)" + std::to_string(f3) + R"(],"personId":)" +
                                    std::to_string(p) + R"(,"removed":true})");

    // A merge removes the source person, so its cover and creation time must travel in the journal
    // for the undo to rebuild it. Setting both makes that visible in the payload.
    exec("UPDATE persons SET cover_face_id = " + std::to_string(f4) +
         ", created_at = 77 WHERE id = " + std::to_string(q));
    // The list also names the target itself and an id that does not exist. Both are skipped
    // without an error, so one person is merged.
    Json merged = ok("person_merge", R"({"targetId":)" + std::to_string(p) + R"(,"sourceIds":[)" +
                                         std::to_string(q) + "," + std::to_string(p) + ",99999]}");
    EXPECT_EQ(merged["merged"], 1);
    EXPECT_EQ(journal(merged), R"({"sources":[{"coverFaceId":)" + std::to_string(f4) +
                                   R"(,"createdAt":77,"faceIds":[)" + std::to_string(f1) + "," +
                                   std::to_string(f4) + R"(],"id":)" + std::to_string(q) +
                                   R"(,"name":null}],"targetId":)" + std::to_string(p) + "}");
    // Traced through the edits: f1 to f4 after the assignment, f2 and f3 after the split, f2 after
    // the removal, then f1 and f4 back through the merge makes three.
    EXPECT_EQ(int_of("SELECT face_count FROM persons WHERE id = " + std::to_string(p)), 3);
    (void)f5;

    // Undo in reverse order brings each step back.
    auto undo = [&](const Json& edit) {
        return ok("person_undo",
                  R"({"journalId":)" + std::to_string(edit["journalId"].get<int64_t>()) + "}");
    };
    // The merged person comes back under its old id. The earlier journal entries refer to that id,
    // so the split could not be undone if a new one were given out.
    Json um = undo(merged);
    EXPECT_EQ(um["personIds"], Json::parse("[" + std::to_string(q) + "]"));
    EXPECT_EQ(owner_of(f4), q);
    EXPECT_EQ(int_of("SELECT cover_face_id FROM persons WHERE id = " + std::to_string(q)), f4);
    Json ur = undo(removed);
    EXPECT_EQ(ur["restoredIds"], Json::parse("[" + std::to_string(f3) + "]"));
    EXPECT_EQ(owner_of(f3), p);
    Json us = undo(split);
    EXPECT_EQ(owner_of(f1), p);
    // f4 was pinned before the split and is not listed under lockedBySplit, so undoing the split
    // must leave it locked.
    EXPECT_EQ(int_of("SELECT person_locked FROM faces WHERE id = " + std::to_string(f4)), 1);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM persons WHERE id = " + std::to_string(q)), 0);
    // The recorded locks return face by face: f3 becomes unlocked and f4 stays pinned, although
    // both were assigned in one step.
    undo(assigned);
    EXPECT_EQ(owner_of(f3), std::nullopt);
    EXPECT_EQ(int_of("SELECT person_locked FROM faces WHERE id = " + std::to_string(f4)), 1);
    EXPECT_EQ(int_of("SELECT person_locked FROM faces WHERE id = " + std::to_string(f3)), 0);
    undo(renamed);
    EXPECT_EQ(text_of("SELECT name FROM persons WHERE id = " + std::to_string(p)), "<null>");
    // The journal says this edit created the person, so its undo deletes the row and frees the
    // remaining faces. The database is then back where the test began.
    Json uc = undo(created);
    EXPECT_EQ(uc["personDeleted"], true);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM persons"), 0);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM faces WHERE person_id IS NOT NULL"), 0);

    EXPECT_EQ(
        error_of("person_undo",
                 R"({"journalId":)" + std::to_string(created["journalId"].get<int64_t>()) + "}"),
        "参数无效：这次人脸调整已经撤销过了");
    // A person that is gone: the entry is marked undone all the same.
    Json again = ok("person_create", R"({"faceIds":)" + fs({f5}) + "}");
    Json named =
        ok("person_rename", R"({"personId":)" + std::to_string(again["personId"].get<int64_t>()) +
                                R"(,"name":"X"})");
    ok("person_delete", R"({"personId":)" + std::to_string(again["personId"].get<int64_t>()) + "}");
    EXPECT_EQ(undo(named)["personDeleted"], true);
}

TEST_F(Persons, EditRefusals) {
    int64_t a = photo();
    int64_t p = person("P");
    int64_t taken = face(a, p);
    // The list repeats one id 5001 times, so the limit applies to the entries as sent, before
    // duplicates are dropped. The second list, with 5000 entries, sits exactly on the limit and is
    // accepted further down.
    std::string many = "[";
    for (int i = 0; i < 5001; ++i) many += (i ? ",1" : "1");
    many += "]";
    std::string five_thousand = "[";
    for (int i = 0; i < 5000; ++i) five_thousand += (i ? ",1" : "1");
    five_thousand += "]";
    const std::string pid = std::to_string(p);
    struct Case {
        std::string command, args, message;
    };
    // 424242 is an id that no row has. The cases run on shared data, which works because each must
    // be refused without changing anything; the counts after the loop confirm it.
    const Case cases[] = {
        {"person_create", R"({"faceIds":[]})", "参数无效：请先选择人脸"},
        {"person_create", "{\"faceIds\":" + many + "}", "参数无效：一次最多处理 5000 张人脸"},
        {"person_create", "{\"faceIds\":[" + std::to_string(taken) + "]}",
         "参数无效：选中的脸已经归入其他人物"},
        {"person_rename", "{\"personId\":" + pid + ",\"name\":\" \"}",
         "参数无效：人物名字不能为空"},
        {"person_rename", "{\"personId\":" + pid + ",\"name\":\"" + std::string(81, 'a') + "\"}",
         "参数无效：人物名字过长"},
        {"person_rename", R"({"personId":424242,"name":"x"})", "找不到：人物不存在"},
        {"person_merge", "{\"targetId\":424242,\"sourceIds\":[" + pid + "]}",
         "找不到：目标人物不存在"},
        {"faces_assign", R"({"personId":424242,"faceIds":[1]})", "找不到：目标人物不存在"},
        {"person_split", "{\"personId\":" + pid + ",\"faceIds\":[424242]}",
         "参数无效：这些脸已经不属于这个人物"},
        {"person_faces_page", R"({"personId":424242})", "找不到：人物不存在"},
        {"person_undo", R"({"journalId":424242})", "找不到：找不到这次人脸调整的记录"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.command, c.args), c.message) << c.command << " " << c.args;
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM persons"), 1);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM person_journal"), 0);
    // 80 characters pass where 81 were refused. This is also the first edit to be journalled, so
    // it takes journal id 1.
    ok("person_rename", "{\"personId\":" + pid + ",\"name\":\"" + std::string(80, 'a') + "\"}");
    // An edit that changes nothing succeeds with a null journalId, so there is no entry to undo.
    // The same holds for merging a person into itself.
    Json none = ok("faces_assign", "{\"personId\":" + pid + ",\"faceIds\":" + five_thousand + "}");
    EXPECT_EQ(none.dump(), R"({"journalId":null,"assigned":0})");
    Json self = ok("person_merge", "{\"targetId\":" + pid + ",\"sourceIds\":[" + pid + "]}");
    EXPECT_EQ(self.dump(), R"({"journalId":null,"merged":0})");
    EXPECT_EQ(ok("person_delete", R"({"personId":424242})"), Json(nullptr));

    // These rows get journal ids 2, 3 and 4: a rename without oldName, a payload that is not JSON,
    // and a person id that is not an integer.
    exec(
        "INSERT INTO person_journal (kind, payload_json, created_at) VALUES ('rename', "
        "'{\"personId\":1}', 1),"
        " ('rename', 'not json', 1), ('split', '{\"personId\":1.5}', 1)");
    // A missing oldName is not the same as a null one: null means the person had no name and can
    // be undone, as the edit test shows, while a missing key leaves nothing to restore.
    EXPECT_EQ(error_of("person_undo", R"({"journalId":2})"),
              "参数无效：这条改名记录来自旧版本，没有留下原来的名字，无法撤销");
    EXPECT_EQ(error_of("person_undo", R"({"journalId":3})"), "内部错误：人脸调整记录已损坏");
    EXPECT_EQ(error_of("person_undo", R"({"journalId":4})"), "内部错误：人脸调整记录已损坏");
    // A refused undo must not mark its entry as undone.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM person_journal WHERE undone_at IS NOT NULL"), 0);
}

// ---- pages ----

TEST_F(Persons, PersonPagesClampSearchAndContinue) {
    // Persons with 3, 2, 2, 2 and 1 photos; one more only on a missing photo.
    std::vector<std::pair<std::string, int>> people = {
        {"Alpha", 3}, {"50% off", 2}, {"a_b", 2}, {"axb", 2}, {"Zed", 1}};
    std::vector<int64_t> ids;
    for (auto& [name, photos] : people) {
        int64_t p = person(name);
        ids.push_back(p);
        // Each face gets its own photo, so face count and photo count agree for every listed
        // person.
        for (int i = 0; i < photos; ++i) face(photo(), p);
    }
    int64_t ghost = person("Ghost");
    face(photo("missing"), ghost);

    auto names = [](const Json& page) {
        std::string out;
        for (auto& row : page["persons"]) out += row["name"].get<std::string>() + ";";
        return out;
    };
    Json all = ok("persons_page", R"({"request":{"limit":1000}})");
    // Persons with more photos come first, and equal counts are ordered by id. The ghost, known
    // only from a missing photo, is left out.
    EXPECT_EQ(names(all), "Alpha;50% off;a_b;axb;Zed;");
    EXPECT_EQ(all["nextCursor"], Json(nullptr));
    EXPECT_EQ(
        all["persons"][0].dump(),
        R"({"id":)" + std::to_string(ids[0]) +
            R"(,"name":"Alpha","faceCount":3,"photoCount":3,"coverFaceId":null,"hasThumbnail":true})");
    // A limit of zero is raised to one instead of giving an empty page.
    EXPECT_EQ(names(ok("persons_page", R"({"request":{"limit":0}})")), "Alpha;");

    // Keyset through the three persons with two photos each.
    Json page = ok("persons_page", R"({"request":{"limit":2}})");
    EXPECT_EQ(names(page), "Alpha;50% off;");
    // The page ends inside the run of persons with two photos. The count alone could not say where
    // to go on, so the cursor carries the id too, and the next page starts with a_b, neither
    // repeating nor skipping a person.
    EXPECT_EQ(page["nextCursor"].dump(), R"({"photoCount":2,"id":)" + std::to_string(ids[1]) + "}");
    page =
        ok("persons_page", R"({"request":{"limit":2,"cursor":)" + page["nextCursor"].dump() + "}}");
    EXPECT_EQ(names(page), "a_b;axb;");
    // The request may also be an array read by position, here with the cursor first and the limit
    // third.
    page = ok("persons_page", R"({"request":[)" + page["nextCursor"].dump() + R"(,null,2]})");
    EXPECT_EQ(names(page), "Zed;");
    EXPECT_EQ(page["nextCursor"], Json(nullptr));

    // The percent sign and underscore are taken literally: as a wildcard, "a_b" would find "axb"
    // as well. Blank text means no search, case does not matter, and the ghost stays hidden even
    // when searched by name.
    const std::pair<const char*, const char*> searches[] = {{"50%", "50% off;"},
                                                            {"a_b", "a_b;"},
                                                            {"   ", "Alpha;50% off;a_b;axb;Zed;"},
                                                            {"ALP", "Alpha;"},
                                                            {"ghost", ""}};
    for (auto [text, want] : searches)
        EXPECT_EQ(
            names(ok("persons_page", std::string(R"({"request":{"search":")") + text + "\"}}")),
            want)
            << text;
    // A cursor without its id is refused and does not fall back to the first page.
    EXPECT_NE(error_of("persons_page", R"({"request":{"cursor":{"photoCount":2}}})"), "no error");
}

TEST_F(Persons, FacePagesAndFacesOfAPhoto) {
    int64_t a = photo(), gone = photo("missing");
    int64_t p = person("P");
    std::vector<int64_t> mine;
    // The qualities are 0.5, 0.6 and 0.7, so the best face is the one inserted last and the pages
    // must run opposite to insertion order.
    for (int i = 0; i < 3; ++i) mine.push_back(face(a, p, 0, 0, 0.5 + 0.1 * i));
    face(gone, p);
    // The unreadable box must not make the listing fail; the reply below shows a rectangle of
    // zeros instead.
    int64_t loose = face(a, std::nullopt, 0, 0, 0.25, "not json");
    Json first = ok("person_faces_page", R"({"personId":)" + std::to_string(p) + R"(,"limit":2})");
    ASSERT_EQ(first["faces"].size(), 2u);
    EXPECT_EQ(first["faces"][0]["id"], mine[2]);
    EXPECT_EQ(first["nextCursor"], mine[1]);
    // This cursor is just a face id. After mine[1] only mine[0] is left, which also shows that the
    // face on the missing photo is not listed.
    Json rest = ok("person_faces_page", R"({"personId":)" + std::to_string(p) + R"(,"cursor":)" +
                                            std::to_string(mine[1]) + "}");
    ASSERT_EQ(rest["faces"].size(), 1u);
    EXPECT_EQ(rest["nextCursor"], Json(nullptr));
    // A negative limit still gives a row, like the zero limit for persons.
    Json un = ok("unassigned_faces_page", R"({"limit":-5})");
    ASSERT_EQ(un["faces"].size(), 1u);
    EXPECT_EQ(
        un["faces"][0].dump(),
        R"({"id":)" + std::to_string(loose) + R"(,"assetId":)" + std::to_string(a) +
            R"(,"confidence":0.25,"rect":{"x":0,"y":0,"width":0,"height":0},"filename":"p1.jpg"})");
    Json on_photo = ok("faces_for_asset", R"({"assetId":)" + std::to_string(a) + "}");
    // Three faces of P and the unassigned one: a photo lists its faces whether or not they have an
    // owner, best quality first.
    ASSERT_EQ(on_photo.size(), 4u);
    EXPECT_EQ(
        on_photo[0].dump(),
        R"({"id":)" + std::to_string(mine[2]) + R"(,"assetId":)" + std::to_string(a) +
            R"(,"personId":)" + std::to_string(p) +
            R"(,"personName":"P","confidence":0.7,"rect":{"x":0.25,"y":0.25,"width":0.5,"height":0.5}})");
    // An unknown photo gives an empty list, not an error.
    EXPECT_EQ(ok("faces_for_asset", R"({"assetId":9999})"), Json::array());
}

}  // namespace
