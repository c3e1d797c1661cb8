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
  auto result = send_chat_message(*ctx.state, ctx.events, args.at("message").get_ref<const std::string&>(),
                                  args.at("modelId").get_ref<const std::string&>(),
                                  optional_string(args, "conversationId"));
  if (!result) return fail(result.error());
  return to_json(*result);
}

commands::CommandResult handle_get_conversations(commands::CommandContext& ctx, const Json&) {
  auto conversations = list_recent_conversations(*ctx.state->db);
  if (!conversations) return fail(conversations.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& c : *conversations) out.push_back(to_json(c));
  return out;
}

commands::CommandResult handle_get_conversation(commands::CommandContext& ctx, const Json& args) {
  auto conversation =
      load_conversation_with_messages(*ctx.state->db, args.at("conversationId").get_ref<const std::string&>());
  if (!conversation) return fail(conversation.error());
  return to_json(*conversation);
}

commands::CommandResult handle_delete_conversation(commands::CommandContext& ctx, const Json& args) {
  Status deleted =
      delete_conversation_rows(*ctx.state->db, args.at("conversationId").get_ref<const std::string&>());
  if (!deleted) return fail(deleted.error());
  return OrderedJson(nullptr);
}

commands::CommandResult handle_enhance_prompt(commands::CommandContext& ctx, const Json& args) {
  auto text = enhance_prompt(*ctx.state, args.at("prompt").get_ref<const std::string&>(),
                             args.at("modelId").get_ref<const std::string&>());
  if (!text) return fail(text.error());
  return OrderedJson(*text);
}

}  // namespace

const std::vector<commands::NamedHandler>& chat_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"send_chat_message", &handle_send_chat_message},
      {"get_conversations", &handle_get_conversations},
      {"get_conversation", &handle_get_conversation},
      {"delete_conversation", &handle_delete_conversation},
      {"enhance_prompt", &handle_enhance_prompt},
  };
  return handlers;
}

}  // namespace zolvar::commands::chat
