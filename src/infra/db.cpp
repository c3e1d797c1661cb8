/*
 * Wraps one SQLite connection. Database::open creates the file with an owner-only mode if it is
 * missing, opens it, sets a busy timeout, then through with_conn enables WAL and foreign keys and
 * applies the schema. Connection hands out Statements, each owning a prepared sqlite3_stmt plus
 * the raw connection whose message it reports on failure. Transaction brackets work with BEGIN
 * IMMEDIATE and rolls back unless committed. Failures become ZolvarError::database carrying
 * SQLite's message.
 */
#include "infra/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "infra/file.hpp"
#include "infra/utf8.hpp"

namespace zolvar {

// Owned by Database, which closes it; Connection and every Statement::Impl only borrow db.
struct Connection::Handle {
  sqlite3* db = nullptr;
};

struct Statement::Impl {
  sqlite3_stmt* stmt = nullptr;
  sqlite3* db = nullptr;
  // Finalizing a null statement does nothing, so an Impl whose prepare produced no statement can
  // be destroyed as is.
  ~Impl() { sqlite3_finalize(stmt); }
};

namespace {

// sqlite3_errmsg describes the most recent failing call on db, so this must run right after that
// call.
ZolvarError sqlite_error(sqlite3* db) { return ZolvarError::database(sqlite3_errmsg(db)); }

Status check(sqlite3* db, int rc) {
  // Only SQLITE_OK counts as success, which is what the bind calls return when they succeed.
  if (rc == SQLITE_OK) return {};
  return fail(sqlite_error(db));
}

// The start-up schema, applied as one batch at every open.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT (datetime('now')),
    description TEXT
);
CREATE TABLE IF NOT EXISTS installed_models (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    version TEXT NOT NULL,
    filename TEXT NOT NULL,
    local_path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    capabilities_json TEXT NOT NULL DEFAULT '[]',
    hardware_requirements_json TEXT NOT NULL DEFAULT '{}',
    release_date TEXT NOT NULL DEFAULT '',
    installed_at TEXT NOT NULL,
    last_used_at TEXT,
    sha256 TEXT NOT NULL DEFAULT '',
    format TEXT NOT NULL DEFAULT 'GGUF',
    quantization TEXT,
    verified INTEGER DEFAULT 1,
    source_registry_id TEXT,
    source_download_url TEXT,
    total_sessions INTEGER DEFAULT 0,
    total_tokens_generated INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS installed_extensions (
    id TEXT PRIMARY KEY,
    model_id TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    capabilities_json TEXT NOT NULL DEFAULT '[]',
    size_bytes INTEGER NOT NULL DEFAULT 0,
    required_model_version TEXT NOT NULL DEFAULT '',
    version TEXT NOT NULL DEFAULT '',
    installed_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS user_session (
    id INTEGER PRIMARY KEY DEFAULT 1,
    user_id TEXT NOT NULL,
    email TEXT NOT NULL DEFAULT '',
    display_name TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    token TEXT NOT NULL,
    refresh_token TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS download_jobs (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    url TEXT NOT NULL,
    expected_sha256 TEXT NOT NULL DEFAULT '',
    expected_size_bytes INTEGER NOT NULL DEFAULT 0,
    partial_path TEXT NOT NULL DEFAULT '',
    bytes_downloaded INTEGER DEFAULT 0,
    status TEXT DEFAULT 'pending',
    error TEXT,
    started_at TEXT,
    completed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value_json TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_type TEXT NOT NULL,
    actor TEXT,
    detail_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT 'New Chat',
    model_id TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    model_id TEXT NOT NULL,
    timestamp TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (conversation_id) REFERENCES conversations(id)
);
CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id, timestamp);
)sql";

// How long a statement waits for another connection's lock on the file (the
// command-line tool, a second process) before it fails with "database is
// locked".
constexpr int kBusyTimeoutMs = 5000;

// The store holds account data, so a new store is private to its owner.
// SQLite gives -wal and -shm the mode of the database file, so creating the
// file ourselves with 0600 (fchmod on our own descriptor, whatever the umask)
// covers all three. An existing file, or whatever a link points to, keeps
// the mode it has: this process changes no mode of a file it did not create.
Status create_private_if_missing(const std::filesystem::path& path) {
  // With O_CREAT, O_EXCL fails with EEXIST when anything already has the name, even a dangling
  // link. So only a file made by this very call is touched, and no link is ever followed.
  const infra::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return {};  // a file, a link or anything else: left as it is
    return fail(ZolvarError::database(std::error_code(errno, std::generic_category()).message()));
  }
  // The open mode is masked by the umask, so under umask 0277 the 0600 would become 0400; fchmod
  // sets 0600 exactly. UniqueFd closes the descriptor on every return.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
    return fail(ZolvarError::database(std::error_code(errno, std::generic_category()).message()));
  return {};
}

}  // namespace

// ---- Statement ----

Statement::Statement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. The length
// is passed, so no terminating nul is needed.
Status Statement::bind(int index, std::string_view text) {
  return check(impl_->db,
               sqlite3_bind_text64(impl_->stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, int64_t value) {
  return check(impl_->db, sqlite3_bind_int64(impl_->stmt, index, value));
}
Status Statement::bind(int index, std::nullopt_t) { return check(impl_->db, sqlite3_bind_null(impl_->stmt, index)); }
// An empty optional binds NULL, not an empty string.
Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind(index, std::nullopt);
  return bind(index, std::string_view(*text));
}
Status Statement::bind(int index, const std::optional<int64_t>& value) {
  if (!value) return bind(index, std::nullopt);
  return bind(index, *value);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(impl_->stmt);
  // Any other code is an error, including SQLITE_BUSY once the busy timeout has run out.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(impl_->db));
}

// Any rows the statement yields are stepped over and dropped; the first error ends the loop.
Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(impl_->stmt); }

std::optional<std::string> Statement::text(int col) const {
  if (col < 0 || col >= column_count()) return std::nullopt;
  // The storage class is checked first, because sqlite3_column_text would convert an INTEGER 42
  // into the text "42"; here that gives nullopt.
  if (sqlite3_column_type(impl_->stmt, col) != SQLITE_TEXT) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(impl_->stmt, col));
  // Read after sqlite3_column_text, so the count is that of the text just fetched. A null pointer
  // is read as an empty string.
  const int size = sqlite3_column_bytes(impl_->stmt, col);
  std::string value(data ? data : "", data ? static_cast<std::size_t>(size) : 0);
  // Bytes that are not valid UTF-8 are treated like a wrong storage class.
  if (!infra::is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> Statement::integer(int col) const {
  if (col < 0 || col >= column_count()) return std::nullopt;
  // A REAL such as 1.0 also gives nullopt.
  if (sqlite3_column_type(impl_->stmt, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(impl_->stmt, col);
}

bool Statement::is_null(int col) const {
  // An index out of range is not NULL and answers false.
  return col >= 0 && col < column_count() && sqlite3_column_type(impl_->stmt, col) == SQLITE_NULL;
}

// ---- Connection ----

Status Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a nul-terminated string, which a string_view need not be.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_->db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // SQLite allocates message and it is freed with sqlite3_free. When none was set, the
  // connection's own message is used.
  std::string detail = message ? message : sqlite3_errmsg(handle_->db);
  sqlite3_free(message);
  return fail(ZolvarError::database(std::move(detail)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The size is passed, so the view need not be nul-terminated. With no tail pointer, any text
  // after the first statement is never compiled.
  const int rc = sqlite3_prepare_v2(handle_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // The Impl is made before the checks, so its destructor finalizes whatever stmt holds on each
  // failure return.
  auto impl = std::make_unique<Statement::Impl>();
  impl->stmt = stmt;
  impl->db = handle_->db;
  if (rc != SQLITE_OK) return fail(sqlite_error(handle_->db));
  // SQL holding only whitespace or comments compiles to no statement while still returning
  // SQLITE_OK.
  if (stmt == nullptr) return fail(ZolvarError::database("empty statement"));
  return Statement(std::move(impl));
}

int64_t Connection::changes() const { return sqlite3_changes64(handle_->db); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_->db); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so writes inside the
  // transaction do not have to acquire it later.
  ZTRY(conn.execute("BEGIN IMMEDIATE"));
  return Transaction(conn);
}

// The moved-from transaction is left holding null, so its destructor rolls nothing back.
Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  // A failed ROLLBACK is ignored, since a destructor cannot report it.
  if (conn_) (void)conn_->execute("ROLLBACK");
}

Status Transaction::commit() {
  // conn_ is cleared first, so the destructor never rolls back after commit, whether COMMIT
  // succeeded or not.
  Connection* conn = std::exchange(conn_, nullptr);
  if (auto st = conn->execute("COMMIT"); !st) {
    (void)conn->execute("ROLLBACK");
    return st;
  }
  return {};
}

// ---- Database ----

Database::Database(Connection::Handle* handle) : handle_(handle), conn_(Connection(handle)) {}

Database::~Database() {
  // sqlite3_close_v2 defers the real close until every statement of the connection is finalized.
  sqlite3_close_v2(handle_->db);
  delete handle_;
}

ZolvarError Database::poisoned() {
  return ZolvarError::database_invalid_parameter(std::string("Lock poisoned: ") + std::string(kPoisonedLockText));
}

ZolvarError Database::no_rows() { return ZolvarError::database("Query returned no rows"); }

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // c_str() would end the name at the first nul, so the file opened would not be the one named.
  if (native.find('\0') != std::string::npos) {
    return fail(ZolvarError::database("path contains a nul byte"));
  }
  // Done before SQLite touches the file, so a new store has its owner-only mode before any data,
  // -wal or -shm file exists.
  if (auto created = create_private_if_missing(path); !created) return fail(std::move(created).error());
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking; the Mutex in conn_ serialises use instead.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // On failure SQLite may still hand back a handle that carries the message. It is closed either
    // way, and closing null does nothing.
    ZolvarError error = raw ? sqlite_error(raw) : ZolvarError::database(sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return fail(std::move(error));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // From here the Database owns raw, so if a later step fails, dropping db closes the connection.
  std::shared_ptr<Database> db(new Database(new Connection::Handle{raw}));
  auto status = db->with_conn([](Connection& conn) -> Status {
    if (auto st = conn.execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !st) return st;
    if (auto st = conn.execute(kSchema); !st) return st;
    // OR IGNORE keeps the version 1 row written by the first open unchanged on every later open.
    return conn.execute("INSERT OR IGNORE INTO schema_version (version, description) VALUES (1, 'Initial schema')");
  });
  if (!status) return fail(std::move(status).error());
  return db;
}

}  // namespace zolvar
