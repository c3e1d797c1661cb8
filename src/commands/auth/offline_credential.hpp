// The offline credential: a salted password verifier that lets a sign-in
// without network check the password before it hands out the stored session.
//
// One record at most, stored as the app_settings row `offline_credential`:
//   {"email", "salt", "hash", "algorithm", "opsLimit", "memLimit"}
// `salt` is 16 random bytes and `hash` the 32-byte Argon2id output, both as
// lower-case hex; the algorithm and its limits are recorded so a later build
// can raise the cost while old records still verify. The password itself is
// never stored.
//
// A stored record is checked only when its cost stays within a ceiling:
// four times, in passes and in memory each, the limits this build writes.
// A record above it (edited by hand, or planted) reads as no record, so an
// offline sign-in can never be held for minutes or run out of memory.
//
// derive_offline_credential and verify_password are slow by design: call
// them on a task thread and never while holding the connection lock. The
// store operations hold the lock for their one statement only.
#pragma once

#include <optional>
#include <string>

#include "infra/db.hpp"
#include "infra/password_hash.hpp"

namespace zolvar::commands::auth {

struct OfflineCredential {
  std::string email;
  std::string salt;
  std::string hash;
  std::string algorithm;
  infra::PasswordHashLimits limits;
};

// A new record for `email` and `password` with a fresh salt.
Result<OfflineCredential> derive_offline_credential(const std::string& email, const std::string& password,
                                                    const infra::PasswordHashLimits& limits);

// Whether `password` gives the record's hash (compared in constant time). A
// record of an unknown algorithm or limits verifies nothing.
bool verify_password(const OfflineCredential& credential, const std::string& password);

// Replaces the stored record (INSERT OR REPLACE, updated_at set by SQLite).
Status store_offline_credential(Database& db, const OfflineCredential& credential);
// The most a stored record may cost: four times the larger of `write_limits`
// and the production limits, in each of the two.
infra::PasswordHashLimits offline_credential_ceiling(const infra::PasswordHashLimits& write_limits);

// The stored record, or none when there is no row, it does not read as a
// record, or its limits exceed `ceiling` in either. Fails only with a
// database error.
Result<std::optional<OfflineCredential>> read_offline_credential(Database& db,
                                                                 const infra::PasswordHashLimits& ceiling);
// Removes the stored record on a connection the caller holds.
Status delete_offline_credential(Connection& conn);

}  // namespace zolvar::commands::auth
