/*
 * Implements the test shell: every AppHandle call is stored in vectors behind one mutex, and
 * emitted events go through record, which wakes wait_for_events through a condition variable.
 * Reply pieces and reply ends are also logged by stream, in arrival order. The contexts it hands
 * out route exit, restart and window hiding back to these recorders and run their tasks on the
 * owned executor, so join_tasks and the destructor can wait for them. Each such context refers to
 * this object, which must outlive it.
 */
#include "support/fake_app_handle.hpp"

#include <utility>

namespace zolvar::testing {

FakeAppHandle::FakeAppHandle(std::filesystem::path resource_dir) : resource_dir_(std::move(resource_dir)) {}

// Joining here keeps tasks that still refer to this fake from running after it is gone.
FakeAppHandle::~FakeAppHandle() { join_tasks(); }

void FakeAppHandle::emit(std::string_view event, const Json& payload) {
  // The text comes from shell::event_payload_text, so tests see the same text the page would
  // receive.
  record({std::string(event), payload, shell::event_payload_text(payload)});
}

void FakeAppHandle::emit_json_text(std::string_view event, std::string payload_json) {
  // Parsing without exceptions keeps a malformed text from throwing on the emitting thread.
  Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  record({std::string(event), std::move(payload), std::move(payload_json)});
}

// The lock is released before the base call, so that if the base emits through this object, record
// can take mutex_ again.
void FakeAppHandle::emit_reply_piece(std::string_view event, const infra::ReplyPiece& piece) {
  {
    std::lock_guard lock(mutex_);
    reply_log_.emplace_back(piece.stream(), false);
  }
  AppHandle::emit_reply_piece(event, piece);
}

// Only logs the end; nothing is recorded as an event.
void FakeAppHandle::end_reply(std::uint64_t stream) {
  std::lock_guard lock(mutex_);
  reply_log_.emplace_back(stream, true);
}

std::vector<std::pair<std::uint64_t, bool>> FakeAppHandle::reply_log() const {
  std::lock_guard lock(mutex_);
  return reply_log_;
}

void FakeAppHandle::record(EmittedEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notified after the lock is released, so woken waiters can take it at once.
  changed_.notify_all();
}

void FakeAppHandle::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  hidden_.emplace_back(label);
}

void FakeAppHandle::exit(int status) {
  std::lock_guard lock(mutex_);
  exits_.push_back(status);
}

void FakeAppHandle::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

std::filesystem::path FakeAppHandle::resource_dir() const { return resource_dir_; }

void FakeAppHandle::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  urls_.emplace_back(url);
}

commands::CommandContext FakeAppHandle::context(std::shared_ptr<AppState> state, bool from_cli) {
  return commands::CommandContext{std::move(state),      *this,  from_cli, [this](int status) { exit(status); },
                                  [this] { restart(); }, &tasks_};
}

startup::ShellAccess FakeAppHandle::shell_access() {
  return startup::ShellAccess{*this, [this](std::string_view label) { hide_window(label); }, resource_dir_};
}

startup::SetupContext FakeAppHandle::setup_context(std::shared_ptr<AppState> state, bool headless,
                                                   std::filesystem::path home, std::filesystem::path resource_dir) {
  startup::SetupContext ctx;
  ctx.state = std::move(state);
  ctx.hide_window = [this](std::string_view label) { hide_window(label); };
  ctx.tasks = &tasks_;
  ctx.headless = headless;
  ctx.cli.home = std::move(home);
  ctx.cli.resource_dir = std::move(resource_dir);
  return ctx;
}

std::vector<EmittedEvent> FakeAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeAppHandle::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> FakeAppHandle::hidden_windows() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

std::vector<int> FakeAppHandle::exit_calls() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

int FakeAppHandle::restart_calls() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::vector<std::string> FakeAppHandle::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

int FakeAppHandle::failed_tasks() const { return static_cast<int>(tasks_.failed_tasks()); }

std::optional<std::vector<EmittedEvent>> FakeAppHandle::wait_for_events(std::string_view name, size_t count,
                                                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::vector<EmittedEvent> found;
  // The predicate rebuilds `found` on each wake, so the answer holds every matching event at that
  // moment, possibly more than `count`; a count of zero succeeds at once.
  bool ok = changed_.wait_for(lock, timeout, [&] {
    found.clear();
    for (const auto& e : events_)
      if (e.name == name) found.push_back(e);
    return found.size() >= count;
  });
  if (!ok) return std::nullopt;
  return found;
}

void FakeAppHandle::join_tasks() { tasks_.wait_idle(); }

// Only events are cleared; the reply log and the other records stay.
void FakeAppHandle::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace zolvar::testing
