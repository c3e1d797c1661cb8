#include "commands/auth/session_store.hpp"

#include <spdlog/spdlog.h>

#include "infra/json_reader.hpp"
#include "infra/utf8.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::auth {

namespace {

namespace js = infra::json;

constexpr std::string_view kItemLabel = "Zolvar Manager account session";

constexpr std::string_view kSelectColumns =
    "SELECT user_id, email, display_name, phone, token, refresh_token, expires_at FROM user_session";

struct StoredTokens {
  std::string token;
  std::string refresh_token;
};

const js::Reader<StoredTokens>& stored_tokens_reader() {
  static const auto r = js::Record<StoredTokens>("struct StoredTokens", js::kObjectOnly)
                            .required("token", &StoredTokens::token, js::string_value())
                            .required("refreshToken", &StoredTokens::refresh_token, js::string_value())
                            .reader();
  return r;
}

std::string encode_tokens(const std::string& token, const std::string& refresh_token) {
  return Json{{"refreshToken", refresh_token}, {"token", token}}.dump();
}

Status write_item(const SessionStore& store, const std::string& token, const std::string& refresh_token) {
  return store.credentials.write(store.item_key, kItemLabel, encode_tokens(token, refresh_token));
}

Result<StoredTokens> read_item(const SessionStore& store) {
  auto secret = ZTRY(store.credentials.read(store.item_key));
  if (!secret) return StoredTokens{};
  auto tokens = js::read_text(*secret, stored_tokens_reader());
  if (!tokens)
    return fail(ZolvarError::generic("The session credential in the system keyring is unreadable: " +
                                     tokens.error().describe()));
  return std::move(*tokens);
}

Result<std::string> text_column(const Statement& stmt, int col, std::string_view name) {
  auto text = stmt.text(col);
  if (!text)
    return fail(
        ZolvarError::database("Invalid column type at index: " + std::to_string(col) + ", name: " + std::string(name)));
  return std::move(*text);
}

Result<std::optional<std::string>> optional_text_column(const Statement& stmt, int col, std::string_view name) {
  if (stmt.is_null(col)) return std::optional<std::string>();
  return std::optional<std::string>(ZTRY(text_column(stmt, col, name)));
}

struct StoredRow {
  types::Session session;  // tokens not yet filled in
  std::string row_token;
  std::string row_refresh;
};

// The one row `where` selects; the statement is finished when this returns.
Result<std::optional<StoredRow>> select_row(Connection& conn, std::string_view where, const std::string* email) {
  auto stmt = ZTRY(conn.prepare(std::string(kSelectColumns) + " " + std::string(where)));
  if (email) ZTRY(stmt.bind(1, *email));
  if (!ZTRY(stmt.step())) return std::optional<StoredRow>();
  StoredRow row;
  types::Session& s = row.session;
  s.user_id = ZTRY(text_column(stmt, 0, "user_id"));
  s.email = ZTRY(text_column(stmt, 1, "email"));
  s.display_name = ZTRY(optional_text_column(stmt, 2, "display_name"));
  s.phone = ZTRY(optional_text_column(stmt, 3, "phone"));
  row.row_token = ZTRY(text_column(stmt, 4, "token"));
  row.row_refresh = ZTRY(text_column(stmt, 5, "refresh_token"));
  s.expires_at = ZTRY(text_column(stmt, 6, "expires_at"));
  return std::optional<StoredRow>(std::move(row));
}

// Reads the one row `where` selects, with its tokens from wherever they are
// (moving tokens found in the row into the item). The caller holds the
// session lock, not the connection lock.
Result<std::optional<types::Session>> read_row(const SessionStore& store, std::string_view where,
                                               const std::string* email) {
  auto row = ZTRY(store.db.with_conn([&](Connection& conn) { return select_row(conn, where, email); }));
  if (!row) return std::optional<types::Session>();
  types::Session s = std::move(row->session);
  const std::string& row_token = row->row_token;
  const std::string& row_refresh = row->row_refresh;
  if (row_token.empty() && row_refresh.empty()) {
    StoredTokens tokens = ZTRY(read_item(store));
    s.token = std::move(tokens.token);
    s.refresh_token = std::move(tokens.refresh_token);
    return std::optional<types::Session>(std::move(s));
  }
  // Tokens left in the row by an older build: into the item, then out of
  // the row (a refused write leaves them where they were).
  ZTRY(write_item(store, row_token, row_refresh));
  ZTRY(store.db.with_conn([](Connection& conn) -> Status {
    auto clear = ZTRY(conn.prepare("UPDATE user_session SET token = '', refresh_token = '' WHERE id = 1"));
    return clear.run();
  }));
  s.token = row_token;
  s.refresh_token = row_refresh;
  return std::optional<types::Session>(std::move(s));
}

// Row 1 as it was before a change, kept beside it (a temporary table of this
// connection, every column with its storage class) so that the change can be
// undone when the credential store then refuses the item.
Status keep_row(Connection& conn) {
  return conn.execute(
      "CREATE TEMP TABLE IF NOT EXISTS user_session_before AS SELECT * FROM user_session WHERE 0;"
      "DELETE FROM temp.user_session_before;"
      "INSERT INTO temp.user_session_before SELECT * FROM user_session WHERE id = 1");
}

// Puts back the row keep_row kept (or none, when there was none).
Status restore_row(const SessionStore& store) {
  return store.db.with_conn([](Connection& conn) -> Status {
    auto tx = ZTRY(Transaction::begin(conn));
    ZTRY(
        conn.execute("DELETE FROM user_session WHERE id = 1;"
                     "INSERT INTO user_session SELECT * FROM temp.user_session_before"));
    return tx.commit();
  });
}

// Changes row 1 with `change` (which answers whether the item is to be
// written), then writes the item. The connection lock is held for the row
// only; the session lock, which the caller holds, keeps every other session
// operation out until the item is written or the row is put back.
template <class Change>
Status change_row_then_item(const SessionStore& store, const std::string& token, const std::string& refresh_token,
                            Change change) {
  const bool write = ZTRY(store.db.with_conn([&](Connection& conn) -> Result<bool> {
    auto tx = ZTRY(Transaction::begin(conn));
    ZTRY(keep_row(conn));
    const bool changed = ZTRY(change(conn));
    ZTRY(tx.commit());
    return changed;
  }));
  if (!write) return {};
  auto written = write_item(store, token, refresh_token);
  if (!written) {
    // The refusal is the answer; a failure to put the row back only adds to
    // the log.
    if (auto restored = restore_row(store); !restored)
      spdlog::error("The session row could not be put back: {}", restored.error().message());
    return written;
  }
  return {};
}

Status insert_row(const SessionStore& store, const types::Session& session, bool with_phone) {
  std::lock_guard hold(store.lock);
  return change_row_then_item(store, session.token, session.refresh_token, [&](Connection& conn) -> Result<bool> {
    auto stmt = ZTRY(conn.prepare(
        with_phone ? "INSERT OR REPLACE INTO user_session (id, user_id, email, display_name, phone, token, "
                     "refresh_token, expires_at)\n"
                     "    VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                   : "INSERT OR REPLACE INTO user_session (id, user_id, email, display_name, token, "
                     "refresh_token, expires_at)\n"
                     "    VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)"));
    int i = 1;
    ZTRY(stmt.bind(i++, session.user_id));
    ZTRY(stmt.bind(i++, session.email));
    ZTRY(stmt.bind(i++, session.display_name));
    if (with_phone) ZTRY(stmt.bind(i++, session.phone));
    ZTRY(stmt.bind(i++, ""));
    ZTRY(stmt.bind(i++, ""));
    ZTRY(stmt.bind(i++, session.expires_at));
    ZTRY(stmt.run());
    return true;
  });
}

std::string item_key_for(const std::filesystem::path& db_file) {
  const std::string path = db_file.string();
  if (infra::is_valid_utf8(path)) return "session:" + path;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : path) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return "session:hex:" + hex;
}

}  // namespace

SessionStore session_store(AppState& state) {
  return SessionStore{*state.db, *state.credentials, item_key_for(state.paths.db_file), state.session_lock};
}

Status save_session(const SessionStore& store, const types::Session& session) {
  return insert_row(store, session, true);
}

Status save_new_account_session(const SessionStore& store, const types::Session& session) {
  return insert_row(store, session, false);
}

Result<std::optional<types::Session>> find_session_by_email(const SessionStore& store, const std::string& email) {
  std::lock_guard hold(store.lock);
  return read_row(store, "WHERE email = ?1", &email);
}

Status update_session_tokens(const SessionStore& store, const std::string& token, const std::string& refresh_token,
                             const std::string& expires_at) {
  std::lock_guard hold(store.lock);
  return change_row_then_item(store, token, refresh_token, [&](Connection& conn) -> Result<bool> {
    auto stmt =
        ZTRY(conn.prepare("UPDATE user_session SET token = ?1, refresh_token = ?2, expires_at = ?3 WHERE id = 1"));
    ZTRY(stmt.bind(1, ""));
    ZTRY(stmt.bind(2, ""));
    ZTRY(stmt.bind(3, expires_at));
    ZTRY(stmt.run());
    return conn.changes() > 0;
  });
}

Result<std::optional<types::Session>> load_optional_session(const SessionStore& store) {
  std::lock_guard hold(store.lock);
  return read_row(store, "WHERE id = 1", nullptr);
}

Result<types::Session> load_session(const SessionStore& store) {
  auto session = ZTRY(load_optional_session(store));
  if (!session) return fail(Database::no_rows());
  return std::move(*session);
}

Status delete_session(const SessionStore& store, const std::function<Status(Connection&)>& with_row) {
  std::lock_guard hold(store.lock);
  ZTRY(store.db.with_conn([&](Connection& conn) -> Status {
    if (with_row) ZTRY(with_row(conn));
    auto stmt = ZTRY(conn.prepare("DELETE FROM user_session WHERE id = 1"));
    return stmt.run();
  }));
  return store.credentials.remove(store.item_key);
}

}  // namespace zolvar::commands::auth
