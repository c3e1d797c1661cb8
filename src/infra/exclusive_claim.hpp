// ExclusiveClaim: names that at most one holder in the process may hold at
// a time, for work that must not run twice at once on the same target (two
// downloads into one partial file, two unpackings into one pack folder).
//
// take() answers a claim, or nothing while another holder has that name;
// the name is free again when the claim goes. Names are compared byte for
// byte, so callers pass a normalised absolute path. Any thread; the set's
// lock is held only inside take() and the destructor.
#pragma once

#include <optional>
#include <string>

namespace zolvar::infra {

class ExclusiveClaim {
 public:
  static std::optional<ExclusiveClaim> take(std::string name);

  ExclusiveClaim(ExclusiveClaim&& other) noexcept;
  ExclusiveClaim& operator=(ExclusiveClaim&&) = delete;
  ExclusiveClaim(const ExclusiveClaim&) = delete;
  ExclusiveClaim& operator=(const ExclusiveClaim&) = delete;
  ~ExclusiveClaim();

 private:
  explicit ExclusiveClaim(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

}  // namespace zolvar::infra
