// Config: the contents of config.json and its five sections.
//
// Plain value types; every member starts at its default, so a
// default-constructed Config is the default configuration and reading an
// empty object yields it. Readers are strict (see infra/json_reader.hpp):
// unknown keys are skipped, a recognised key given twice, a wrong type or an
// out-of-range integer ends reading with its description. Reading from text
// adds "at line L column C"; reading an in-memory value does not.
//
// save_config writes the pretty form to a temporary file in the same folder,
// flushes it to disk and renames it over config.json (see its comment), so a
// failed save never leaves a truncated file; the caller holds
// AppState.config's write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json.hpp"
#include "infra/json_reader.hpp"
#include "infra/result.hpp"

namespace zolvar::types {

// The largest config.json that is read (a hand-edited file is a few
// kilobytes; anything near this is no configuration).
inline constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;

// "127.0.0.1": the default of runtime.host.
std::string default_host();

// The thread count: automatic (JSON null) or an explicit count (a bare integer).
struct ThreadsConfig {
  std::optional<uint32_t> count;  // nullopt = automatic

  static ThreadsConfig automatic() { return {}; }
  static ThreadsConfig fixed(uint32_t n) { return ThreadsConfig{n}; }
  bool is_auto() const { return !count.has_value(); }
  bool operator==(const ThreadsConfig&) const = default;
};

struct RuntimeConfig {
  std::string provider = "llama.cpp";
  std::optional<std::string> binary_path;
  std::string host = default_host();
  uint16_t port = 11435;
  uint32_t context_size = 8192;
  ThreadsConfig threads;
  uint32_t gpu_layers = 0;
  std::vector<std::string> extra_args;

  static RuntimeConfig defaults() { return {}; }
  bool operator==(const RuntimeConfig&) const = default;
};

struct ManagerConfig {
  std::string api_host = "127.0.0.1";
  uint16_t api_port = 11434;
  bool auto_start_runtime = true;
  bool telemetry = false;

  static ManagerConfig defaults() { return {}; }
  bool operator==(const ManagerConfig&) const = default;
};

struct PathsConfig {
  std::string models_dir;
  std::string runtimes_dir;
  std::string logs_dir;
  std::string skills_dir;
  std::string indexes_dir;
  std::string adapters_dir;

  static PathsConfig defaults() { return {}; }
  bool operator==(const PathsConfig&) const = default;
};

struct SkillsConfig {
  bool enabled = true;
  bool auto_detect = true;
  std::map<std::string, std::string> overrides;

  static SkillsConfig defaults() { return {}; }
  bool operator==(const SkillsConfig&) const = default;
};

struct LoggingConfig {
  std::string level = "info";
  bool redact_user_code = true;

  static LoggingConfig defaults() { return {}; }
  bool operator==(const LoggingConfig&) const = default;
};

struct Config {
  std::string schema = "zolvar.config/v1";
  uint32_t version = 1;
  std::optional<std::string> active_model_id;
  RuntimeConfig runtime;
  ManagerConfig manager;
  PathsConfig paths;
  SkillsConfig skills;
  LoggingConfig logging;

  static Config defaults() { return {}; }
  bool operator==(const Config&) const = default;
};

const infra::json::Reader<Config>& config_reader();

// The whole text of config.json; errors are positioned.
infra::json::ReadResult<Config> read_config_text(std::string_view text);
// A value held in memory (update_config's merged value); no positions.
infra::json::ReadResult<Config> read_config(const Json& value);

// Every key in declaration order, nulls written.
OrderedJson to_json(const Config& config);
// The file form: two-space indentation, no final line break. Fails with a
// Json error only when a string is not valid UTF-8.
Result<std::string> config_to_pretty(const Config& config);
// The reply form of get_config / update_config: no whitespace at all.
Result<std::string> config_to_compact(const Config& config);

// Saves the pretty form over `config_file` with infra::replace_file: a
// temporary file beside the real file, then a rename, so a reader or a crash
// sees the old or the new content; through a symbolic link the file it names
// is replaced and the link stays; the file keeps its mode; a file this
// process may not write fails the save (Io) and is left as it was.
Status save_config(const Config& config, const std::filesystem::path& config_file);

// Deep merge of `patch` into `target` (objects merged key by key, every
// other value replaced whole; nothing is deleted). Does nothing unless both
// are objects.
void merge_json(Json& target, const Json& patch);

}  // namespace zolvar::types
