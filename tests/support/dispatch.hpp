// Calls a command as the page does: through the dispatcher and the command
// table, with every registered handler, and waits for its one answer
// (asynchronous commands run as tasks of the fake shell, which are joined).
#pragma once

#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "infra/json.hpp"

namespace zolvar::testing {

class FakeAppHandle;

// The answer; a call the dispatcher did not handle, or did not answer,
// fails the test and answers {ok: false, "not answered"}.
dispatch::Answer call_command(const commands::CommandContext& ctx, FakeAppHandle& app, std::string_view name,
                              const Json& args = Json::object());

}  // namespace zolvar::testing
