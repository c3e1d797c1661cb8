// The start-up hook: what runs once on the main thread right after the shell
// has built the window "main", before any command from the page is delivered.
//
// In order: hide "main" when started with --headless; install the command-
// line tool; remove what interrupted installations left (see
// clear_install_leftovers; only as the data folder's only instance); register the .gguf files of the models directory
// that the store does not know; make the first installed model active when none is; spawn
// the runtime auto-start task on the shell's runtime without waiting for it.
// The hook never fails: every error on the way is absorbed (and logged where
// it is worth a line), so a damaged installation never keeps the application
// from opening. It blocks the main thread for its whole run; the local API's
// thread may use the same table and configuration meanwhile, which is why the
// activation checks the active model again under the write lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "startup/cli_installer.hpp"

namespace zolvar {
class AppState;
struct ZolvarPaths;
}  // namespace zolvar
namespace zolvar::infra {
class EventSink;
class Executor;
}  // namespace zolvar::infra

namespace zolvar::startup {

// What the hook needs of the desktop shell; the shell fills it in.
struct ShellAccess {
  infra::EventSink& events;
  std::function<void(std::string_view label)> hide_window;
  std::filesystem::path resource_dir;  // empty: not known
};

struct SetupContext {
  std::shared_ptr<AppState> state;
  // Hides a window by label; empty: nothing is hidden.
  std::function<void(std::string_view label)> hide_window;
  // Where the auto-start task runs; not owned. Null: no task is started.
  infra::Executor* tasks = nullptr;
  bool headless = false;
  // Where the tool installer looks and writes (see cli_installer.hpp).
  CliInstallEnv cli;
  // The runtime auto-start, run as a task of `tasks`. Empty: a task that
  // only logs that auto-start is not available.
  std::function<void()> auto_start;
  // Whether this process is the data folder's only instance (it holds the
  // instance lock). Otherwise another instance may be installing into the
  // folder, and what interrupted installations seem to have left stays.
  bool sole_instance = true;
  // The context of this process: the installer environment comes from the
  // shell's resource directory, the user's home and the platform signer.
  static SetupContext for_process(std::shared_ptr<AppState> state, const ShellAccess& shell, infra::Executor& tasks,
                                  bool headless, std::function<void()> auto_start = {});
};

void setup_app(SetupContext& ctx);

// Registers the model files found on disk and activates a first model (the
// hook's middle steps). A file whose path is not valid UTF-8 is skipped with
// a warning (the store keeps paths as text). Nothing happens when the models
// directory cannot be listed. Never fails.
void detect_orphaned_models(AppState& state);

// Removes what installations that ended with the process (a kill, a crash)
// left behind: the skill packs' staging folders (skills/.install-*) and the
// models' partial downloads (models/*.partial) that no installation of this
// process is writing. Neither ever counts as installed. Logs each removal;
// never fails (what cannot be removed is logged and stays).
void clear_install_leftovers(const ZolvarPaths& paths);

// The id of a model file: its name with every trailing ".gguf" removed.
std::string model_id_from_file_name(std::string_view file_name);

// The display name of an id: '-' and '_' become blanks, the text is split at
// runs of Unicode white space, each piece gets its first character upper-cased
// (full case mapping; the rest is kept) and the pieces are joined by single
// blanks.
std::string display_name_from_id(std::string_view id);

// Whether a directory entry's name marks a model file: an extension (the text
// after the last dot, where a leading dot alone does not count) of exactly
// "gguf".
bool has_gguf_extension(std::string_view file_name);

}  // namespace zolvar::startup
