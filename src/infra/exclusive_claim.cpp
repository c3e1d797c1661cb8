/*
 * Records the names held by live claims in one process-wide set under one mutex: take() adds a
 * name, and the destructor removes it.
 */
#include "infra/exclusive_claim.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace zolvar::infra {
namespace {

std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& claimed() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

std::optional<ExclusiveClaim> ExclusiveClaim::take(std::string name) {
  std::lock_guard lock(claims_mutex());
  // insert reports false for a name already held, so a second take of it answers nothing.
  if (!claimed().insert(name).second) return std::nullopt;
  return ExclusiveClaim(std::move(name));
}

// The moved-from claim is left empty, so its destructor frees nothing.
ExclusiveClaim::ExclusiveClaim(ExclusiveClaim&& other) noexcept : name_(std::exchange(other.name_, std::nullopt)) {}

ExclusiveClaim::~ExclusiveClaim() {
  if (!name_) return;
  std::lock_guard lock(claims_mutex());
  claimed().erase(*name_);
}

}  // namespace zolvar::infra
