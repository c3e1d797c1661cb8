// UTF-8 checks and lossy decoding.
//
// Paths and process arguments are byte strings; the front end and the JSON
// writer need valid UTF-8. These helpers validate (shortest forms only, no
// surrogates, nothing above U+10FFFF) and replace each invalid sequence with
// U+FFFD the way a "maximal subpart" decoder does. Pure; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zolvar::infra {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The native path bytes as text, lossily decoded.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace zolvar::infra
