/*
 * Reads config.json into Config through one reader per section and writes it back as ordered JSON.
 * Each section reader is a Record whose keys are all optional, so a key that is left out keeps the
 * struct's default. config_reader() combines the section readers once, and both read_config_text()
 * and read_config() use it. to_json() builds the ordered tree, and dump() turns it into text
 * without letting the JSON library's exceptions escape. save_config() writes that text through
 * infra::replace_file, and merge_json() applies a patch to a plain Json value.
 */
#include "types/config.hpp"

#include "infra/file.hpp"

#include <cstdio>

namespace zolvar::types {

namespace js = infra::json;

std::string default_host() { return "127.0.0.1"; }

namespace {

// JSON null means automatic, and an unsigned integer up to 4294967295 means a fixed count, so 8
// gives fixed(8). Anything else, including 4294967296 or a string, ends reading with the walk's
// custom error at that node.
js::Reader<ThreadsConfig> threads_config_reader() {
  return [](const js::Node& node, ThreadsConfig& out, js::Walk& walk) -> js::ReadStatus {
    if (node.kind == js::Node::Kind::Null) {
      out = ThreadsConfig::automatic();
      return {};
    }
    if (node.kind == js::Node::Kind::Unsigned && node.unsigned_integer <= 0xFFFFFFFFull) {
      out = ThreadsConfig::fixed(static_cast<uint32_t>(node.unsigned_integer));
      return {};
    }
    return tl::unexpected(walk.custom(node, "data did not match any variant of untagged enum ThreadsConfig"));
  };
}

// Every key is optional, so {"port": 8080} changes only the port and keeps the struct's other
// defaults; binaryPath accepts null, which gives nullopt.
js::Reader<RuntimeConfig> runtime_config_reader() {
  return js::Record<RuntimeConfig>("struct RuntimeConfig", js::kObjectOnly)
      .optional("provider", &RuntimeConfig::provider, js::string_value())
      .optional("binaryPath", &RuntimeConfig::binary_path, js::nullable(js::string_value()))
      .optional("host", &RuntimeConfig::host, js::string_value())
      .optional("port", &RuntimeConfig::port, js::u16())
      .optional("contextSize", &RuntimeConfig::context_size, js::u32())
      .optional("threads", &RuntimeConfig::threads, threads_config_reader())
      .optional("gpuLayers", &RuntimeConfig::gpu_layers, js::u32())
      .optional("extraArgs", &RuntimeConfig::extra_args, js::sequence(js::string_value()))
      .reader();
}

js::Reader<ManagerConfig> manager_config_reader() {
  return js::Record<ManagerConfig>("struct ManagerConfig", js::kObjectOnly)
      .optional("apiHost", &ManagerConfig::api_host, js::string_value())
      .optional("apiPort", &ManagerConfig::api_port, js::u16())
      .optional("autoStartRuntime", &ManagerConfig::auto_start_runtime, js::boolean())
      .optional("telemetry", &ManagerConfig::telemetry, js::boolean())
      .reader();
}

// Each directory defaults to the empty string when its key is absent.
js::Reader<PathsConfig> paths_config_reader() {
  return js::Record<PathsConfig>("struct PathsConfig", js::kObjectOnly)
      .optional("modelsDir", &PathsConfig::models_dir, js::string_value())
      .optional("runtimesDir", &PathsConfig::runtimes_dir, js::string_value())
      .optional("logsDir", &PathsConfig::logs_dir, js::string_value())
      .optional("skillsDir", &PathsConfig::skills_dir, js::string_value())
      .optional("indexesDir", &PathsConfig::indexes_dir, js::string_value())
      .optional("adaptersDir", &PathsConfig::adapters_dir, js::string_value())
      .reader();
}

js::Reader<SkillsConfig> skills_config_reader() {
  return js::Record<SkillsConfig>("struct SkillsConfig", js::kObjectOnly)
      .optional("enabled", &SkillsConfig::enabled, js::boolean())
      .optional("autoDetect", &SkillsConfig::auto_detect, js::boolean())
      .optional("overrides", &SkillsConfig::overrides, js::string_map(js::string_value()))
      .reader();
}

js::Reader<LoggingConfig> logging_config_reader() {
  return js::Record<LoggingConfig>("struct LoggingConfig", js::kObjectOnly)
      .optional("level", &LoggingConfig::level, js::string_value())
      .optional("redactUserCode", &LoggingConfig::redact_user_code, js::boolean())
      .reader();
}

// An indent of -1 gives the compact form and 2 gives the pretty one. An exception from dump, such
// as one raised on a string that is not valid UTF-8, comes back as a Json error instead of
// escaping.
Result<std::string> dump(const OrderedJson& j, int indent) {
  try {
    return j.dump(indent);
  } catch (const std::exception& ex) {
    return fail(ZolvarError::json(ex.what()));
  }
}

}  // namespace

// OrderedJson keeps insertion order, so the order of the assignments below is the key order of the
// file and of every reply. Members that are nullopt become null rather than being left out.
OrderedJson to_json(const Config& c) {
  OrderedJson runtime = OrderedJson::object();
  runtime["provider"] = c.runtime.provider;
  runtime["binaryPath"] = optional_json(c.runtime.binary_path);
  runtime["host"] = c.runtime.host;
  runtime["port"] = c.runtime.port;
  runtime["contextSize"] = c.runtime.context_size;
  // Automatic threads write null and a fixed count writes the number, which is exactly what
  // threads_config_reader accepts back.
  runtime["threads"] = optional_json(c.runtime.threads.count);
  runtime["gpuLayers"] = c.runtime.gpu_layers;
  // The key is set to an empty array first, so when there are no arguments the file holds []
  // instead of leaving the key out.
  runtime["extraArgs"] = OrderedJson::array();
  for (const auto& arg : c.runtime.extra_args) runtime["extraArgs"].push_back(arg);

  OrderedJson manager = OrderedJson::object();
  manager["apiHost"] = c.manager.api_host;
  manager["apiPort"] = c.manager.api_port;
  manager["autoStartRuntime"] = c.manager.auto_start_runtime;
  manager["telemetry"] = c.manager.telemetry;

  OrderedJson paths = OrderedJson::object();
  paths["modelsDir"] = c.paths.models_dir;
  paths["runtimesDir"] = c.paths.runtimes_dir;
  paths["logsDir"] = c.paths.logs_dir;
  paths["skillsDir"] = c.paths.skills_dir;
  paths["indexesDir"] = c.paths.indexes_dir;
  paths["adaptersDir"] = c.paths.adapters_dir;

  OrderedJson skills = OrderedJson::object();
  skills["enabled"] = c.skills.enabled;
  skills["autoDetect"] = c.skills.auto_detect;
  // The same applies to overrides: an empty map still writes {}.
  skills["overrides"] = OrderedJson::object();
  for (const auto& [k, v] : c.skills.overrides) skills["overrides"][k] = v;

  OrderedJson logging = OrderedJson::object();
  logging["level"] = c.logging.level;
  logging["redactUserCode"] = c.logging.redact_user_code;

  OrderedJson j = OrderedJson::object();
  j["$schema"] = c.schema;
  j["version"] = c.version;
  j["activeModelId"] = optional_json(c.active_model_id);
  j["runtime"] = std::move(runtime);
  j["manager"] = std::move(manager);
  j["paths"] = std::move(paths);
  j["skills"] = std::move(skills);
  j["logging"] = std::move(logging);
  return j;
}

// This is a function-local static, built on the first call (C++ makes that initialisation
// thread-safe) and handed out by reference afterwards.
const js::Reader<Config>& config_reader() {
  static const js::Reader<Config> reader =
      js::Record<Config>("struct Config", js::kObjectOnly)
          .optional("$schema", &Config::schema, js::string_value())
          .optional("version", &Config::version, js::u32())
          .optional("activeModelId", &Config::active_model_id, js::nullable(js::string_value()))
          .optional("runtime", &Config::runtime, runtime_config_reader())
          .optional("manager", &Config::manager, manager_config_reader())
          .optional("paths", &Config::paths, paths_config_reader())
          .optional("skills", &Config::skills, skills_config_reader())
          .optional("logging", &Config::logging, logging_config_reader())
          .reader();
  return reader;
}

js::ReadResult<Config> read_config_text(std::string_view text) { return js::read_text(text, config_reader()); }

js::ReadResult<Config> read_config(const Json& value) { return js::read_value(value, config_reader()); }

Result<std::string> config_to_pretty(const Config& config) { return dump(to_json(config), 2); }

Result<std::string> config_to_compact(const Config& config) { return dump(to_json(config), -1); }

// The text is built before the file is touched, so a serialisation failure leaves config.json as
// it was.
Status save_config(const Config& config, const std::filesystem::path& config_file) {
  auto text = config_to_pretty(config);
  if (!text) return fail(std::move(text).error());
  return infra::replace_file(config_file, *text, 0644);
}

// For example, target {"runtime":{"port":1,"host":"a"}} with patch
// {"runtime":{"port":2},"version":null} gives {"runtime":{"port":2,"host":"a"},"version":null};
// arrays are replaced whole.
void merge_json(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) return;
  // Json keeps keys sorted, so this visits them in ascending byte order.
  for (const auto& [key, value] : patch.items()) {
    if (value.is_object()) {
      // When target already holds a non-object under this key, the recursive call returns at once,
      // so the key keeps its value and that part of the patch is ignored.
      if (!target.contains(key)) target[key] = Json::object();
      merge_json(target[key], value);
    } else {
      target[key] = value;
    }
  }
}

}  // namespace zolvar::types
