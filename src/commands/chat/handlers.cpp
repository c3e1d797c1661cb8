#include "commands/chat/handlers.hpp"

#include "commands/chat/conversation_store.hpp"
#include "commands/chat/enhance_prompt.hpp"
#include "commands/chat/send_chat.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::chat {
namespace {

std::optional<std::string> optional_string(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

commands::CommandResult handle_send_chat_message(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(send_chat_message(*ctx.state, ctx.events, args.at("message").get_ref<const std::string&>(),
                                            args.at("modelId").get_ref<const std::string&>(),
                                            optional_string(args, "conversationId")));
}

commands::CommandResult handle_get_conversations(commands::CommandContext& ctx, const Json&) {
  return commands::answer(list_recent_conversations(*ctx.state->db));
}

commands::CommandResult handle_get_conversation(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(
      load_conversation_with_messages(*ctx.state->db, args.at("conversationId").get_ref<const std::string&>()));
}

commands::CommandResult handle_delete_conversation(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(
      delete_conversation_rows(*ctx.state->db, args.at("conversationId").get_ref<const std::string&>()));
}

commands::CommandResult handle_enhance_prompt(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(enhance_prompt(*ctx.state, args.at("prompt").get_ref<const std::string&>(),
                                         args.at("modelId").get_ref<const std::string&>()));
}

// The arguments of this area's commands, in reading order.
using enum commands::ArgKind;
constexpr commands::ArgSpec kSendChat[] = {
    {"message", RequiredString}, {"modelId", RequiredString}, {"conversationId", OptionalString}};
constexpr commands::ArgSpec kConversationId[] = {{"conversationId", RequiredString}};
constexpr commands::ArgSpec kEnhance[] = {{"prompt", RequiredString}, {"modelId", RequiredString}};

}  // namespace

const std::vector<commands::Command>& chat_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"send_chat_message", kSendChat, Async, handle_send_chat_message},
      {"get_conversations", commands::kNoArgs, Sync, handle_get_conversations},
      {"get_conversation", kConversationId, Sync, handle_get_conversation},
      {"delete_conversation", kConversationId, Sync, handle_delete_conversation},
      {"enhance_prompt", kEnhance, Async, handle_enhance_prompt},
  };
  return commands;
}

}  // namespace zolvar::commands::chat
