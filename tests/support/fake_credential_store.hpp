// FakeCredentialStore: an in-memory credential store for tests.
//
// Holds items by key; can be switched to answer every operation with the
// "keyring not available" error, or to refuse only writes or removals, so
// the paths where the system keyring is missing or refuses can be driven.
// Any thread may call.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "infra/credential_store.hpp"

namespace zolvar::testing {

class FakeCredentialStore : public infra::CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view key) override;
  Status write(std::string_view key, std::string_view label, std::string_view secret) override;
  Status remove(std::string_view key) override;

  // Every operation fails as when no Secret Service answers.
  void set_unavailable(bool unavailable);
  // Only writes (or only removals) are refused.
  void refuse_writes(bool refuse);
  void refuse_removals(bool refuse);

  std::map<std::string, std::string> items() const;
  // The secret of the only item, when there is exactly one.
  std::optional<std::string> only_secret() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  bool unavailable_ = false;
  bool refuse_writes_ = false;
  bool refuse_removals_ = false;
};

}  // namespace zolvar::testing
