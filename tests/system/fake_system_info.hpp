// A SystemInfo that answers chosen figures and counts how often it was read.
#pragma once

#include <atomic>

#include "commands/system/system_info.hpp"

namespace zolvar::testing {

class FakeSystemInfo : public commands::system::SystemInfo {
 public:
  explicit FakeSystemInfo(commands::system::SystemSnapshot snap) : snap_(std::move(snap)) {}
  commands::system::SystemSnapshot snapshot() const override {
    ++reads_;
    return snap_;
  }
  int reads() const { return reads_.load(); }

 private:
  commands::system::SystemSnapshot snap_;
  mutable std::atomic<int> reads_{0};
};

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

}  // namespace zolvar::testing
