// RFC 3339 time text in UTC.
//
// The program's own time stamps are written as "YYYY-MM-DDTHH:MM:SS[.f]+00:00"
// with 0, 3, 6 or 9 fraction digits: as few as represent the instant exactly.
// Pure functions; safe from any thread; they cannot fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zolvar::infra {

std::string format_rfc3339(std::chrono::system_clock::time_point when);

// The instant `unix_seconds` + `nanoseconds` (below 10^9) after the epoch.
// Unlike a time_point this reaches past the year 2262; any year from 0 to
// 9999 is written with four digits.
std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds);

// The current time from the system clock.
std::string now_rfc3339();

// The current UTC time to the second in the compact form that suits a file
// name: "20250131T170509Z" (no colons).
std::string now_compact_utc();

}  // namespace zolvar::infra
