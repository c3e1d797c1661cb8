// CredentialStore: the operating system's store of secrets.
//
// The account's tokens live here, never in the database. An item is named by
// a key of ours (the caller decides what identifies it) and holds one secret
// text. On Linux the system store is the freedesktop Secret Service over
// D-Bus (GNOME Keyring, KWallet), reached through libsecret.
//
// When no Secret Service answers (no session bus, no keyring daemon) every
// operation fails with the Generic error "The system keyring is not
// available: <reason>"; a store that answers but refuses gives "The system
// keyring refused to <read|store|remove> the credential: <reason>". There is no
// fallback to any other storage.
//
// Threads: any thread may call; each call blocks until the store answers
// (D-Bus round trips, or a prompt to unlock the keyring). Secrets are never
// logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infra/result.hpp"

namespace zolvar::infra {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret stored under `key`, or none when there is no such item.
  virtual Result<std::optional<std::string>> read(std::string_view key) = 0;
  // Creates or replaces the item `key`; `label` is what keyring tools show.
  virtual Status write(std::string_view key, std::string_view label, std::string_view secret) = 0;
  // Removes the item `key`; no item is no failure.
  virtual Status remove(std::string_view key) = 0;
};

// The system's Secret Service. Connecting happens on the first operation, not
// here, so building it never fails.
std::shared_ptr<CredentialStore> system_credential_store();

// The two error texts, for stores other than the system's (tests, fakes).
ZolvarError keyring_unavailable(std::string_view reason);
ZolvarError keyring_refused(std::string_view operation, std::string_view reason);

}  // namespace zolvar::infra
