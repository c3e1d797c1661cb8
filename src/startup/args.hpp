// Command-line flag matching.
//
// A flag matches only an argument that is exactly the flag, byte for byte:
// case matters and nothing may follow it ("--from-cli=1" is no match). The
// program path takes part in the scan like any other argument.
//
// A value flag is "<prefix>VALUE": flag_value() gives the VALUE of the first
// argument that starts with the prefix (possibly empty), or nullopt when no
// argument does.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolvar::startup {

bool has_flag(std::span<const char* const> argv, std::string_view flag);
bool has_flag(const std::vector<std::string>& argv, std::string_view flag);
std::optional<std::string> flag_value(const std::vector<std::string>& argv, std::string_view prefix);

}  // namespace zolvar::startup
