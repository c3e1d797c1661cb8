/*
 * Scans argument lists for exact flags, or for the first argument with a given prefix, returning
 * the rest of it as the value.
 */
#include "startup/args.hpp"

namespace zolvar::startup {

bool has_flag(std::span<const char* const> argv, std::string_view flag) {
  for (const char* arg : argv) {
    if (arg != nullptr && std::string_view(arg) == flag) return true;
  }
  return false;
}

bool has_flag(const std::vector<std::string>& argv, std::string_view flag) {
  for (const auto& arg : argv) {
    if (arg == flag) return true;
  }
  return false;
}

std::optional<std::string> flag_value(const std::vector<std::string>& argv, std::string_view prefix) {
  for (const auto& arg : argv) {
    // The first match wins: with "--x=a" then "--x=b", the prefix "--x=" gives "a".
    if (std::string_view(arg).substr(0, prefix.size()) == prefix) return arg.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace zolvar::startup
