/*
 * Runs the start-up hook. It hides the main window for a headless run and installs the
 * command-line tool. It registers each .gguf file in the models directory as an installed_models
 * row, activates an installed model when none is active, and spawns the runtime auto-start. Each
 * step goes through absorb, so an exception in one step is logged and the later steps still run.
 * Model detection needs the state, and the window and spawn steps need the app handle.
 */
#include "lib/setup_app.hpp"

#include <exception>
#include <initializer_list>
#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "infra/unicode.hpp"
#include "infra/utf8.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace zolvar::lib {

namespace fs = std::filesystem;

namespace {

// Matches by id or by path, so a file is skipped when either its id or its exact path text is
// already present.
constexpr std::string_view kExistsSql =
    "SELECT COUNT(*) FROM installed_models WHERE id = ?1 OR local_path = ?2";
// Only the id, name, file name, path and size come from the file; the other columns are fixed
// literals, and OR IGNORE leaves a conflicting row untouched.
constexpr std::string_view kInsertSql =
    "INSERT OR IGNORE INTO installed_models (id, name, version, filename, local_path, "
    "size_bytes, description, installed_at, sha256, format, quantization)\n"
    "         VALUES (?1, ?2, '1.0.0', ?3, ?4, ?5, 'Auto-detected model', datetime('now'), "
    "'', 'GGUF', 'Q4_K_M')";
// No ORDER BY is given, so the id returned is whichever row the query yields first.
constexpr std::string_view kFirstIdSql = "SELECT id FROM installed_models LIMIT 1";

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

// The first failure among the statuses of a series of binds.
Status all_ok(std::initializer_list<Status> statuses) {
  // Every bind in the list has already run before this is called, because the list is built first;
  // only the first failure is reported.
  for (const auto& s : statuses)
    if (!s) return s;
  return {};
}

std::string upper_first_character(std::string_view piece) {
  int32_t i = 0;
  UChar32 c = 0;
  const auto length = static_cast<int32_t>(piece.size());
  // The piece is never empty here, so one step reads its first code point or ill-formed subpart
  // and leaves i just after it.
  U8_NEXT(piece.data(), i, length, c);
  std::string out;
  if (c < 0) {
    out.assign(piece.substr(0, static_cast<std::size_t>(i)));  // not a character: kept
  } else {
    // Full upper-case mapping with the root locale may give several characters; for example,
    // U+00DF becomes "SS".
    icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  }
  out.append(piece.substr(static_cast<std::size_t>(i)));
  return out;
}

// The existence query: >0 registered, 0 not (also when the statement fails),
// nullopt when the connection lock is unusable.
std::optional<int64_t> registered_count(Database& db, const std::string& id,
                                        const std::string& path_text) {
  auto count = db.with_conn([&](Connection& conn) -> Result<int64_t> {
    auto stmt = ZTRY(conn.prepare(kExistsSql));
    if (auto s = all_ok({stmt.bind(1, id), stmt.bind(2, path_text)}); !s) return fail(s.error());
    if (!ZTRY(stmt.step())) return 0;
    return stmt.integer(0).value_or(0);
  });
  // A failed statement reads as 0, so the insert is still tried. Only a poisoned connection lock
  // yields nullopt, and that makes the caller skip the file.
  if (count) return *count;
  if (count.error() == Database::poisoned()) return std::nullopt;
  return 0;
}

void register_model_file(Database& db, const fs::path& path) {
  const std::string file_name = infra::path_to_text(path.filename());
  const std::string path_text = infra::path_to_text(path);
  const std::string id = model_id_from_file_name(file_name);

  const auto count = registered_count(db, id, path_text);
  if (!count || *count > 0) return;

  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is recorded as 0 when the file cannot be measured.
  const int64_t size_bytes = ec ? 0 : static_cast<int64_t>(size);
  const std::string name = display_name_from_id(id);

  // A failed or ignored insert changes nothing and is not an error here: a
  // row with the same id (for example one the local API wrote meanwhile)
  // stays as it is.
  (void)db.with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(kInsertSql));
    if (auto s = all_ok({stmt.bind(1, id), stmt.bind(2, name), stmt.bind(3, file_name),
                         stmt.bind(4, path_text), stmt.bind(5, size_bytes)});
        !s) {
      return s;
    }
    return stmt.run();
  });
  spdlog::info("Auto-detected model: {} at {}", id, path_text);
}

std::optional<std::string> first_installed_id(Database& db) {
  auto id = db.with_conn([](Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = ZTRY(conn.prepare(kFirstIdSql));
    if (!ZTRY(stmt.step())) return std::nullopt;
    return stmt.text(0);
  });
  return id ? *id : std::nullopt;
}

void activate_first_model(AppState& state) {
  {
    // The read handle is released at the end of this block, before write() is asked for below.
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
  // The in-memory choice stands even when the file cannot be written.
  (void)save_config(**config, state.paths.config_file);
  spdlog::info("Auto-activated model: {}", *id);
}

}  // namespace

bool has_gguf_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // dot == 0 rejects a bare ".gguf". The match is case-sensitive, so "m.gguf" passes while
  // "m.GGUF" and "m.gguf.part" do not.
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "gguf";
}

std::string model_id_from_file_name(std::string_view file_name) {
  constexpr std::string_view kSuffix = ".gguf";
  // Strips the suffix repeatedly, so "m.gguf.gguf" gives "m".
  while (file_name.size() >= kSuffix.size() &&
         file_name.substr(file_name.size() - kSuffix.size()) == kSuffix) {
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
    name += upper_first_character(
        std::string_view(text).substr(static_cast<std::size_t>(piece_start),
                                      static_cast<std::size_t>(end - piece_start)));
    piece_start = -1;
  };
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    // Ill-formed bytes (c < 0) never split a piece; they stay inside it. Example:
    // "llama-3_8b--chat" gives the pieces llama, 3, 8b and chat, and the name "Llama 3 8b Chat";
    // each run of separators becomes one blank.
    if (c >= 0 && unicode::is_white_space(static_cast<char32_t>(c))) {
      end_piece(start);
    } else if (piece_start < 0) {
      piece_start = start;
    }
  }
  // Flushes the last piece, which has no white space after it.
  end_piece(length);
  return name;
}

void detect_orphaned_models(AppState& state) {
  const fs::path& dir = state.paths.models_dir;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;  // missing or unlistable: no registration and no activation

  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An iteration error stops the scan, but the files registered so far remain and activation
    // still runs.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const auto file_name = entry.path().filename().native();
    if (!has_gguf_extension(file_name)) continue;
    // The name test runs before the status call, so only .gguf entries are examined, and a status
    // error counts as not a regular file.
    std::error_code status_ec;
    if (!fs::is_regular_file(entry.path(), status_ec)) continue;  // links followed
    register_model_file(*state.db, entry.path());
  }
  activate_first_model(state);
}

SetupContext SetupContext::for_process(std::shared_ptr<AppState> state, shell::AppHandle& app,
                                       bool headless, std::function<void()> auto_start) {
  SetupContext ctx;
  ctx.state = std::move(state);
  // Only the address is kept, so app must outlive the context.
  ctx.app = &app;
  ctx.headless = headless;
  ctx.cli = cli_install_env(app, platform_signer());
  ctx.auto_start = std::move(auto_start);
  return ctx;
}

void setup_app(SetupContext& ctx) {
  if (ctx.headless && ctx.app) absorb("hide window", [&] { ctx.app->hide_window("main"); });
  absorb("install command-line tool", [&] { install_cli_binary(ctx.cli); });
  if (ctx.state) absorb("detect models", [&] { detect_orphaned_models(*ctx.state); });
  if (!ctx.app) return;
  absorb("spawn auto-start", [&] {
    // An empty auto_start is replaced by a task that only logs, so spawn always receives a
    // callable.
    std::function<void()> task = ctx.auto_start;
    if (!task) task = [] { spdlog::info("Runtime auto-start is not available"); };
    ctx.app->spawn(std::move(task));
  });
}

}  // namespace zolvar::lib
