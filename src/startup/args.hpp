// Command-line flag matching.
//
// A flag matches only an argument that is exactly the flag, byte for byte:
// case matters and nothing may follow it ("--from-cli=1" is no match). The
// program path takes part in the scan like any other argument.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolvar::startup {

bool has_flag(std::span<const char* const> argv, std::string_view flag);
bool has_flag(const std::vector<std::string>& argv, std::string_view flag);

}  // namespace zolvar::startup
