// The local API on a port of its own for the benchmarks, serving `state`
// with its blocking work on `tasks`; null (with a line on standard error)
// when it cannot start.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "api/mod.hpp"
#include "infra/executor.hpp"
#include "state/app_state.hpp"

namespace zolvar::bench {

inline std::unique_ptr<api::ApiServer> start_api(const std::shared_ptr<AppState>& state, infra::Executor& tasks) {
  api::ServerOptions options;
  options.run_blocking = [&tasks](std::function<void()> job) {
    return static_cast<bool>(tasks.submit(std::move(job)));
  };
  auto server = api::ApiServer::start(state, 0, options);
  if (!server) {
    std::fprintf(stderr, "cannot start the API: %s\n", server.error().message.c_str());
    return nullptr;
  }
  return std::move(*server);
}

}  // namespace zolvar::bench
