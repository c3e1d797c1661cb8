#include "commands/auth/session_store.hpp"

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
// (moving tokens found in the row into the item).
Result<std::optional<types::Session>> read_row(Connection& conn, const SessionStore& store, std::string_view where,
                                               const std::string* email) {
  auto row = ZTRY(select_row(conn, where, email));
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
  // Tokens left in the row by an older build: into the item, out of the row.
  auto tx = ZTRY(Transaction::begin(conn));
  auto clear = ZTRY(conn.prepare("UPDATE user_session SET token = '', refresh_token = '' WHERE id = 1"));
  ZTRY(clear.run());
  ZTRY(write_item(store, row_token, row_refresh));
  ZTRY(tx.commit());
  s.token = row_token;
  s.refresh_token = row_refresh;
  return std::optional<types::Session>(std::move(s));
}

Status insert_row(const SessionStore& store, const types::Session& session, bool with_phone) {
  return store.db.with_conn([&](Connection& conn) -> Status {
    auto tx = ZTRY(Transaction::begin(conn));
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
    ZTRY(write_item(store, session.token, session.refresh_token));
    return tx.commit();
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
  return SessionStore{*state.db, *state.credentials, item_key_for(state.paths.db_file)};
}

Status save_session(const SessionStore& store, const types::Session& session) {
  return insert_row(store, session, true);
}

Status save_new_account_session(const SessionStore& store, const types::Session& session) {
  return insert_row(store, session, false);
}

Result<std::optional<types::Session>> find_session_by_email(const SessionStore& store, const std::string& email) {
  return store.db.with_conn([&](Connection& conn) { return read_row(conn, store, "WHERE email = ?1", &email); });
}

Status update_session_tokens(const SessionStore& store, const std::string& token, const std::string& refresh_token,
                             const std::string& expires_at) {
  return store.db.with_conn([&](Connection& conn) -> Status {
    auto tx = ZTRY(Transaction::begin(conn));
    auto stmt =
        ZTRY(conn.prepare("UPDATE user_session SET token = ?1, refresh_token = ?2, expires_at = ?3 WHERE id = 1"));
    ZTRY(stmt.bind(1, ""));
    ZTRY(stmt.bind(2, ""));
    ZTRY(stmt.bind(3, expires_at));
    ZTRY(stmt.run());
    if (conn.changes() > 0) ZTRY(write_item(store, token, refresh_token));
    return tx.commit();
  });
}

Result<std::optional<types::Session>> load_optional_session(const SessionStore& store) {
  return store.db.with_conn([&](Connection& conn) { return read_row(conn, store, "WHERE id = 1", nullptr); });
}

Result<types::Session> load_session(const SessionStore& store) {
  auto session = ZTRY(load_optional_session(store));
  if (!session) return fail(Database::no_rows());
  return std::move(*session);
}

Status delete_session(Connection& conn, const SessionStore& store) {
  auto stmt = ZTRY(conn.prepare("DELETE FROM user_session WHERE id = 1"));
  ZTRY(stmt.run());
  return store.credentials.remove(store.item_key);
}

}  // namespace zolvar::commands::auth
