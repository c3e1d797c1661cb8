// The update commands: check_for_update, download_update, install_update and
// restart_app.
//
// The application has no update source: the check answers at once that the
// running version is the latest, download and install only wait a fixed time
// and succeed, and restart really restarts the application through the shell.
// All four run as tasks on the shell's runtime (one thread per call), so a
// wait here blocks only its own call; none of them touches shared state or
// takes a lock, and none fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "infra/json.hpp"
#include "infra/version.hpp"

namespace zolvar::commands::updates {

// The version of the running application, as its window context states it.
inline constexpr std::string_view kAppVersion = kVersion;

struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::optional<std::string> release_notes;
  std::optional<std::uint64_t> download_size;
};

// Keys in declaration order; absent members as null.
OrderedJson to_json(const UpdateInfo& info);

// How long the stand-in steps take. Production uses the defaults.
struct UpdateTimings {
  std::chrono::milliseconds download_wait{2000};
  std::chrono::milliseconds install_wait{500};
};

// No update source exists: the running version is always the latest.
UpdateInfo check_for_update();

// Waits `timings.download_wait` on the calling thread; downloads nothing.
void download_update(const UpdateTimings& timings);

// Waits `timings.install_wait` on the calling thread; installs nothing.
void install_update(const UpdateTimings& timings);

// Calls `restart` (the shell ends the loop, starts the executable again with
// the same arguments and exits 0; empty: nothing happens), then calls `park`,
// which in production blocks the calling task for good so that the call is
// never answered.
void restart_app(const std::function<void()>& restart, const std::function<void()>& park);

// Blocks the calling thread until the process ends.
[[noreturn]] void park_forever();

}  // namespace zolvar::commands::updates
