/*
 * Asks the local inference server to rewrite a prompt and returns the cleaned answer. The prompt
 * is trimmed and checked, then one non-streamed chat-completions POST is sent under a total
 * timeout; the status is judged from the reply's head and the body gathered in pieces. Transport
 * failures, refusals and unparsable bodies become distinct errors, and the first choice's message
 * content goes through clean_enhanced_prompt_output, an empty result being reported as a failure.
 */
#include "commands/chat/enhance_prompt.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/chat/completions_url.hpp"
#include "commands/chat/enhance_cleaner.hpp"
#include "commands/chat/prompts.hpp"
#include "infra/http_client.hpp"
#include "infra/json.hpp"
#include "infra/unicode.hpp"

namespace zolvar::commands::chat {
namespace {

constexpr std::size_t kMinimumLength = 3;

Json request_body(std::string_view trimmed_prompt, std::string_view model_id) {
  // The user turn is the rewrite instruction, a blank line, then the trimmed prompt; the system
  // prompt is its own message ahead of it.
  const std::string user = fmt::format("{}\n\n{}", PROMPT_REWRITE_INSTRUCTION, trimmed_prompt);
  Json body = Json::object();
  body["max_tokens"] = 180;
  body["messages"] = Json::array({
      Json{{"content", std::string(PROMPT_REWRITE_SYSTEM_PROMPT)}, {"role", "system"}},
      Json{{"content", user}, {"role", "user"}},
  });
  body["model"] = std::string(model_id);
  body["repeat_penalty"] = 1.1;
  // With streaming off the reply is one JSON document, parsed whole once gathered.
  body["stream"] = false;
  body["temperature"] = 0.1;
  body["top_p"] = 0.8;
  return body;
}

// choices[0].message.content when it is a string, else "".
std::string answer_text(const Json& reply) {
  // Any missing or wrongly typed step yields "", which the cleaner leaves empty and the caller
  // reports as no content.
  if (!reply.is_object()) return {};
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
  const Json& first = choices->front();
  if (!first.is_object()) return {};
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return content->get<std::string>();
}

}  // namespace

Result<std::string> enhance_prompt(AppState& state, std::string_view prompt, std::string_view model_id,
                                   std::chrono::milliseconds timeout) {
  const std::string_view trimmed = unicode::trim(prompt);
  if (trimmed.empty()) return fail(ZolvarError::generic("Prompt cannot be empty"));
  // Counted in code points: "ab" is refused, while "héé" passes though it takes five bytes.
  if (unicode::code_point_count(trimmed) < kMinimumLength) {
    return fail(ZolvarError::generic("Prompt is too short to enhance. Please enter at least 3 characters."));
  }
  const std::string url = ZTRY(chat_completions_url(state));

  infra::HttpClientOptions options;
  options.total_timeout = timeout;
  auto client = infra::HttpClient::create(options);
  if (!client) {
    return fail(ZolvarError::network(fmt::format("Failed to build HTTP client: {}", client.error().message)));
  }
  // The status is looked at as soon as the head arrives: a refusal whose
  // body breaks off or never ends is still reported as the refusal, at once.
  std::optional<long> refused_status;
  std::string body;
  infra::HttpStreamHandler handler;
  handler.on_head = [&](const infra::HttpResponseHead& head) {
    // Returning false stops reading; the status is kept so the refusal can be reported.
    if (head.success()) return true;
    refused_status = head.status;
    return false;
  };
  handler.on_data = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  const auto streamed = (*client)->stream(infra::HttpRequest::post_json(url, request_body(trimmed, model_id)), handler);
  // Checked before the transport result, so a refused status is what the caller sees whatever
  // stream answered.
  if (refused_status) {
    return fail(
        ZolvarError::runtime(fmt::format("Runtime returned status {}", infra::http_status_text(*refused_status))));
  }
  if (!streamed) {
    // Timeouts and body errors become network errors; every other failure kind is reported as the
    // runtime not running.
    switch (streamed.error().kind) {
      case infra::HttpErrorKind::Timeout:
        return fail(ZolvarError::network("Enhancement request timed out after 30 seconds"));
      case infra::HttpErrorKind::Body:
        return fail(ZolvarError::network(fmt::format("Failed to parse response: {}", streamed.error().message)));
      default:
        return fail(ZolvarError::runtime_not_running());
    }
  }
  Json reply;
  try {
    // A parse failure shares its message prefix with a body error, so the text alone does not tell
    // them apart.
    reply = Json::parse(body);
  } catch (const Json::exception& e) {
    return fail(ZolvarError::network(fmt::format("Failed to parse response: {}", e.what())));
  }
  std::string cleaned = clean_enhanced_prompt_output(answer_text(reply));
  if (cleaned.empty()) return fail(ZolvarError::generic("No content in enhancement response"));
  return cleaned;
}

}  // namespace zolvar::commands::chat
