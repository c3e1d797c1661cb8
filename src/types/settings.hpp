// AppSettings: the settings page's record, stored whole as one JSON text.
//
// Every member is required when read (from the command argument or from the
// stored text); unknown members are ignored; a member given twice is refused.
// The backend stores and returns the values and acts on none of them.
#pragma once

#include <string>
#include <string_view>

#include "infra/json.hpp"
#include "infra/json_reader.hpp"
#include "infra/result.hpp"

namespace zolvar::types {

struct NotificationSettings {
  bool update_alerts = false;
  bool download_complete = false;
  bool operator==(const NotificationSettings&) const = default;
};

struct AppSettings {
  std::string storage_directory;
  std::string update_check_frequency;
  bool launch_at_startup = false;
  std::string default_view;
  NotificationSettings notifications;

  bool operator==(const AppSettings&) const = default;
};

// Keys in declaration order, notifications nested.
OrderedJson to_json(const AppSettings& settings);
// Compact text, keys in declaration order (the stored form). Fails with a
// Json error only when a string is not valid UTF-8.
Result<std::string> to_text(const AppSettings& settings);

const infra::json::Reader<AppSettings>& app_settings_reader();
infra::json::ReadResult<AppSettings> read_app_settings_text(std::string_view text);
infra::json::ReadResult<AppSettings> read_app_settings(const Json& value);

}  // namespace zolvar::types
