/*
 * Drives one command through dispatch_command and waits for its answer: the answer callback stores
 * into a slot, the fake shell's tasks are joined so asynchronous handlers finish, and only then is
 * the slot read.
 */
#include "support/dispatch.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"

namespace zolvar::testing {

dispatch::Answer call_command(const commands::CommandContext& ctx, FakeAppHandle& app, std::string_view name,
                              const Json& args) {
  // Shared and locked because the callback may run on a task thread and may outlive this call.
  auto got = std::make_shared<std::pair<std::mutex, std::optional<dispatch::Answer>>>();
  const bool handled = dispatch::dispatch_command(ctx, name, args, [got](dispatch::Answer a) {
    std::lock_guard lock(got->first);
    got->second = std::move(a);
  });
  app.join_tasks();
  std::lock_guard lock(got->first);
  if (!handled || !got->second) {
    ADD_FAILURE() << name << " was not answered";
    return {false, OrderedJson("not answered")};
  }
  return *got->second;
}

}  // namespace zolvar::testing
