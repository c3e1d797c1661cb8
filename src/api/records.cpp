/*
 * Builds the strict JSON readers for the chat, tools-chat and model-switch request bodies, and
 * turns their read errors into client text. Each reader is a function-local static, so its record
 * description is assembled on the first call and the same reader is returned by reference
 * afterwards. Nested readers come from their own accessors: chat_request_reader draws in the
 * message and context readers, and the context reader draws in the file reader.
 */
#include "api/records.hpp"

namespace zolvar::api::routes::chat {

namespace json = infra::json;

namespace {

const json::Reader<ChatMessage>& chat_message_reader() {
  static const auto r = json::Record<ChatMessage>("struct ChatMessage")
                            .required("role", &ChatMessage::role, json::string_value())
                            .required("content", &ChatMessage::content, json::string_value())
                            .reader();
  return r;
}

const json::Reader<FileContext>& file_context_reader() {
  static const auto r = json::Record<FileContext>("struct FileContext")
                            .required("path", &FileContext::path, json::string_value())
                            .required("content", &FileContext::content, json::string_value())
                            .optional("language", &FileContext::language, json::nullable(json::string_value()))
                            .reader();
  return r;
}

const json::Reader<ChatContext>& chat_context_reader() {
  // Every member here is optional: an absent key leaves the member as ChatContext
  // default-constructs it, for example an empty working_dir and no files.
  static const auto r = json::Record<ChatContext>("struct ChatContext")
                            .optional("workingDir", &ChatContext::working_dir, json::string_value())
                            .optional("files", &ChatContext::files, json::sequence(file_context_reader()))
                            .optional("gitDiff", &ChatContext::git_diff, json::nullable(json::string_value()))
                            .optional("framework", &ChatContext::framework, json::nullable(json::string_value()))
                            .optional("language", &ChatContext::language, json::nullable(json::string_value()))
                            .optional("command", &ChatContext::command, json::nullable(json::string_value()))
                            .reader();
  return r;
}

}  // namespace

const json::Reader<ChatRequest>& chat_request_reader() {
  static const auto r = json::Record<ChatRequest>("struct ChatRequest")
                            .required("messages", &ChatRequest::messages, json::sequence(chat_message_reader()))
                            .optional("context", &ChatRequest::context, json::nullable(chat_context_reader()))
                            // Absent, it keeps ChatRequest's own default of true.
                            .optional("stream", &ChatRequest::stream, json::boolean())
                            .reader();
  return r;
}

const json::Reader<ChatWithToolsRequest>& chat_with_tools_request_reader() {
  static const auto r =
      json::Record<ChatWithToolsRequest>("struct ChatWithToolsRequest")
          .required("messages", &ChatWithToolsRequest::messages, json::sequence(json::any_json()))
          .optional("tools", &ChatWithToolsRequest::tools, json::nullable(json::sequence(json::any_json())))
          .optional("stream", &ChatWithToolsRequest::stream, json::boolean())
          .reader();
  return r;
}

}  // namespace zolvar::api::routes::chat

namespace zolvar::api::routes::models {

const infra::json::Reader<SwitchModelRequest>& switch_model_request_reader() {
  static const auto r = infra::json::Record<SwitchModelRequest>("struct SwitchModelRequest")
                            .required("modelId", &SwitchModelRequest::model_id, infra::json::string_value())
                            .reader();
  return r;
}

}  // namespace zolvar::api::routes::models

namespace zolvar::api {

// With an empty path the reader's description stands alone; otherwise the path comes first,
// followed by ": ".
std::string describe_read_error(const infra::json::ReadError& error) {
  if (error.path.empty()) return error.describe();
  return error.path + ": " + error.describe();
}

}  // namespace zolvar::api
