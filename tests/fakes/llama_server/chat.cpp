/*
 * Builds the fake server's chat replies. parse_chat turns a request body and the configured
 * ChatBehaviour into a ParsedChat holding either an error status and body or the pieces to
 * generate. completion and chunk render that ParsedChat as a whole reply or as streamed chunks. A
 * caller checks error_status first; only otherwise are request, out, model and finish_reason
 * filled in. Usage and timing counts all derive from the number of generated pieces, with a fixed
 * prompt size and fixed per-token times.
 */
#include "chat.hpp"

#include <chrono>

namespace fake_llama {
namespace {

constexpr const char* kFingerprint = "b4748-c392e5094";
// Fixed prompt size reported in every usage and timings object, whatever the request holds.
constexpr int kPromptTokens = 26;

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// For 16 pieces this gives completion 16, prompt 26 and total 42.
OJson usage(size_t completion) {
  OJson u;
  u["completion_tokens"] = completion;
  u["prompt_tokens"] = kPromptTokens;
  u["total_tokens"] = kPromptTokens + completion;
  return u;
}

// predicted_ms grows with the pieces, so 10 pieces take 3.0 ms, while the per-token and per-second
// figures stay constant.
OJson timings(size_t predicted) {
  OJson t;
  t["prompt_n"] = kPromptTokens;
  t["prompt_ms"] = 0.9;
  t["prompt_per_token_ms"] = 0.9 / kPromptTokens;
  t["prompt_per_second"] = kPromptTokens / 0.0009;
  t["predicted_n"] = predicted;
  t["predicted_ms"] = 0.3 * static_cast<double>(predicted);
  t["predicted_per_token_ms"] = 0.3;
  t["predicted_per_second"] = 1000.0 / 0.3;
  return t;
}

ParsedChat failed(int status, const std::string& message) {
  ParsedChat c;
  c.error_status = status;
  c.error = error_body(status, message);
  return c;
}

}  // namespace

// Every status other than 404, 503 and 400 is typed server_error; for example, 500.
OJson error_body(int status, const std::string& message) {
  std::string type = status == 404   ? "not_found_error"
                     : status == 503 ? "unavailable_error"
                     : status == 400 ? "invalid_request_error"
                                     : "server_error";
  OJson inner;
  inner["code"] = status;
  inner["message"] = message;
  inner["type"] = type;
  return OJson{{"error", inner}};
}

ParsedChat parse_chat(const std::string& body, const ChatBehaviour& behaviour) {
  // A forced error answers before the body is parsed, so even a malformed body gets it.
  if (behaviour.error_status) return failed(*behaviour.error_status, behaviour.error_message);
  ParsedChat c;
  try {
    // The real server reads bodies with nlohmann-json as well, so the
    // parser's own message is what it answers with.
    c.request = nlohmann::json::parse(body);
    // at throws when messages is missing, which lands in the catch below as a 500 carrying the
    // library's message.
    const auto& messages = c.request.at("messages");
    if (!messages.is_array())
      return failed(500, "Failed to parse messages: Expected 'messages' to be an array, got " + messages.dump() +
                             "; messages = " + messages.dump());
  } catch (const nlohmann::json::exception& e) {
    return failed(500, e.what());
  }
  c.stream = c.request.value("stream", false);
  if (c.request.contains("tools")) {
    if (!behaviour.jinja) return failed(500, "tools param requires --jinja flag");
    if (c.stream) return failed(500, "Cannot use tools with stream");
  }
  c.model = c.request.contains("model") && c.request["model"].is_string() ? c.request["model"].get<std::string>()
                                                                          : behaviour.model_arg;
  // With 16 tokens: max_tokens 5 keeps the first 5 and gives "length", and max_tokens 16 keeps all
  // 16 but still gives "length". A max_tokens of 20, a negative one, or none keeps all 16 and
  // gives "stop".
  size_t limit = behaviour.tokens.size();
  c.finish_reason = "stop";
  if (c.request.contains("max_tokens") && c.request["max_tokens"].is_number_integer()) {
    auto max = c.request["max_tokens"].get<long long>();
    if (max >= 0 && static_cast<size_t>(max) <= limit) {
      limit = static_cast<size_t>(max);
      c.finish_reason = "length";
    }
  }
  // token_count wins over max_tokens and always finishes "stop", cycling the list: 3 tokens with a
  // count of 7 give pieces 0,1,2,0,1,2,0. With an empty list it is skipped.
  if (behaviour.token_count && !behaviour.tokens.empty()) {
    c.finish_reason = "stop";
    for (size_t i = 0; i < *behaviour.token_count; ++i) c.out.push_back(behaviour.tokens[i % behaviour.tokens.size()]);
    return c;
  }
  // limit never exceeds tokens.size(), so the copied range stays inside the list.
  c.out.assign(behaviour.tokens.begin(), behaviour.tokens.begin() + static_cast<long>(limit));
  return c;
}

OJson completion(const ParsedChat& chat, const ChatBehaviour& behaviour, const std::string& id) {
  OJson message;
  message["role"] = "assistant";
  std::string finish = chat.finish_reason;
  // A tool call is given only when the request has tools and one is configured. In that case
  // content is null and finish becomes tool_calls, while usage still counts the generated pieces.
  if (chat.request.contains("tools") && behaviour.tool_call) {
    OJson call;
    call["type"] = "function";
    call["function"] = *behaviour.tool_call;
    call["id"] = "";
    message["content"] = nullptr;
    message["tool_calls"] = OJson::array({call});
    finish = "tool_calls";
  } else {
    std::string text;
    for (const auto& t : chat.out) text += t;
    message["content"] = text;
  }
  OJson choice;
  choice["finish_reason"] = finish;
  choice["index"] = 0;
  choice["message"] = message;
  OJson r;
  r["choices"] = OJson::array({choice});
  r["created"] = now_seconds();
  r["model"] = chat.model;
  r["system_fingerprint"] = kFingerprint;
  r["object"] = "chat.completion";
  r["usage"] = usage(chat.out.size());
  r["id"] = id;
  r["timings"] = timings(chat.out.size());
  return r;
}

OJson chunk(const ParsedChat& chat, const std::optional<std::string>& content, const std::string& id) {
  OJson choice;
  // A chunk carrying content has a null finish_reason. The final chunk, made with nullopt, carries
  // the reason, an empty delta, and the usage and timings.
  choice["finish_reason"] = content ? OJson(nullptr) : OJson(chat.finish_reason);
  choice["index"] = 0;
  choice["delta"] = content ? OJson{{"content", *content}} : OJson::object();
  OJson r;
  r["choices"] = OJson::array({choice});
  r["created"] = now_seconds();
  r["id"] = id;
  r["model"] = chat.model;
  r["system_fingerprint"] = kFingerprint;
  r["object"] = "chat.completion.chunk";
  if (!content) {
    r["usage"] = usage(chat.out.size());
    r["timings"] = timings(chat.out.size());
  }
  return r;
}

std::string sse_event(const OJson& value) { return "data: " + value.dump() + "\n\n"; }

}  // namespace fake_llama
