// The SQLite store: schema at open, reopen, no migration, foreign keys,
// strict column readers, lock release and poisoning, serialised use from many
// threads, and private file modes.
#include "infra/db.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace zolvar {
namespace {

using testing::TempDir;

// Opens the store and returns the shared handle; on failure the EXPECT logs the error's message
// and nullptr is returned instead.
std::shared_ptr<Database> open_ok(const std::filesystem::path& path) {
  auto db = Database::open(path);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

// The single text or integer cell of a query, as text.
std::vector<std::string> column_texts(Database& db, const std::string& sql) {
  auto rows = db.with_conn([&](Connection& conn) -> Result<std::vector<std::string>> {
    auto stmt = ZTRY(conn.prepare(sql));
    std::vector<std::string> out;
    // step() gives true while a row is available and false when the query is done; ZTRY returns
    // any error from the lambda.
    while (ZTRY(stmt.step())) {
      if (auto t = stmt.text(0))
        out.push_back(*t);
      else if (auto i = stmt.integer(0))
        out.push_back(std::to_string(*i));
    }
    return out;
  });
  // A failed query records its message and yields an empty list, so the caller's EXPECT_EQ also
  // fails and shows what was expected.
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message());
  return rows ? *rows : std::vector<std::string>{};
}

TEST(Database, FreshStoreHasSchemaIndexAndVersionRow) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  // Exactly these nine tables, sorted by name; the NOT LIKE filter drops SQLite's own sqlite_
  // tables.
  EXPECT_EQ(
      column_texts(*db,
                   "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"app_settings", "audit_log", "conversations", "download_jobs", "installed_extensions",
                                "installed_models", "messages", "schema_version", "user_session"}));
  // The filter also drops the automatic sqlite_autoindex_ entries, so only indexes the schema
  // names itself remain: exactly one.
  EXPECT_EQ(column_texts(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
            std::vector<std::string>{"idx_messages_conversation"});
  EXPECT_EQ(column_texts(*db, "SELECT version || ':' || description FROM schema_version"),
            std::vector<std::string>{"1:Initial schema"});
  // journal_mode comes back as text and foreign_keys as an integer, so the two checks go through
  // different readers in column_texts.
  EXPECT_EQ(column_texts(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(column_texts(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
}

// An unchanged applied_at after reopening shows that the version row was neither rewritten nor
// added again on the second open.
TEST(Database, ReopenKeepsRowsAndAppliedAt) {
  TempDir dir;
  std::vector<std::string> applied;
  {
    auto db = open_ok(dir / "zolvar.db");
    applied = column_texts(*db, "SELECT applied_at FROM schema_version");
    ASSERT_TRUE(db->with_conn(
        [](Connection& c) { return c.execute("INSERT INTO app_settings (key, value_json) VALUES ('k', '1')"); }));
  }
  auto db = open_ok(dir / "zolvar.db");
  EXPECT_EQ(column_texts(*db, "SELECT applied_at FROM schema_version"), applied);
  EXPECT_EQ(column_texts(*db, "SELECT value_json FROM app_settings"), std::vector<std::string>{"1"});
}

// A table altered by hand is not recreated or migrated on reopen. Open still succeeds, and the
// mismatch only shows when a query uses the missing column, as a DATABASE_ERROR that carries
// SQLite's text after the "Database error: " prefix.
TEST(Database, AlteredTableIsLeftAndFailsOnUse) {
  TempDir dir;
  {
    auto db = open_ok(dir / "zolvar.db");
    ASSERT_TRUE(db->with_conn([](Connection& c) {
      // execute runs several semicolon-separated statements in one call.
      return c.execute("DROP TABLE installed_models; CREATE TABLE installed_models (id TEXT PRIMARY KEY)");
    }));
  }
  auto db = open_ok(dir / "zolvar.db");
  auto st = db->with_conn([](Connection& c) { return c.execute("SELECT name FROM installed_models"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code(), "DATABASE_ERROR");
  EXPECT_EQ(st.error().message(), "Database error: no such column: name");
}

TEST(Database, ForeignKeysCascadeAndRefuseOrphans) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  ASSERT_TRUE(db->with_conn([](Connection& c) {
    return c.execute(
        "INSERT INTO conversations (id, model_id) VALUES ('c1', 'm');"
        "INSERT INTO messages (id, conversation_id, role, content, model_id) VALUES ('a', 'c1', 'user', 'hi', 'm');"
        "INSERT INTO messages (id, conversation_id, role, content, model_id) VALUES ('b', 'c1', 'user', 'yo', 'm');");
  }));
  // The parent id 'none' does not exist, so the foreign key refuses the row.
  auto orphan = db->with_conn([](Connection& c) {
    return c.execute(
        "INSERT INTO messages (id, conversation_id, role, content, model_id) VALUES ('x', 'none', 'user', '', 'm')");
  });
  EXPECT_FALSE(orphan.has_value());
  // Deleting the conversation cascades to both of its messages, leaving a count of 0.
  ASSERT_TRUE(db->with_conn([](Connection& c) { return c.execute("DELETE FROM conversations WHERE id = 'c1'"); }));
  EXPECT_EQ(column_texts(*db, "SELECT count(*) FROM messages"), std::vector<std::string>{"0"});
}

TEST(Database, ColumnReadersAreStrict) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  auto r = db->with_conn([](Connection& c) -> Status {
    // Column 0 is text, 1 an integer, 2 NULL, 4 a real, 5 and 6 bound parameters.
    auto stmt = ZTRY(c.prepare("SELECT '123', 123, NULL, CAST(x'FF41' AS TEXT), 1.5, ?1, ?2"));
    // An engaged optional binds its value, and an empty one binds NULL, as the is_null(6) check
    // confirms.
    if (auto st = stmt.bind(1, std::optional<std::string>("é")); !st) return st;
    if (auto st = stmt.bind(2, std::optional<int64_t>()); !st) return st;
    EXPECT_TRUE(ZTRY(stmt.step()));
    EXPECT_EQ(stmt.text(0), "123");
    // Each reader answers only for its own storage class, so a text cell reads as nullopt through
    // integer().
    EXPECT_EQ(stmt.integer(0), std::nullopt);  // no coercion from text
    EXPECT_EQ(stmt.integer(1), 123);
    EXPECT_EQ(stmt.text(1), std::nullopt);
    EXPECT_TRUE(stmt.is_null(2));
    EXPECT_EQ(stmt.text(2), std::nullopt);
    EXPECT_EQ(stmt.text(3), std::nullopt);  // not UTF-8
    // A real cell is neither integer nor text, so it reads as nullopt.
    EXPECT_EQ(stmt.integer(4), std::nullopt);
    EXPECT_EQ(stmt.text(5), "é");
    EXPECT_TRUE(stmt.is_null(6));
    // An index past the last column gives nullopt rather than an error.
    EXPECT_EQ(stmt.text(99), std::nullopt);
    return {};
  });
  EXPECT_TRUE(r.has_value());
}

TEST(Database, TransactionKeepsOnlyCommittedWork) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  const auto insert = [](Connection& conn, const char* key) {
    return conn.execute(std::string("INSERT INTO app_settings (key, value_json) VALUES ('") + key + "', '1')");
  };
  ASSERT_TRUE(db->with_conn([&](Connection& conn) -> Status {
    {
      // This transaction goes out of scope without a commit, so the insert of "dropped" is rolled
      // back.
      auto dropped = ZTRY(Transaction::begin(conn));
      ZTRY(insert(conn, "dropped"));
    }
    {
      // The commit makes "kept" permanent. The check at the end shows it is the only row.
      auto kept = ZTRY(Transaction::begin(conn));
      ZTRY(insert(conn, "kept"));
      ZTRY(kept.commit());
    }
    // A second BEGIN inside an open transaction fails and opens nothing.
    auto outer = ZTRY(Transaction::begin(conn));
    // The failed BEGIN leaves the outer transaction open, and its commit on the next line still
    // succeeds.
    auto inner = Transaction::begin(conn);
    EXPECT_FALSE(inner.has_value());
    if (!inner) {
      EXPECT_EQ(inner.error().kind(), ErrorKind::Database);
    }
    return outer.commit();
  }));
  EXPECT_EQ(column_texts(*db, "SELECT key FROM app_settings"), std::vector<std::string>{"kept"});
}

TEST(Database, ErrorReleasesLockAndExceptionPoisonsIt) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  // A returned error comes back to the caller unchanged and does not poison the lock, as the next
  // SELECT shows.
  auto failed = db->with_conn([](Connection&) -> Status { return fail(ZolvarError::generic("boom")); });
  EXPECT_EQ(failed.error().message(), "boom");
  EXPECT_TRUE(db->with_conn([](Connection& c) { return c.execute("SELECT 1"); }).has_value());

  // An exception thrown inside the callback propagates out of with_conn and poisons the connection
  // lock.
  EXPECT_THROW(db->with_conn([](Connection&) -> Status { throw std::runtime_error("inside"); }), std::runtime_error);
  bool ran = false;
  // After poisoning, with_conn refuses before calling the callback, so ran stays false.
  auto after = db->with_conn([&](Connection&) -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().code(), "DATABASE_ERROR");
  // The message nests layers: the lock's poisoned text, then "Lock poisoned: ", then the
  // database_invalid_parameter prefix checked in errors_test.
  EXPECT_EQ(after.error().message(),
            "Database error: Invalid parameter name: Lock poisoned: poisoned lock: another task failed inside");
}

TEST(Database, ManyThreadsUpdatingOneRowGiveTheExactTotal) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  // Durability is not under test here; without syncing each commit the
  // test stays fast on slow disks.
  ASSERT_TRUE(db->with_conn([](Connection& c) {
    return c.execute("PRAGMA synchronous=OFF; INSERT INTO app_settings (key, value_json) VALUES ('n', '0')");
  }));
  // 8 threads each add 1 200 times, so the row must end at 1600.
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Read, then write in a second statement: only the lock keeps this exact.
        auto st = db->with_conn([](Connection& c) -> Status {
          auto read = ZTRY(c.prepare("SELECT value_json FROM app_settings WHERE key = 'n'"));
          ZTRY(read.step());
          // If no text is read, the count starts from 0.
          const int64_t n = std::stoll(read.text(0).value_or("0"));
          auto write = ZTRY(c.prepare("UPDATE app_settings SET value_json = ?1 WHERE key = 'n'"));
          if (auto b = write.bind(1, std::to_string(n + 1)); !b) return b;
          return write.run();
        });
        EXPECT_TRUE(st.has_value());
      }
    });
  }
  // All threads are joined before the final value is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(column_texts(*db, "SELECT value_json FROM app_settings WHERE key = 'n'"),
            std::vector<std::string>{std::to_string(kThreads * kEach)});
}

TEST(Database, FilesAreOwnerOnly) {
  TempDir dir;
  auto db = open_ok(dir / "zolvar.db");
  // The write happens before the checks: the loop expects the -wal and -shm files to exist, and
  // stat must succeed on all three.
  ASSERT_TRUE(db->with_conn(
      [](Connection& c) { return c.execute("INSERT INTO app_settings (key, value_json) VALUES ('k', '1')"); }));
  for (const char* name : {"zolvar.db", "zolvar.db-wal", "zolvar.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    // Only the permission bits are compared; each file must be 0600, read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(Database, OpenFailsOnDirectoryOrNonDatabase) {
  TempDir dir;
  std::filesystem::create_directories(dir / "adir");
  // 4096 bytes of 'x' are not an SQLite file, so open must fail rather than return a handle.
  const auto junk = dir.write("junk.db", std::string(4096, 'x'));
  for (const auto& path : {dir / "adir", junk}) {
    auto db = Database::open(path);
    ASSERT_FALSE(db.has_value()) << path;
    EXPECT_EQ(db.error().code(), "DATABASE_ERROR");
  }
}

}  // namespace
}  // namespace zolvar
