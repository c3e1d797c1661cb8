// The program's version: one string for the whole program (the update check,
// the account service's requests, the local API's status, the window). It is
// set in one place, the project() call of the top-level CMakeLists.txt.
#pragma once

#include <string_view>

namespace zolvar {

inline constexpr std::string_view kVersion = ZOLVAR_VERSION;

}  // namespace zolvar
