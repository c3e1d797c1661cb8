// runtime.log: where the server's output is appended, how much of it is
// read back, and its one kept generation.
//
// The log grows with every launch and holds whatever the server printed, so
// it is never read whole and never trusted to be UTF-8: readers take its
// last kTailBytes, starting at a line start, with invalid UTF-8 replaced by
// U+FFFD. At each launch a log above kRotateBytes is renamed to
// "runtime.log.1" (replacing the previous generation) before the new server
// writes. Blocking file I/O; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "infra/result.hpp"

namespace zolvar::commands::runtime {

inline constexpr std::size_t kTailBytes = 1024 * 1024;
inline constexpr std::uintmax_t kRotateBytes = 10 * 1024 * 1024;

// The last `max_bytes` of the file as UTF-8 text: when the file is longer,
// the text begins after the first line break of that window (so no line is
// cut at its start). A missing file gives "". Io error when it cannot be
// opened or read, or is not a regular file.
Result<std::string> read_log_tail(const std::filesystem::path& log, std::size_t max_bytes = kTailBytes);

// Lines of `text` split at "\n" ("\r" before it dropped; a final line break
// starts no empty line), the last `count` of them, newest first.
std::vector<std::string> last_lines_newest_first(const std::string& text, std::size_t count);

// Renames `log` to "<log>.1" when it is larger than `limit`; failures are
// logged and otherwise ignored (the launch goes on, appending).
void rotate_log_if_large(const std::filesystem::path& log, std::uintmax_t limit = kRotateBytes);

}  // namespace zolvar::commands::runtime
