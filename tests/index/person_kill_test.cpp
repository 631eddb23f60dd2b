/*
 * Forks child processes that are killed with SIGKILL at named points inside the person writes,
 * then checks from the parent that the library reads as before. The fixture seeds one person and
 * six faces, and the child opens the same file to run the edit. The parent compares text snapshots
 * taken on its own connection. The rebuild runs once more at the end with nothing armed, to show
 * that it does change the snapshot when it can finish.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "domain/face_vectors.hpp"
#include "index/migrations.hpp"
#include "index/person_edits.hpp"
#include "index/person_writeback.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

// Persons, face owners and pins, and the journal, as one text.
std::string snapshot(Connection& conn) {
    std::string out;
    // In SQL, joining NULL with || gives NULL, so nullable columns go through COALESCE; the fixed
    // order makes equal states give equal text.
    for (const char* sql :
         {"SELECT id || ':' || COALESCE(name, '-') || ':' || face_count FROM persons ORDER BY id",
          "SELECT id || ':' || COALESCE(person_id, '-') || ':' || person_locked FROM faces ORDER "
          "BY id",
          "SELECT id || ':' || kind || ':' || payload_json || ':' || COALESCE(undone_at, '-') "
          "FROM person_journal ORDER BY id"}) {
        auto st = conn.prepare(sql);
        EXPECT_TRUE(st);
        while (*st->step()) out += st->text(0) + ";";
        out += "|";
    }
    return out;
}

class PersonKills : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(db_path());
        ASSERT_TRUE(c);
        conn_ = std::move(*c);
        ASSERT_TRUE(conn_.execute_batch(
            "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at) "
            "VALUES (1, '/lib/a.jpg', 'a.jpg', 1, 1, 1, 1);"
            "INSERT INTO persons (id, name, created_at, updated_at) VALUES (7, 'Seven', 1, 1);"));
        // Faces 0 to 2 lie along axis 0 and 3 to 5 along axis 1, with a small share on axis 5 to
        // tell them apart. Only the first two belong to person 7, so a rebuild has owners to
        // change.
        for (int i = 0; i < 6; ++i) {
            std::vector<float> v(128, 0.0f);
            v[i < 3 ? 0 : 1] = 1.0f;
            v[5] = 0.01f * i;
            domain::l2_normalize(v);
            std::string blob = domain::f32_blob(v);
            ASSERT_TRUE(conn_.execute(
                "INSERT INTO faces (asset_id, bbox_json, embedding, person_id, model, "
                "model_version, created_at) "
                "VALUES (1, '{}', ?1, ?2, 'm', 1, 1)",
                Blob{blob.data(), blob.size()}, i < 2 ? std::optional<int64_t>(7) : std::nullopt));
        }
    }
    std::filesystem::path db_path() const { return dir_ / "library.sqlite"; }

    // Runs `body` in a child on its own connection, armed to die at `point`.
    void run_killed(const std::string& point, const std::function<void(Connection&)>& body) {
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so only the child is armed and the parent can run the same code
            // unharmed.
            setenv("TAVRIN_TEST_KILL_AT", (point + ":1").c_str(), 1);
            // An SQLite connection must not be carried across a fork, so the child opens its own.
            auto c = Connection::open(db_path());
            if (!c) _exit(3);
            body(*c);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that never reaches the point exits with 0 and fails here, so a misspelt point
        // cannot pass unnoticed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
    }

    // Declared before conn_, so the connection is destroyed first.
    testkit::TempDir dir_;
    Connection conn_;
};

}  // namespace

TEST_F(PersonKills, KilledWriteBackOrEditLeavesTheOldState) {
    const std::string before = snapshot(conn_);
    for (const char* point : {"faces.writeback.cluster", "faces.writeback.commit"}) {
        run_killed(point, [](Connection& c) {
            auto rows = load_cluster_embeddings(c);
            std::vector<int32_t> labels = {0, 0, 0, 1, 1, 1};
            (void)rebuild_persons(c, *rows, labels);
        });
        EXPECT_EQ(snapshot(conn_), before) << point;
    }
    run_killed("persons.edit.commit", [](Connection& c) { (void)rename_person(c, 7, "Renamed"); });
    EXPECT_EQ(snapshot(conn_), before);
    run_killed("persons.edit.commit", [](Connection& c) {
        (void)create_person(c, std::nullopt, {3, 4});
    });
    EXPECT_EQ(snapshot(conn_), before);

    // Unarmed, the same work lands whole.
    auto rows = load_cluster_embeddings(conn_);
    ASSERT_TRUE(rows);
    std::vector<int32_t> labels = {0, 0, 0, 1, 1, 1};
    auto written = rebuild_persons(conn_, *rows, labels);
    ASSERT_TRUE(written);
    // Labels 0 and 1 make two clusters, hence 2.
    EXPECT_EQ(*written, 2u);
    EXPECT_NE(snapshot(conn_), before);
}
