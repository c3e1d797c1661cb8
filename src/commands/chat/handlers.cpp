/*
 * Binds each chat command name to an argument record, a run mode and a handler, and each handler
 * forwards its decoded arguments to the store or request function and wraps the Result with
 * commands::answer. send_chat_message and enhance_prompt are marked Async, while the conversation
 * list, read and delete are Sync. The table is built on the first call to chat_commands and the
 * same vector is returned on every call after.
 */
#include "commands/chat/handlers.hpp"

#include "commands/chat/conversation_store.hpp"
#include "commands/chat/enhance_prompt.hpp"
#include "commands/chat/send_chat.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::chat {
namespace {

namespace js = infra::json;

// The arguments of this area's commands, in reading order.
struct SendChatArgs {
  std::string message;
  std::string model_id;
  // A missing key leaves nullopt, and send_chat_message then starts a new conversation under a
  // fresh UUID instead of appending to an existing one.
  std::optional<std::string> conversation_id;
};
js::Record<SendChatArgs> send_chat_args() {
  // The wire keys are camelCase while the members are snake_case, so renaming a member does not
  // change the JSON the frontend must send.
  return js::Record<SendChatArgs>("struct SendChatArgs")
      .required("message", &SendChatArgs::message, js::string_value())
      .required("modelId", &SendChatArgs::model_id, js::string_value())
      .optional("conversationId", &SendChatArgs::conversation_id, commands::optional_string());
}

// get_conversation and delete_conversation share this record because both take only the one
// conversationId key.
struct ConversationIdArgs {
  std::string conversation_id;
};
js::Record<ConversationIdArgs> conversation_id_args() {
  return js::Record<ConversationIdArgs>("struct ConversationIdArgs")
      .required("conversationId", &ConversationIdArgs::conversation_id, js::string_value());
}

struct EnhanceArgs {
  std::string prompt;
  std::string model_id;
};
js::Record<EnhanceArgs> enhance_args() {
  return js::Record<EnhanceArgs>("struct EnhanceArgs")
      .required("prompt", &EnhanceArgs::prompt, js::string_value())
      .required("modelId", &EnhanceArgs::model_id, js::string_value());
}

commands::CommandResult handle_send_chat_message(commands::CommandContext& ctx, const SendChatArgs& args) {
  return commands::answer(send_chat_message(*ctx.state, ctx.events, args.message, args.model_id, args.conversation_id));
}

commands::CommandResult handle_get_conversations(commands::CommandContext& ctx) {
  // Only the database is needed, so the handler dereferences ctx.state->db and touches nothing
  // else in the application state.
  return commands::answer(list_recent_conversations(*ctx.state->db));
}

commands::CommandResult handle_get_conversation(commands::CommandContext& ctx, const ConversationIdArgs& args) {
  return commands::answer(load_conversation_with_messages(*ctx.state->db, args.conversation_id));
}

commands::CommandResult handle_delete_conversation(commands::CommandContext& ctx, const ConversationIdArgs& args) {
  return commands::answer(delete_conversation_rows(*ctx.state->db, args.conversation_id));
}

commands::CommandResult handle_enhance_prompt(commands::CommandContext& ctx, const EnhanceArgs& args) {
  // No deadline is passed, so the default kEnhanceTimeout from the header applies to every call
  // made through this command.
  return commands::answer(enhance_prompt(*ctx.state, args.prompt, args.model_id));
}

}  // namespace

const std::vector<commands::Command>& chat_commands() {
  using enum commands::RunMode;
  // A function-local static is initialised once and thread-safely, so the record objects are built
  // on the first call and every later call returns a reference to the same vector.
  static const std::vector<commands::Command> commands = {
      {"send_chat_message", send_chat_args(), Async, handle_send_chat_message},
      {"get_conversations", commands::kNoArgs, Sync, handle_get_conversations},
      {"get_conversation", conversation_id_args(), Sync, handle_get_conversation},
      {"delete_conversation", conversation_id_args(), Sync, handle_delete_conversation},
      {"enhance_prompt", enhance_args(), Async, handle_enhance_prompt},
  };
  return commands;
}

}  // namespace zolvar::commands::chat
