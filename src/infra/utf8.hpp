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

// The length of the well-formed sequence starting at byte `at` (1 to 4), or
// the length of its maximal ill-formed subpart as a negative number (at
// least 1 byte; a sequence cut short by the end of `bytes` is ill-formed).
int utf8_sequence_length(std::string_view bytes, std::size_t at);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The native path bytes as text, lossily decoded.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace zolvar::infra
