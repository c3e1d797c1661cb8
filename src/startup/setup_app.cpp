#include "startup/setup_app.hpp"

#include "infra/executor.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <spdlog/spdlog.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "commands/models/installed_store.hpp"
#include "infra/exclusive_claim.hpp"
#include "infra/unicode.hpp"
#include "infra/utf8.hpp"
#include "state/app_state.hpp"

namespace zolvar::startup {

namespace fs = std::filesystem;

namespace {

// Runs one step of the hook; whatever escapes it is logged and absorbed, so
// the next step still runs.
template <class F>
void absorb(std::string_view step, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    spdlog::warn("Start-up step '{}' failed: {}", step, e.what());
  } catch (...) {
    spdlog::warn("Start-up step '{}' failed", step);
  }
}

std::string upper_first_character(std::string_view piece) {
  int32_t i = 0;
  UChar32 c = 0;
  const auto length = static_cast<int32_t>(piece.size());
  U8_NEXT(piece.data(), i, length, c);
  std::string out;
  if (c < 0) {
    out.assign(piece.substr(0, static_cast<std::size_t>(i)));  // not a character: kept
  } else {
    icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  }
  out.append(piece.substr(static_cast<std::size_t>(i)));
  return out;
}

using commands::models::DetectedModel;
using commands::models::first_installed_id;

DetectedModel describe_model_file(const fs::path& path) {
  DetectedModel m;
  m.file_name = infra::path_to_text(path.filename());
  m.path_text = infra::path_to_text(path);
  m.id = model_id_from_file_name(m.file_name);
  return m;
}

void activate_first_model(AppState& state) {
  {
    auto config = state.config.read();
    if (config && (*config)->active_model_id) return;
  }
  const auto id = first_installed_id(*state.db);
  if (!id) return;

  auto config = state.config.write();
  if (!config) return;
  // Another writer may have chosen a model since the read above.
  if ((*config)->active_model_id) return;
  (*config)->active_model_id = *id;
  // The in-memory choice stands even when the file cannot be written. A
  // config.json that did not read at start-up is the user's text: nothing
  // the user did not ask for saves over it.
  if (may_save_implicitly(**config)) {
    (void)save_config(state, **config);
  } else {
    spdlog::info("config.json did not read at start-up: the active model is set for this run only");
  }
  spdlog::info("Auto-activated model: {}", *id);
}

}  // namespace

bool has_gguf_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "gguf";
}

std::string model_id_from_file_name(std::string_view file_name) {
  constexpr std::string_view kSuffix = ".gguf";
  while (file_name.size() >= kSuffix.size() && file_name.substr(file_name.size() - kSuffix.size()) == kSuffix) {
    file_name.remove_suffix(kSuffix.size());
  }
  return std::string(file_name);
}

std::string display_name_from_id(std::string_view id) {
  std::string text(id);
  for (char& c : text)
    if (c == '-' || c == '_') c = ' ';

  std::string name;
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t piece_start = -1;
  auto end_piece = [&](int32_t end) {
    if (piece_start < 0) return;
    if (!name.empty()) name.push_back(' ');
    name += upper_first_character(std::string_view(text).substr(static_cast<std::size_t>(piece_start),
                                                                static_cast<std::size_t>(end - piece_start)));
    piece_start = -1;
  };
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && unicode::is_white_space(static_cast<char32_t>(c))) {
      end_piece(start);
    } else if (piece_start < 0) {
      piece_start = start;
    }
  }
  end_piece(length);
  return name;
}

void detect_orphaned_models(AppState& state) {
  const fs::path& dir = state.paths.models_dir;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;  // missing or unlistable: no registration and no activation

  auto known = commands::models::known_models(*state.db);
  std::vector<DetectedModel> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!has_gguf_extension(path.filename().native())) continue;
    std::error_code status_ec;
    if (!fs::is_regular_file(path, status_ec)) continue;  // links followed
    if (!known) continue;                                 // the store cannot be used
    // The store keeps paths as text: a name that is not UTF-8 would be
    // recorded as a path that does not exist.
    if (!infra::is_valid_utf8(path.native())) {
      spdlog::warn("Skipped model file {}: its name is not valid UTF-8", infra::path_to_text(path));
      continue;
    }
    DetectedModel m = describe_model_file(path);
    // A file counts as registered when its id or its path is; a file found
    // earlier in this scan counts too (x.gguf and x.gguf.gguf share an id).
    if (known->ids.count(m.id) || known->paths.count(m.path_text)) continue;
    known->ids.insert(m.id);
    known->paths.insert(m.path_text);
    std::error_code size_ec;
    const auto size = fs::file_size(path, size_ec);
    m.size_bytes = size_ec ? 0 : static_cast<int64_t>(size);
    m.name = display_name_from_id(m.id);
    found.push_back(std::move(m));
  }
  // One transaction: as separate statements each commit would wait for the
  // disk, which makes a folder of a thousand files take seconds while the
  // window waits. A row with the same id (for example one the local API
  // wrote meanwhile) stays as it is.
  commands::models::insert_detected_models(*state.db, found);
  // One line per insert attempt, whether the row went in or not.
  for (const auto& m : found) spdlog::info("Auto-detected model: {} at {}", m.id, m.path_text);
  activate_first_model(state);
}

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Removes each entry of `dir` that `leftover` picks, logging what went.
template <class Pick>
void remove_leftovers(const fs::path& dir, Pick leftover) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> picked;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (!type_ec && leftover(it->path(), type)) picked.push_back(it->path());
  }
  for (const auto& path : picked) {
    std::error_code remove_ec;
    fs::remove_all(path, remove_ec);
    if (remove_ec) {
      spdlog::warn("Could not remove {} left by an interrupted installation: {}", infra::path_to_text(path),
                   remove_ec.message());
    } else {
      spdlog::info("Removed {} left by an interrupted installation", infra::path_to_text(path));
    }
  }
}

}  // namespace

void clear_install_leftovers(const ZolvarPaths& paths) {
  // A skill pack's staging folder lives only as long as its installation.
  remove_leftovers(paths.skills_dir, [](const fs::path& path, fs::file_type type) {
    return type == fs::file_type::directory && starts_with(path.filename().native(), ".install-");
  });
  // A model's partial file stays only while its download runs; that
  // download holds the claim on its name, so a file whose claim can be taken
  // here belongs to nobody. The claim is held until the file is gone.
  std::vector<infra::ExclusiveClaim> claims;
  remove_leftovers(paths.models_dir, [&claims](const fs::path& path, fs::file_type type) {
    if (type != fs::file_type::regular && type != fs::file_type::symlink) return false;
    if (!ends_with(path.filename().native(), ".partial")) return false;
    std::error_code ec;
    const auto name = fs::absolute(path, ec).lexically_normal();
    if (ec) return false;
    auto claim = infra::ExclusiveClaim::take(name);
    if (!claim) return false;
    claims.push_back(std::move(*claim));
    return true;
  });
}

SetupContext SetupContext::for_process(std::shared_ptr<AppState> state, const ShellAccess& shell,
                                       infra::Executor& tasks, bool headless, std::function<void()> auto_start) {
  SetupContext ctx;
  ctx.state = std::move(state);
  ctx.hide_window = shell.hide_window;
  ctx.tasks = &tasks;
  ctx.headless = headless;
  ctx.cli = cli_install_env(shell.resource_dir, platform_signer());
  ctx.auto_start = std::move(auto_start);
  return ctx;
}

void setup_app(SetupContext& ctx) {
  if (ctx.headless && ctx.hide_window) absorb("hide window", [&] { ctx.hide_window("main"); });
  absorb("install command-line tool", [&] { install_cli_binary(ctx.cli); });
  if (ctx.state && ctx.sole_instance) {
    absorb("clear install leftovers", [&] { clear_install_leftovers(ctx.state->paths); });
  } else if (ctx.state) {
    spdlog::info(
        "Partial downloads and staging folders are left as they are: this launch runs without the instance lock, "
        "and another instance may be installing into the data folder");
  }
  if (ctx.state) absorb("detect models", [&] { detect_orphaned_models(*ctx.state); });
  if (!ctx.tasks) return;
  absorb("spawn auto-start", [&] {
    std::function<void()> task = ctx.auto_start;
    if (!task) task = [] { spdlog::info("Runtime auto-start is not available"); };
    if (auto started = ctx.tasks->submit(std::move(task)); !started)
      spdlog::warn("Runtime auto-start not started: {}", started.error().detail());
  });
}

}  // namespace zolvar::startup
