// The chat commands as the dispatcher calls them: send_chat_message and
// enhance_prompt (asynchronous, on task threads) and get_conversations,
// get_conversation, delete_conversation (synchronous). Arguments arrive
// type-checked by the dispatcher's table.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::chat {

const std::vector<commands::Command>& chat_commands();

}  // namespace zolvar::commands::chat
