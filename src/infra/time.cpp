/*
 * Writes UTC instants as RFC 3339 text. The time_point form splits nanoseconds into whole seconds
 * and a fraction. The seconds form builds the civil date and clock time itself, so years past a
 * time_point's range still format. The compact form reads the wall clock through gmtime_r.
 */
#include "infra/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace zolvar::infra {

std::string format_rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  // Floor towards negative infinity so instants before 1970 keep a
  // non-negative fraction.
  int64_t secs = ns_total / 1'000'000'000;
  int64_t frac = ns_total % 1'000'000'000;
  // Example: one nanosecond before the epoch first gives secs 0 and frac -1, because division
  // truncates; this step turns that into secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  return format_rfc3339(secs, static_cast<uint32_t>(frac));
}

std::string format_rfc3339(int64_t secs, uint32_t frac) {
  using namespace std::chrono;
  // Floor division: secs -1 gives (-86400)/86400 = -1, so the day is 1969-12-31 and day_secs is
  // 86399, written 23:59:59.
  const auto days = sys_days{} + std::chrono::days{secs >= 0 ? secs / 86400 : (secs - 86399) / 86400};
  const int64_t day_secs = secs - (days - sys_days{}).count() * 86400;
  const year_month_day ymd{days};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), day_secs / 3600,
                                (day_secs / 60) % 60, day_secs % 60);
  if (frac != 0) {
    // Example: 500000000 gives ".500", 123456000 gives ".123456" and 2000 gives ".000002".
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

std::string now_compact_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace zolvar::infra
