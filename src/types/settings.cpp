/*
 * Writes the settings record as ordered JSON and as text, and reads it back from text or from a
 * parsed value through one shared reader. to_text turns any exception thrown while dumping into a
 * Result failure instead of letting it escape.
 */
#include "types/settings.hpp"

namespace zolvar::types {

namespace js = infra::json;

OrderedJson to_json(const AppSettings& s) {
  return {{"storageDirectory", s.storage_directory},
          {"updateCheckFrequency", s.update_check_frequency},
          {"launchAtStartup", s.launch_at_startup},
          {"defaultView", s.default_view},
          {"notifications",
           {{"updateAlerts", s.notifications.update_alerts}, {"downloadComplete", s.notifications.download_complete}}}};
}

Result<std::string> to_text(const AppSettings& s) {
  try {
    return to_json(s).dump();
  } catch (const std::exception& ex) {
    // The exception's message becomes the text of the Json error.
    return fail(ZolvarError::json(ex.what()));
  }
}

const js::Reader<AppSettings>& app_settings_reader() {
  // Built once on first call. notifications has its own nested record reader, so a missing or
  // non-boolean updateAlerts or downloadComplete fails the whole AppSettings read, just as a
  // missing top-level member does.
  static const js::Reader<AppSettings> reader =
      js::Record<AppSettings>("struct AppSettings", js::kObjectOnly)
          .required("storageDirectory", &AppSettings::storage_directory, js::string_value())
          .required("updateCheckFrequency", &AppSettings::update_check_frequency, js::string_value())
          .required("launchAtStartup", &AppSettings::launch_at_startup, js::boolean())
          .required("defaultView", &AppSettings::default_view, js::string_value())
          .required("notifications", &AppSettings::notifications,
                    js::Record<NotificationSettings>("struct NotificationSettings", js::kObjectOnly)
                        .required("updateAlerts", &NotificationSettings::update_alerts, js::boolean())
                        .required("downloadComplete", &NotificationSettings::download_complete, js::boolean())
                        .reader())
          .reader();
  return reader;
}

js::ReadResult<AppSettings> read_app_settings_text(std::string_view text) {
  return js::read_text(text, app_settings_reader());
}

js::ReadResult<AppSettings> read_app_settings(const Json& value) {
  return js::read_value(value, app_settings_reader());
}

}  // namespace zolvar::types
