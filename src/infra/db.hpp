// Database: the one SQLite connection of the process, behind one mutex.
//
// Every statement of the program runs inside a with_conn closure, so all SQL
// is serialised; there is no statement cache, and a closure that needs a
// transaction opens one on its Connection (Transaction below). The
// closure receives our own Connection wrapper (no SQLite types leak out) and
// returns a Result; with_conn returns it unchanged. An exception escaping a
// closure poisons the lock for the rest of the process: every later call
// answers the Database error "Invalid parameter name: Lock poisoned: poisoned
// lock: another task failed inside" without running its closure. The lock is
// not re-entrant (a closure must not call with_conn) and must not be held
// across network requests or waits.
//
// Column readers are strict: text only where SQLite holds TEXT that is valid
// UTF-8, an integer only where it holds INTEGER. SQLite's own type coercion
// never leaks through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "infra/locks.hpp"
#include "infra/result.hpp"

namespace zolvar {

class Connection;

// A prepared statement; valid only inside the with_conn closure that made it.
// Positional parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, std::nullopt_t);
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, const std::optional<int64_t>& value);
  // Binds `values` to ?1, ?2, ... in order; stops at the first failure.
  template <class... Values>
  Status bind_all(const Values&... values) {
    int index = 1;
    Status status;
    ((status = status ? bind(index++, values) : status), ...);
    return status;
  }

  // One step: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Steps until the statement is done (for statements without rows).
  Status run();

  int column_count() const;
  // TEXT that is valid UTF-8; nullopt for every other storage class.
  std::optional<std::string> text(int col) const;
  // INTEGER only; nullopt for every other storage class.
  std::optional<int64_t> integer(int col) const;
  bool is_null(int col) const;

  struct Impl;

 private:
  friend class Connection;
  explicit Statement(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Connection {
 public:
  // Runs a batch of statements separated by semicolons.
  Status execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  int64_t last_insert_rowid() const;

  struct Handle;
  explicit Connection(Handle* handle) : handle_(handle) {}

 private:
  Handle* handle_;  // not owned; the Database owns the connection
};

// A transaction (BEGIN IMMEDIATE) on a connection that rolls back unless
// committed; lives inside the with_conn closure of its connection.
class Transaction {
 public:
  // Fails with the Database error of BEGIN; then there is no transaction.
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  // Rolls back when neither committed nor moved from.
  ~Transaction();
  // COMMIT; when it fails, rolls back and answers COMMIT's error. Once only.
  Status commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

class Database {
 public:
  // Opens or creates the file (read-write, URI names, no SQLite mutex), sets
  // WAL and foreign keys, applies the schema and records version 1. A store
  // this call creates (and with it its -wal and -shm companions) is readable
  // by its owner only; an existing file, or a link's target, keeps its mode.
  // Statements wait up to a few seconds for another process's lock on the
  // file instead of failing at once with "database is locked".
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `f(Connection&)` with exclusive use of the connection and returns
  // its Result unchanged; a poisoned lock answers the error above instead.
  template <class F>
  auto with_conn(F&& f) -> std::invoke_result_t<F, Connection&> {
    auto guard = conn_.lock();
    if (!guard) return fail(poisoned());
    return std::forward<F>(f)(**guard);
  }

  // The Database error of a poisoned connection lock.
  static ZolvarError poisoned();
  // The Database error of a query that expected a row and found none.
  static ZolvarError no_rows();

  // Marks the connection lock poisoned, as an escaped exception would (tests).
  void poison_for_testing() { conn_.poison(); }

 private:
  explicit Database(Connection::Handle* handle);
  Connection::Handle* handle_;  // owned; closed by the destructor
  Mutex<Connection> conn_;
};

}  // namespace zolvar
