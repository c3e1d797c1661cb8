#include "commands/updates/updates.hpp"

#include <thread>

namespace zolvar::commands::updates {

OrderedJson to_json(const UpdateInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["available"] = info.available;
  j["currentVersion"] = info.current_version;
  j["latestVersion"] = info.latest_version;
  j["releaseNotes"] = optional_json(info.release_notes);
  j["downloadSize"] = optional_json(info.download_size);
  return j;
}

UpdateInfo check_for_update() {
  UpdateInfo info;
  info.current_version = std::string(kAppVersion);
  info.latest_version = info.current_version;
  return info;
}

void download_update(const UpdateTimings& timings) { std::this_thread::sleep_for(timings.download_wait); }

void install_update(const UpdateTimings& timings) { std::this_thread::sleep_for(timings.install_wait); }

void restart_app(const std::function<void()>& restart, const std::function<void()>& park) {
  if (restart) restart();
  park();
}

void park_forever() {
  // The shell ends the process shortly after restart(); until then this task
  // holds no lock and uses no processor time.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace zolvar::commands::updates
