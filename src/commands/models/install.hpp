// Installing a catalogue model: download, partial file, progress events and
// the installed_models row.
//
// install_model blocks its calling thread for the whole download (it runs
// as a task). The file is streamed piece by piece into "<id>.gguf.partial",
// checked to be a complete GGUF file (its header's tensors all within it),
// renamed to "<id>.gguf", and only then recorded in the store:
// until the rename and the row, nothing counts as installed, and an
// interrupted download leaves only the partial file. Two installations that
// would write the same partial file at once are not allowed: the second is
// refused at once while the first runs. Different models install in
// parallel. Events "model-progress" go to the EventSink; a failure
// emits no event of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infra/result.hpp"
#include "types/model.hpp"

namespace zolvar {
class Database;
}
namespace zolvar::core {
class CloudClient;
}
namespace zolvar::infra {
struct Endpoints;
}
namespace zolvar::infra {
class EventSink;
}

namespace zolvar::commands::models {

// What installation reads and writes; all borrowed for the call.
struct ModelsEnv {
  const core::CloudClient& cloud;
  const infra::Endpoints& endpoints;
  const std::filesystem::path& models_dir;
  Database& db;
  infra::EventSink& events;
};

struct InstallOptions {
  // A download that receives nothing for this long fails as a broken stream
  // (so a stalled server cannot hold an installation forever).
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::seconds(60);
  // Size of the pieces read from the network (fewer, larger file writes).
  std::size_t receive_buffer_size = 512 * 1024;
};

// A model id names files in the models directory: it must be one plain path
// component (not empty, not "." or "..", no '/' or '\\') and hold no NUL.
bool is_valid_model_id(std::string_view id);

// Emits "model-progress" {modelId, progress, status}.
void emit_model_progress(infra::EventSink& events, const std::string& model_id, uint32_t progress,
                         std::string_view status);

// downloaded / total * 100, truncated and saturated to uint32; a total of 0
// gives the largest value for any byte received and 0 otherwise.
uint32_t download_percentage(uint64_t downloaded, uint64_t total);

// The registry element's `downloadUrl` for `model_id` (the first element
// with that id decides); none on any failure. The reply's status is not
// tested: any body that is a JSON array is used.
std::optional<std::string> get_download_url_from_cloud(const std::string& registry_url, const std::string& model_id);

// Downloads and records the model. Errors: ModelNotFound (not in the
// catalogue, or no download URL), PathError (unusable id), Generic (the same
// model is being installed already), NetworkError (request, status or
// stream, or "Download incomplete: <reason>" when the received file is no
// complete GGUF file; it then stays as the partial file), Io (partial file,
// write, close, rename), Json, Database.
Status install_model(const ModelsEnv& env, const std::string& model_id, const InstallOptions& options = {});

}  // namespace zolvar::commands::models
