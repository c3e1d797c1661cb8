// The stored session: row 1 of user_session plus the session credential
// item of the credential store.
//
// The row keeps the user's fields and the expiry; its token columns hold ""
// because the access and refresh tokens live only in the credential item
// (one JSON object {"refreshToken", "token"} per database). A row written
// by an older build with its tokens in the columns is read with those
// tokens, and the same read moves them into the credential item and empties
// the columns.
//
// The credential store may block for as long as the user takes to unlock
// the keyring, so it is never asked while the connection lock is held: that
// lock covers the statements only, and the session lock (one per state)
// keeps the row and the item changing together. A write changes the row,
// then writes the item; when the store refuses, the row is put back as it
// was, so a refused write stores nothing. A removal removes the row first
// and then the item (a refused removal leaves the row removed and reports
// the store's error).
//
// Every operation may block on the credential store: call them on task
// threads, never on the main loop. Any thread may call; none waits for the
// network.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "infra/credential_store.hpp"
#include "infra/db.hpp"
#include "types/auth.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::auth {

struct SessionStore {
  Database& db;
  infra::CredentialStore& credentials;
  // Names this database's credential item.
  std::string item_key;
  // Held across each whole operation, the credential store's wait included.
  std::mutex& lock;
};

// The store of the application's database and credential store.
SessionStore session_store(AppState& state);

// Replaces row 1 with all seven fields (phone included) and the item.
Status save_session(const SessionStore& store, const types::Session& session);
// Replaces row 1 without naming phone (it takes the column default "").
Status save_new_account_session(const SessionStore& store, const types::Session& session);
// Row 1 when its e-mail equals `email` byte for byte, else none.
Result<std::optional<types::Session>> find_session_by_email(const SessionStore& store, const std::string& email);
// New tokens and expiry for row 1; a missing row changes nothing.
Status update_session_tokens(const SessionStore& store, const std::string& token, const std::string& refresh_token,
                             const std::string& expires_at);
// Row 1; the Database error "Query returned no rows" when there is none.
Result<types::Session> load_session(const SessionStore& store);
// Row 1, or none.
Result<std::optional<types::Session>> load_optional_session(const SessionStore& store);

// Removes row 1 and then the item. `with_row` runs first, in the same hold
// of the connection lock as the row's removal (sign-out removes the offline
// credential there); its failure stops the removal. Nothing to remove is no
// failure.
Status delete_session(const SessionStore& store, const std::function<Status(Connection&)>& with_row = {});

}  // namespace zolvar::commands::auth
