// FakeAppHandle: the desktop shell as the tests see it.
//
// Records every emitted event, hidden window, exit status, restart and opened
// URL, all behind one mutex so that any thread may call it. It owns a real
// executor for the tasks of the contexts it hands out, so join_tasks() can
// wait for every task started so far; the destructor waits for them too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_context.hpp"
#include "infra/executor.hpp"
#include "shell/app_handle.hpp"
#include "startup/setup_app.hpp"

namespace zolvar::testing {

struct EmittedEvent {
  std::string name;
  Json payload;
  std::string text;  // the payload as the shell would send it to the page
};

class FakeAppHandle : public shell::AppHandle {
 public:
  explicit FakeAppHandle(std::filesystem::path resource_dir = {});
  ~FakeAppHandle() override;

  void emit(std::string_view event, const Json& payload) override;
  // Records the text as given and its parsed value (discarded when it does
  // not parse, which a test then sees).
  void emit_json_text(std::string_view event, std::string payload_json) override;
  // Notes the piece's stream in the reply log, then records its payload.
  void emit_reply_piece(std::string_view event, const infra::ReplyPiece& piece) override;
  void end_reply(std::uint64_t stream) override;
  void hide_window(std::string_view label) override;
  void exit(int status) override;
  void restart() override;
  std::filesystem::path resource_dir() const override;
  void open_url(std::string_view url) override;

  // A command context over `state` whose events, exit and restart come here
  // and whose tasks run on this fake's executor.
  commands::CommandContext context(std::shared_ptr<AppState> state, bool from_cli = false);
  // What the start-up hook receives from the shell, pointing here.
  startup::ShellAccess shell_access();
  // The start-up hook's context over `state`: windows hidden here, tasks on
  // this fake's executor, the tool installer given `home` and
  // `resource_dir` (the rest of its environment left as it is by default).
  startup::SetupContext setup_context(std::shared_ptr<AppState> state, bool headless, std::filesystem::path home,
                                      std::filesystem::path resource_dir);
  infra::Executor& tasks() { return tasks_; }

  // Snapshots of what was recorded so far.
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  std::vector<std::string> hidden_windows() const;
  std::vector<int> exit_calls() const;
  int restart_calls() const;
  std::vector<std::string> opened_urls() const;
  // The streams of reply pieces and reply ends, in the order they came:
  // {stream, false} for a piece, {stream, true} for an end.
  std::vector<std::pair<std::uint64_t, bool>> reply_log() const;
  // Number of exceptions caught at the root of spawned tasks.
  int failed_tasks() const;

  // Waits until at least `count` events named `name` were emitted; answers
  // them all, or nullopt when `timeout` passed first.
  std::optional<std::vector<EmittedEvent>> wait_for_events(
      std::string_view name, size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Joins every task spawned so far (tasks spawned meanwhile are joined too).
  void join_tasks();

  void clear_events();

 protected:
  // Every emitted event passes here; a subclass may look at it first.
  virtual void record(EmittedEvent event);

 private:
  std::filesystem::path resource_dir_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> hidden_;
  std::vector<int> exits_;
  int restarts_ = 0;
  std::vector<std::string> urls_;
  std::vector<std::pair<std::uint64_t, bool>> reply_log_;
  infra::Executor tasks_;
};

}  // namespace zolvar::testing
