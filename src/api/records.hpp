// The request bodies of the three JSON routes and their strict readers.
//
// Each record is read by the strict record reader (infra/json_reader.hpp):
// from an object (keys exact, unknown keys skipped, a member twice refused)
// or from an array of its members in declaration order. The reader's error
// carries the member path and the line and column where reading stopped;
// describe_read_error turns it into the text the client receives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "infra/json.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::api::routes::chat {

// A message as a client sends it; not the desktop chat's stored message.
struct ChatMessage {
  std::string role;
  std::string content;
};

struct FileContext {
  std::string path;
  std::string content;
  std::optional<std::string> language;
};

struct ChatContext {
  std::string working_dir;
  std::vector<FileContext> files;
  std::optional<std::string> git_diff;
  std::optional<std::string> framework;
  std::optional<std::string> language;
  std::optional<std::string> command;
};

struct ChatRequest {
  std::vector<ChatMessage> messages;
  std::optional<ChatContext> context;
  bool stream = true;
};

struct ChatWithToolsRequest {
  std::vector<Json> messages;
  std::optional<std::vector<Json>> tools;
  bool stream = false;
};

const infra::json::Reader<ChatRequest>& chat_request_reader();
const infra::json::Reader<ChatWithToolsRequest>& chat_with_tools_request_reader();

}  // namespace zolvar::api::routes::chat

namespace zolvar::api::routes::models {

struct SwitchModelRequest {
  std::string model_id;
};

const infra::json::Reader<SwitchModelRequest>& switch_model_request_reader();

}  // namespace zolvar::api::routes::models

namespace zolvar::api {

// "<path>: <message> at line L column C", the path and its ": " left out at
// the top level.
std::string describe_read_error(const infra::json::ReadError& error);

}  // namespace zolvar::api
