/*
 * Downloads a catalogue model into the models directory and records it in the installed_models
 * store. install_model looks the model up in the catalogue, checks its id, and claims the
 * partial-file path so that a second download of the same file is refused. It then takes a URL
 * from the registry, or from the built-in table when the registry has none. The HTTP stream drives
 * a DownloadSink: on_head creates the partial file only after a 2xx head, and on_data writes each
 * piece and emits progress. After the stream ends, the file is closed, checked as GGUF, renamed
 * and given its row.
 */
#include "commands/models/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "commands/models/catalogue.hpp"
#include "commands/models/installed_store.hpp"
#include "core/cloud.hpp"
#include "infra/db.hpp"
#include "infra/endpoints.hpp"
#include "infra/event_sink.hpp"
#include "infra/exclusive_claim.hpp"
#include "infra/file.hpp"
#include "infra/gguf.hpp"
#include "infra/http_client.hpp"
#include "infra/time.hpp"
#include "infra/utf8.hpp"
#include "types/events.hpp"

namespace zolvar::commands::models {

namespace {

// The partial file, written with plain system calls (no user-space buffer:
// every piece goes to the kernel before the next one is read).
class PartialFile {
 public:
  // O_TRUNC empties a partial file left by an earlier interrupted download, so each attempt writes
  // from byte 0 instead of appending to old bytes.
  static Result<PartialFile> create(const std::filesystem::path& path) {
    return PartialFile(ZTRY(infra::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)));
  }

  Status write_all(std::string_view bytes) { return infra::write_all(fd_.get(), bytes); }

  // An explicit close lets install_model return a close failure before the GGUF check and the
  // rename.
  Status close() { return fd_.close(); }

 private:
  explicit PartialFile(infra::UniqueFd fd) : fd_(std::move(fd)) {}
  infra::UniqueFd fd_;
};

// Turns an exception from dump() into a Json error, so it cannot escape install_model. With the
// default strict handler, text that is not valid UTF-8 throws.
Result<std::string> json_text(const OrderedJson& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return fail(ZolvarError::json(e.what()));
  }
}

// The body of one download: creates the partial file once the head says
// 2xx, writes every piece and emits progress. Remembers the first failure
// of its own so the caller can tell it from a transport failure.
struct DownloadSink {
  // These references borrow install_model's locals, so the sink must not outlive that call.
  infra::EventSink& events;
  const std::string& model_id;
  const std::filesystem::path& partial_path;
  // Serves as the total when the head declares no Content-Length.
  uint64_t catalogue_size;

  std::optional<PartialFile> file;
  // Set only when on_head refused a non-2xx head, so the caller can report the status instead of a
  // stream error.
  std::optional<long> refused_status;
  // A local create or write failure. install_model checks it first, so a disk error is not
  // reported as the network failure that the aborted stream also produces.
  std::optional<ZolvarError> own_error;
  uint64_t total = 0;
  uint64_t downloaded = 0;
  // The highest percentage already emitted. An event goes out only when the percentage rises, so
  // there is at most one event per whole percent, and the first one comes at 1.
  uint32_t last = 0;

  // Returning false from either callback aborts the stream.
  bool on_head(const infra::HttpResponseHead& head) {
    if (!head.success()) {
      refused_status = head.status;
      return false;
    }
    total = head.content_length.value_or(catalogue_size);
    auto created = PartialFile::create(partial_path);
    if (!created) {
      own_error = std::move(created).error();
      return false;
    }
    file.emplace(std::move(*created));
    return true;
  }

  bool on_data(std::string_view piece) {
    if (auto written = file->write_all(piece); !written) {
      own_error = std::move(written).error();
      return false;
    }
    downloaded += piece.size();
    // The value is capped at 99 so that 100 comes only with "installed". For example, a wrong
    // catalogue size of 1000 with 1500 bytes received gives 150, which is sent as 99.
    uint32_t percent = download_percentage(downloaded, total);
    if (percent > last) {
      last = percent;
      emit_model_progress(events, model_id, std::min<uint32_t>(percent, 99), "installing");
    }
    return true;
  }
};

}  // namespace

// The three-character string_view puts the NUL into the set. A plain literal would end at it.
bool is_valid_model_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void emit_model_progress(infra::EventSink& events, const std::string& model_id, uint32_t progress,
                         std::string_view status) {
  types::emit_event(events, types::ModelProgressEvent{model_id, progress, std::string(status)});
}

// For example, 512 of 2048 bytes gives 25.0, so 25, and 2047 of 2048 gives 99.95, truncated to 99.
// The negated comparison also catches values equal to the maximum.
uint32_t download_percentage(uint64_t downloaded, uint64_t total) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  if (total == 0) return downloaded > 0 ? kMax : 0;
  double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  if (!(percent < static_cast<double>(kMax))) return kMax;
  return static_cast<uint32_t>(std::trunc(percent));
}

// Any HTTP failure, a body that is not a JSON array, or no matching element gives nullopt, so the
// caller falls back to the built-in URLs.
std::optional<std::string> get_download_url_from_cloud(const std::string& registry_url, const std::string& model_id) {
  infra::HttpClient client;
  auto response = client.get(registry_url);
  if (!response) return std::nullopt;
  auto elements = parse_registry_array(response->body);
  if (!elements) return std::nullopt;
  for (const auto& element : *elements) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string() || id->get<std::string>() != model_id) continue;
    auto url = element.find("downloadUrl");
    if (url != element.end() && url->is_string()) return url->get<std::string>();
    // The first element with the id decides: if its downloadUrl is missing or not a string, later
    // elements are not consulted.
    return std::nullopt;
  }
  return std::nullopt;
}

Status install_model(const ModelsEnv& env, const std::string& model_id, const InstallOptions& options) {
  auto catalogue = list_models(env.cloud, env.endpoints.model_registry_url);
  auto found =
      std::find_if(catalogue.begin(), catalogue.end(), [&](const types::Model& m) { return m.id == model_id; });
  if (found == catalogue.end()) return fail(ZolvarError::model_not_found(model_id));
  const types::Model model = *found;

  // The id is checked only after the catalogue lookup, so an unknown id reports ModelNotFound even
  // when it is also unusable. The replace handler quotes the id without throwing on invalid UTF-8.
  if (!is_valid_model_id(model_id))
    return fail(
        ZolvarError::path("Invalid model id: " + Json(model_id).dump(-1, ' ', false, Json::error_handler_t::replace)));

  const std::string filename = model_id + ".gguf";
  const std::filesystem::path final_path = env.models_dir / filename;
  const std::filesystem::path partial_path = env.models_dir / (filename + ".partial");
  // A second installation of the same file is refused instead of interleaving
  // two streams in one file.
  auto slot = infra::ExclusiveClaim::take(std::filesystem::absolute(partial_path).lexically_normal());
  if (!slot)
    return fail(ZolvarError::generic(
        fmt::format("Model {} is already being installed; wait for that download to end", model_id)));

  std::optional<std::string> url = get_download_url_from_cloud(env.endpoints.model_registry_url, model_id);
  if (!url) {
    auto builtin = env.endpoints.builtin_download_urls.find(model_id);
    if (builtin == env.endpoints.builtin_download_urls.end())
      return fail(ZolvarError::model_not_found(fmt::format("No download URL for {}", model_id)));
    url = builtin->second;
  }

  emit_model_progress(env.events, model_id, 0, "installing");

  infra::HttpClientOptions client_options;
  client_options.idle_timeout = options.idle_timeout;
  client_options.receive_buffer_size = options.receive_buffer_size;
  infra::HttpClient client(client_options);
  // file, refused_status and own_error start empty. Their state after the stream tells
  // install_model how far the download got.
  DownloadSink sink{env.events, model_id, partial_path, model.size, {}, {}, {}};
  infra::HttpStreamHandler handler;
  handler.on_head = [&sink](const infra::HttpResponseHead& head) { return sink.on_head(head); };
  handler.on_data = [&sink](std::string_view piece) { return sink.on_data(piece); };
  auto streamed = client.stream(infra::HttpRequest::get(*url), handler);

  // The checks run in a set order: the sink's own failure, then a refused status, then the
  // transport error. Each later check assumes the earlier ones did not apply.
  if (sink.own_error) return fail(std::move(*sink.own_error));
  if (sink.refused_status)
    return fail(ZolvarError::network(
        fmt::format("Download returned status {}", infra::http_status_text(*sink.refused_status))));
  if (!streamed) {
    // Whether the head had arrived decides between the two texts.
    const auto& error = streamed.error();
    // A created file means the head had arrived. A Body error also counts as a failure during the
    // body.
    if (sink.file || error.kind == infra::HttpErrorKind::Body)
      return fail(ZolvarError::network(fmt::format("Download stream error: {}", error.message)));
    return fail(ZolvarError::network(fmt::format("Download failed: {}", error.message)));
  }

  // The stream reported success but on_head never accepted a head.
  if (!sink.file) return fail(ZolvarError::network("Download failed: no response"));
  if (auto closed = sink.file->close(); !closed) return closed;
  // A connection that closes early without a declared length looks like a
  // finished body: only the file's own header tells whether it is whole.
  if (auto layout = infra::gguf::check_file(partial_path); !layout)
    return fail(ZolvarError::network(fmt::format("Download incomplete: {}", layout.error())));
  std::error_code ec;
  // On POSIX, rename replaces an existing "<id>.gguf" in a single step.
  std::filesystem::rename(partial_path, final_path, ec);
  if (ec) return fail(ZolvarError::io(ec));

  const std::string installed_at = infra::now_rfc3339();
  const std::string capabilities = ZTRY(json_text(OrderedJson(model.capabilities)));
  const std::string requirements = ZTRY(json_text(types::to_json(model.hardware_requirements)));
  const InstalledRow row{.id = model.id,
                         .name = model.name,
                         .version = model.version,
                         .filename = filename,
                         .local_path = infra::path_to_text(final_path),
                         .size_bytes = sink.downloaded,
                         .description = model.description,
                         .capabilities_json = capabilities,
                         .hardware_requirements_json = requirements,
                         .release_date = model.release_date,
                         .installed_at = installed_at};
  if (auto written = replace_installed_row(env.db, row); !written) return written;

  emit_model_progress(env.events, model_id, 100, "installed");
  return {};
}

}  // namespace zolvar::commands::models
