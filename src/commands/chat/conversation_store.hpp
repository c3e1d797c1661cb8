// The conversation store: conversations and messages in the SQLite store.
//
// Each operation is one Database::with_conn call, so its statements run with
// the connection lock held throughout and nothing else runs in between; there
// is no transaction, so a failure after the first statement leaves what was
// written. Times are RFC 3339 text in one form (infra/time.hpp), so ordering
// by the text orders by time. Lists skip rows whose columns do not read as
// text. Failures: the Database error of the failing statement, or of a
// poisoned connection lock; load_conversation_with_messages answers Generic
// "Conversation not found" when the conversation row cannot be read.
//
// Records are written to JSON with camelCase keys in declaration order; an
// absent skillPackUsed is left out. Any thread may call these functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/db.hpp"
#include "infra/json.hpp"
#include "infra/result.hpp"

namespace zolvar::commands::chat {

struct Conversation {
  std::string id;
  std::string title;
  std::string model_id;
  std::string created_at;
  std::string updated_at;
};

struct ChatMessage {
  std::string id;
  std::string role;
  std::string content;
  std::string timestamp;
  std::string model_id;
  std::optional<std::string> skill_pack_used;
};

struct ConversationWithMessages {
  Conversation conversation;
  std::vector<ChatMessage> messages;  // oldest first
  std::optional<std::string> skill_pack_used;
};

OrderedJson to_json(const Conversation& conversation);
OrderedJson to_json(const ChatMessage& message);
OrderedJson to_json(const ConversationWithMessages& conversation);

// The title of a new conversation: the trimmed text, or its first 37 code
// points and "..." when it has more than 40.
std::string generate_title(std::string_view text);

// Creates the conversation (title from `first_message`, both times `now`)
// unless a row with that id exists, which stays unchanged.
Status insert_conversation(Database& db, std::string_view id, std::string_view first_message, std::string_view model_id,
                           std::string_view now);

enum class MessageRole { User, Assistant };

// Stores one message, then moves the conversation's updated_at to `timestamp`.
Status insert_message(Database& db, MessageRole role, std::string_view message_id, std::string_view conversation_id,
                      std::string_view content, std::string_view model_id, std::string_view timestamp);

// The newest 20 messages as {"content", "role"} objects, oldest first.
Result<std::vector<Json>> load_chat_history(Database& db, std::string_view conversation_id);

Result<ConversationWithMessages> load_conversation_with_messages(Database& db, std::string_view conversation_id);

// The 50 most recently updated conversations, latest first.
Result<std::vector<Conversation>> list_recent_conversations(Database& db);

// Deletes the messages, then the conversation; an unknown id is no error.
Status delete_conversation_rows(Database& db, std::string_view conversation_id);

}  // namespace zolvar::commands::chat
