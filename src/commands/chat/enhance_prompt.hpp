// enhance_prompt: asks the running model to rewrite a prompt, then cleans
// the answer into one line (clean_enhanced_prompt_output).
//
// One non-streaming request to the inference server's chat-completions
// endpoint, through a client of its own with a total deadline (30 s in
// production; tests pass a shorter one). Stores nothing. Blocking; runs as a
// task. Holds the configuration lock only to copy host and port. Failures:
//   Generic "Prompt cannot be empty"; Generic "Prompt is too short to
//   enhance. Please enter at least 3 characters." (fewer than 3 code points
//   after trimming); Generic "Config lock: ..."; NetworkError "Failed to
//   build HTTP client: ..."; NetworkError "Enhancement request timed out
//   after 30 seconds" when no response head arrives in time; RuntimeNotRunning
//   for every other send failure; RuntimeError "Runtime returned status
//   <code> <reason>" as soon as a head outside 2xx arrives (its body is not
//   read); NetworkError "Failed to parse response: ..." when the
//   body does not read as JSON; Generic "No content in enhancement response".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "infra/result.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::chat {

inline constexpr std::chrono::milliseconds kEnhanceTimeout{30'000};

Result<std::string> enhance_prompt(AppState& state, std::string_view prompt, std::string_view model_id,
                                   std::chrono::milliseconds timeout = kEnhanceTimeout);

}  // namespace zolvar::commands::chat
