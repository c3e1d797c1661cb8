// The chat side of the fake llama-server: builds replies to
// POST /v1/chat/completions in the form the real server uses (see
// tests/fixtures/llama-server/): error objects, one-piece completions and
// server-sent-event chunks. Pure functions over nlohmann::ordered_json so the
// member order matches the recordings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_llama {

using OJson = nlohmann::ordered_json;

// How the fake was told to answer chat requests (see main.cpp).
struct ChatBehaviour {
  std::string model_arg;            // the --model argument
  std::vector<std::string> tokens;  // content pieces, one per generated token
  // Reply with exactly this many pieces (the list repeated), whatever
  // max_tokens asks: replies longer than the chat's 2048 for benchmarks.
  std::optional<size_t> token_count;
  bool jinja = false;               // tools accepted
  std::optional<OJson> tool_call;   // {"name", "arguments"} to answer tools with
  std::optional<int> error_status;  // forced error status of every chat request
  std::string error_message;
};

// {"error":{"code","message","type"}} with the type the real server gives
// the status.
OJson error_body(int status, const std::string& message);

// The outcome of reading a request body: either an error (status + body) or
// the parsed request.
struct ParsedChat {
  std::optional<int> error_status;
  OJson error;
  nlohmann::json request;
  bool stream = false;
  std::string model;             // echoed "model"
  std::vector<std::string> out;  // the tokens this request generates
  std::string finish_reason;     // "length" or "stop"
};

ParsedChat parse_chat(const std::string& body, const ChatBehaviour& behaviour);

// A one-piece "chat.completion" (also the tool-call answer).
OJson completion(const ParsedChat& chat, const ChatBehaviour& behaviour, const std::string& id);

// One "chat.completion.chunk" carrying `content`, or the final chunk (empty
// delta, finish_reason, usage, timings) when `content` is nullopt.
OJson chunk(const ParsedChat& chat, const std::optional<std::string>& content, const std::string& id);

// "data: <json>\n\n"
std::string sse_event(const OJson& value);

}  // namespace fake_llama
