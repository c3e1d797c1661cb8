/*
 * Reads and writes conversations and their messages, each public function running its statements
 * inside one db.with_conn call. Two generic helpers carry most statements: run_statement for
 * writes and query_rows for reads, which bind arguments to ?1, ?2, ... in order and turn each row
 * that reads wholly as text into a record through a row mapper (conversation_of, message_of,
 * history_entry_of). The mappers depend on the column order of the SQL constants beside them, so a
 * changed SELECT list must be matched in its mapper. The to_json overloads emit keys in the order
 * they are written.
 */
#include "commands/chat/conversation_store.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include "infra/unicode.hpp"

namespace zolvar::commands::chat {
namespace {

// A title may be 40 code points; longer text keeps 37 and gains "...", so a cut title is also
// exactly 40 (a 45-code-point message gives 37 + 3).
constexpr std::size_t kTitleLimit = 40;
constexpr std::size_t kTitleKept = 37;
// Bound to LIMIT ?2 of kLatestMessagesSql: the most messages of one conversation returned as
// history.
constexpr int kHistoryWindow = 20;

// Reads columns [0, N) of the current row as text; nothing when one is not.
template <std::size_t N>
std::optional<std::array<std::string, N>> text_columns(const Statement& st) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    // One column that does not read as text voids the whole row; the caller decides whether that
    // skips the row or fails.
    auto value = st.text(static_cast<int>(i));
    if (!value) return std::nullopt;
    out[i] = std::move(*value);
  }
  return out;
}

// Prepares `sql`, binds `values` to ?1, ?2, ... and runs it to the end.
template <class... Values>
Status run_statement(Connection& conn, std::string_view sql, const Values&... values) {
  auto st = ZTRY(conn.prepare(sql));
  ZTRY(st.bind_all(values...));
  return st.run();
}

// Prepares `sql`, binds `values` to ?1, ?2, ... and answers `make` of each
// row that reads as N text columns, in the order of the rows; the other rows
// are skipped.
template <std::size_t N, class F, class... Values>
auto query_rows(Connection& conn, std::string_view sql, F make, const Values&... values)
    -> Result<std::vector<std::invoke_result_t<F, std::array<std::string, N>&&>>> {
  auto st = ZTRY(conn.prepare(sql));
  ZTRY(st.bind_all(values...));
  std::vector<std::invoke_result_t<F, std::array<std::string, N>&&>> out;
  // step answers true while a row is ready and false at the end; a step error leaves the loop and
  // returns that error, discarding the rows already gathered.
  while (ZTRY(st.step())) {
    if (auto row = text_columns<N>(st)) out.push_back(make(std::move(*row)));
  }
  return out;
}

Conversation conversation_of(std::array<std::string, 5>&& row) {
  return {std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]), std::move(row[4])};
}

// Rows of kMessagesSql.
ChatMessage message_of(std::array<std::string, 5>&& row) {
  // The query selects model_id before timestamp while ChatMessage declares timestamp first, hence
  // row[4] then row[3]; skill_pack_used is not stored, so it is always empty here.
  return {std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[4]), std::move(row[3]), std::nullopt};
}

// Rows of kLatestMessagesSql, as the model is sent them.
Json history_entry_of(std::array<std::string, 2>&& row) {
  // row[0] is role and row[1] content, as kLatestMessagesSql selects them.
  return Json{{"content", std::move(row[1])}, {"role", std::move(row[0])}};
}

constexpr std::string_view kLatestMessagesSql =
    "SELECT role, content FROM messages\n"
    "WHERE conversation_id = ?1\n"
    "ORDER BY timestamp DESC\n"
    "LIMIT ?2";

constexpr std::string_view kMessagesSql =
    "SELECT id, role, content, model_id, timestamp\n"
    "FROM messages\n"
    "WHERE conversation_id = ?1\n"
    "ORDER BY timestamp ASC";

constexpr std::string_view kRecentConversationsSql =
    "SELECT id, title, model_id, created_at, updated_at\n"
    "FROM conversations\n"
    "ORDER BY updated_at DESC\n"
    "LIMIT 50";

}  // namespace

OrderedJson to_json(const Conversation& c) {
  return {{"id", c.id},
          {"title", c.title},
          {"modelId", c.model_id},
          {"createdAt", c.created_at},
          {"updatedAt", c.updated_at}};
}

OrderedJson to_json(const ChatMessage& m) {
  OrderedJson out = {
      {"id", m.id}, {"role", m.role}, {"content", m.content}, {"timestamp", m.timestamp}, {"modelId", m.model_id}};
  if (m.skill_pack_used) out["skillPackUsed"] = *m.skill_pack_used;
  return out;
}

OrderedJson to_json(const ConversationWithMessages& c) {
  // The conversation's keys come first, then the messages array, then skillPackUsed when set.
  OrderedJson out = to_json(c.conversation);
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : c.messages) messages.push_back(to_json(m));
  out["messages"] = std::move(messages);
  if (c.skill_pack_used) out["skillPackUsed"] = *c.skill_pack_used;
  return out;
}

std::string generate_title(std::string_view text) {
  // Trimming comes first, so surrounding blanks never count toward the limit; the count is in code
  // points, so a cut falls on a character boundary.
  const std::string_view trimmed = unicode::trim(text);
  if (unicode::code_point_count(trimmed) <= kTitleLimit) return std::string(trimmed);
  return std::string(unicode::first_code_points(trimmed, kTitleKept)) + "...";
}

Status insert_conversation(Database& db, std::string_view id, std::string_view first_message, std::string_view model_id,
                           std::string_view now) {
  const std::string title = generate_title(first_message);
  return db.with_conn([&](Connection& conn) {
    // ?4 is bound once and fills both created_at and updated_at; OR IGNORE makes a repeated id a
    // silent success.
    return run_statement(conn,
                         "INSERT OR IGNORE INTO conversations (id, title, model_id, created_at, updated_at)\n"
                         "VALUES (?1, ?2, ?3, ?4, ?4)",
                         id, title, model_id, now);
  });
}

Status insert_message(Database& db, MessageRole role, std::string_view message_id, std::string_view conversation_id,
                      std::string_view content, std::string_view model_id, std::string_view timestamp) {
  // The role is written into the SQL as a literal rather than bound, so only 'user' or 'assistant'
  // can reach the column.
  const std::string_view insert =
      role == MessageRole::User ? "INSERT INTO messages (id, conversation_id, role, content, model_id, timestamp)\n"
                                  "VALUES (?1, ?2, 'user', ?3, ?4, ?5)"
                                : "INSERT INTO messages (id, conversation_id, role, content, model_id, timestamp)\n"
                                  "VALUES (?1, ?2, 'assistant', ?3, ?4, ?5)";
  return db.with_conn([&](Connection& conn) -> Status {
    // A failed insert returns before the update, so updated_at moves only when the message was
    // stored.
    if (Status s = run_statement(conn, insert, message_id, conversation_id, content, model_id, timestamp); !s) {
      return s;
    }
    return run_statement(conn, "UPDATE conversations SET updated_at = ?1 WHERE id = ?2", timestamp, conversation_id);
  });
}

Result<std::vector<Json>> load_chat_history(Database& db, std::string_view conversation_id) {
  return db.with_conn([&](Connection& conn) -> Result<std::vector<Json>> {
    // The newest messages first, then turned around: oldest first.
    auto history = ZTRY(query_rows<2>(conn, kLatestMessagesSql, history_entry_of, conversation_id, kHistoryWindow));
    // Example: with 25 messages, the query yields the 20 newest from newest to oldest; reversing
    // gives messages 6 through 25 in time order.
    std::reverse(history.begin(), history.end());
    return history;
  });
}

Result<ConversationWithMessages> load_conversation_with_messages(Database& db, std::string_view conversation_id) {
  return db.with_conn([&](Connection& conn) -> Result<ConversationWithMessages> {
    // Every failure of the conversation lookup below, prepare, bind and step errors included, is
    // reported as this generic error rather than the Database error.
    const auto not_found = [] { return fail(ZolvarError::generic("Conversation not found")); };
    ConversationWithMessages out;
    {
      auto st = conn.prepare(
          "SELECT id, title, model_id, created_at, updated_at\n"
          "FROM conversations\n"
          "WHERE id = ?1");
      if (!st || !st->bind(1, conversation_id)) return not_found();
      auto has_row = st->step();
      if (!has_row || !*has_row) return not_found();
      auto row = text_columns<5>(*st);
      // A conversation row whose columns do not all read as text counts as not found.
      if (!row) return not_found();
      out.conversation = conversation_of(std::move(*row));
    }
    // Unlike the lookup above, a message query error comes back as the Database error;
    // skill_pack_used of the result stays empty.
    out.messages = ZTRY(query_rows<5>(conn, kMessagesSql, message_of, conversation_id));
    return out;
  });
}

Result<std::vector<Conversation>> list_recent_conversations(Database& db) {
  return db.with_conn([&](Connection& conn) -> Result<std::vector<Conversation>> {
    // Rows that do not read as text are dropped, so fewer than 50 may come back even when more
    // exist.
    return query_rows<5>(conn, kRecentConversationsSql, conversation_of);
  });
}

Status delete_conversation_rows(Database& db, std::string_view conversation_id) {
  return db.with_conn([&](Connection& conn) -> Status {
    // Messages go first; when their deletion fails the conversation row is kept and that error
    // returned.
    if (Status s = run_statement(conn, "DELETE FROM messages WHERE conversation_id = ?1", conversation_id); !s) {
      return s;
    }
    return run_statement(conn, "DELETE FROM conversations WHERE id = ?1", conversation_id);
  });
}

}  // namespace zolvar::commands::chat
