/*
 * Keeps credentials in a map guarded by one mutex, with three switches that make operations fail
 * with the errors of infra/credential_store. The unavailable switch is checked first in each
 * operation, so it wins over the refusal switches.
 */
#include "support/fake_credential_store.hpp"

namespace zolvar::testing {

namespace {
constexpr const char* kNoService = "The name org.freedesktop.secrets was not provided by any .service files";
}

Result<std::optional<std::string>> FakeCredentialStore::read(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return fail(infra::keyring_unavailable(kNoService));
  auto it = items_.find(std::string(key));
  // A missing key is a success with no value, not an error.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

// The label is ignored; only key and secret are stored, and a write to an existing key replaces
// its secret.
Status FakeCredentialStore::write(std::string_view key, std::string_view, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return fail(infra::keyring_unavailable(kNoService));
  if (refuse_writes_) return fail(infra::keyring_refused("store", "Cannot create an item in a locked collection"));
  items_[std::string(key)] = std::string(secret);
  return {};
}

Status FakeCredentialStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return fail(infra::keyring_unavailable(kNoService));
  if (refuse_removals_) return fail(infra::keyring_refused("remove", "Cannot delete an item in a locked collection"));
  // Removing a key that is not there still succeeds.
  items_.erase(std::string(key));
  return {};
}

void FakeCredentialStore::set_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

void FakeCredentialStore::refuse_writes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_writes_ = refuse;
}

void FakeCredentialStore::refuse_removals(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_removals_ = refuse;
}

std::map<std::string, std::string> FakeCredentialStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::optional<std::string> FakeCredentialStore::only_secret() const {
  std::lock_guard lock(mutex_);
  // Zero items or several give nullopt.
  if (items_.size() != 1) return std::nullopt;
  return items_.begin()->second;
}

}  // namespace zolvar::testing
