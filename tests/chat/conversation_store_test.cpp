// The conversation store: titles, the history window, listing order, reading
// back, deleting, rows that do not read as text, and a poisoned connection.
#include "commands/chat/conversation_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::chat {
namespace {

using testing::TempDir;

// This concatenates unit the given number of times. For zero or a negative count it returns an
// empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Second `s` of a fixed minute, so that text order is time order.
std::string at(int s) { return fmt::format("2024-05-01T10:{:02}:{:02}+00:00", s / 60, s % 60); }

// Each Store is a fresh database in its own temporary directory. Declaration order makes dir exist
// before state is made, and db refers into state.
struct Store {
  TempDir dir;
  std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
  Database& db = *state->db;

  // Every conversation is created with model "model-a". The title is derived from first, which the
  // store trims and shortens.
  void conversation(const std::string& id, const std::string& first, const std::string& time) {
    ASSERT_TRUE(insert_conversation(db, id, first, "model-a", time));
  }
  void message(const std::string& conversation_id, const std::string& msg_id, MessageRole role,
               const std::string& content, const std::string& time) {
    auto inserted = insert_message(db, role, msg_id, conversation_id, content, "model-a", time);
    // A failed ASSERT inside a void helper only leaves the helper; the calling test carries on.
    ASSERT_TRUE(inserted) << inserted.error().message();
  }
  void sql(const std::string& text) {
    // Raw SQL plants rows that the typed insert functions cannot produce.
    ASSERT_TRUE(db.with_conn([&](Connection& c) { return c.execute(text); }));
  }
};

TEST(GenerateTitle, TrimsAndCutsByCodePoints) {
  struct Case {
    std::string name;
    std::string text;
    std::string title;
  };
  const std::string ascii40 = repeat("a", 40);
  // These characters have UTF-8 encodings of two, three and four bytes, so a cut counted in bytes
  // would differ from a cut counted in code points.
  const std::string cyrillic = "\xD0\x96";       // Ж, 2 bytes
  const std::string han = "\xE6\xBC\xA2";        // 漢, 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 😀, 4 bytes
  // These are Unicode white space beyond ASCII, which trimming must also remove.
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_sep = "\xE2\x80\xA8";
  // After trimming, a text of more than 40 code points keeps 37 and gets "..." appended, 40 in
  // all. For example, 41 a's become 37 a's plus "...". The mixed case has 60 code points, and its
  // first 37 are twelve three-character units plus one "a".
  const std::vector<Case> cases = {
      {"blanks around words", "  \t hello world \n ", "hello world"},
      {"Unicode white space around", nbsp + ideographic + "word" + line_sep + nbsp, "word"},
      {"inner white space kept", "a  \t b", "a  \t b"},
      {"40 characters unchanged", ascii40, ascii40},
      {"41 characters cut", ascii40 + "b", repeat("a", 37) + "..."},
      {"40 after trimming unchanged", "   " + ascii40 + "   ", ascii40},
      {"40 two-byte characters unchanged", repeat(cyrillic, 40), repeat(cyrillic, 40)},
      {"41 two-byte characters cut", repeat(cyrillic, 41), repeat(cyrillic, 37) + "..."},
      {"long three-byte text cut", repeat(han, 100), repeat(han, 37) + "..."},
      {"long four-byte text cut", repeat(emoji, 45), repeat(emoji, 37) + "..."},
      {"mixed widths cut at characters", repeat("a" + han + emoji, 20), repeat("a" + han + emoji, 12) + "a..."},
      {"empty", "", ""},
      {"white space only", " \n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generate_title(c.text), c.title);
  }
}

TEST(ConversationStore, NewConversationAndItsMessagesReadBackInOrder) {
  Store s;
  s.conversation("c1", "  First question  ", at(1));
  s.message("c1", "m1", MessageRole::User, "  First question  ", at(1));
  s.message("c1", "m2", MessageRole::Assistant, "An answer", at(2));

  // On reading back, the title comes out trimmed, while the message content keeps its blanks.
  auto loaded = load_conversation_with_messages(s.db, "c1");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(
      to_json(*loaded).dump(),
      fmt::format(R"({{"id":"c1","title":"First question","modelId":"model-a","createdAt":"{0}",)"
                  R"("updatedAt":"{1}","messages":[)"
                  R"({{"id":"m1","role":"user","content":"  First question  ","timestamp":"{0}","modelId":"model-a"}},)"
                  R"({{"id":"m2","role":"assistant","content":"An answer","timestamp":"{1}","modelId":"model-a"}}]}})",
                  at(1), at(2)));
}

TEST(ConversationStore, ExistingConversationKeepsTitleModelAndCreationTime) {
  Store s;
  s.conversation("c1", "original title", at(1));
  s.message("c1", "m1", MessageRole::User, "original title", at(1));
  // A second turn: insert_conversation again with other values, as the chat does.
  ASSERT_TRUE(insert_conversation(s.db, "c1", "another text", "model-b", at(9)));
  ASSERT_TRUE(insert_message(s.db, MessageRole::User, "m2", "c1", "another text", "model-b", at(9)));

  auto loaded = load_conversation_with_messages(s.db, "c1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->conversation.title, "original title");
  EXPECT_EQ(loaded->conversation.model_id, "model-a");
  EXPECT_EQ(loaded->conversation.created_at, at(1));
  EXPECT_EQ(loaded->conversation.updated_at, at(9));
  ASSERT_EQ(loaded->messages.size(), 2u);
  EXPECT_EQ(loaded->messages[1].model_id, "model-b");  // each message keeps its own model
}

TEST(ConversationStore, MessageForAnUnknownConversationIsRefused) {
  Store s;
  // A message whose conversation does not exist is refused with DATABASE_ERROR, and no
  // conversation row is created by the attempt.
  Status stored = insert_message(s.db, MessageRole::User, "m1", "nowhere", "text", "model-a", at(1));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), "DATABASE_ERROR");
  EXPECT_TRUE(list_recent_conversations(s.db)->empty());
}

TEST(ConversationStore, HistoryIsTheNewestTwentyOldestFirst) {
  struct Case {
    int stored;
    int first_sent;  // number of the oldest message in the window
  };
  // The window holds the newest twenty messages. With 21 stored the oldest sent is number 2; with
  // 25 it is number 6, that is 25 - 20 + 1.
  for (const Case c : {Case{0, 1}, Case{3, 1}, Case{20, 1}, Case{21, 2}, Case{25, 6}}) {
    SCOPED_TRACE(c.stored);
    Store s;
    s.conversation("c1", "x", at(0));
    s.conversation("other", "x", at(0));
    // Stored out of time order, so that insertion order cannot pass for time order.
    for (int k = 0; k < c.stored; ++k) {
      // Since 11 is coprime with the count, k*11 mod stored visits each residue once, so i covers
      // 1..stored exactly once. For 3 stored, k = 0, 1, 2 gives i = 1, 3, 2. For 0 stored the loop
      // body never runs, so there is no modulo by zero.
      const int i = 1 + (k * 11) % c.stored;  // 11 is coprime with every count above
      // Odd numbers are user messages and even numbers are assistant messages, which the expected
      // roles below mirror.
      s.message("c1", "m" + std::to_string(i), i % 2 ? MessageRole::User : MessageRole::Assistant,
                "text " + std::to_string(i), at(i));
    }
    // This later message belongs to another conversation and must not enter c1's window.
    s.message("other", "o1", MessageRole::User, "elsewhere", at(59));

    auto history = load_chat_history(s.db, "c1");
    ASSERT_TRUE(history) << history.error().message();
    // History entries carry only content and role, oldest first.
    std::vector<Json> expected;
    for (int i = c.first_sent; i <= c.stored; ++i) {
      expected.push_back(Json{{"content", "text " + std::to_string(i)}, {"role", i % 2 ? "user" : "assistant"}});
    }
    EXPECT_EQ(*history, expected);
  }
}

TEST(ConversationStore, ListingIsTheFiftyLatestUpdatedLatestFirst) {
  Store s;
  // 60 conversations created in one order, updated in another.
  for (int k = 0; k < 60; ++k) {
    // 13 is coprime with 60, so i takes each value 0..59 once, in a scrambled order.
    const int i = (k * 13) % 60;
    const std::string id = "c" + std::to_string(i);
    s.conversation(id, "title " + std::to_string(i), at(0));
    // Each conversation's only message sets its updated_at to at(100 + i), so c59 is the latest
    // updated while creation times are all equal.
    s.message(id, "m" + std::to_string(i), MessageRole::User, "hi", at(100 + i));
  }
  auto listed = list_recent_conversations(s.db);
  ASSERT_TRUE(listed) << listed.error().message();
  // Only fifty of the sixty conversations are listed, c59 down to c10.
  ASSERT_EQ(listed->size(), 50u);
  for (std::size_t n = 0; n < listed->size(); ++n) {
    const int i = 59 - static_cast<int>(n);
    EXPECT_EQ((*listed)[n].id, "c" + std::to_string(i));
    EXPECT_EQ((*listed)[n].updated_at, at(100 + i));
    EXPECT_EQ((*listed)[n].title, "title " + std::to_string(i));
  }
  // The listing form of a conversation has no messages key.
  EXPECT_EQ(to_json(listed->front()).dump(),
            fmt::format(R"({{"id":"c59","title":"title 59","modelId":"model-a","createdAt":"{}","updatedAt":"{}"}})",
                        at(0), at(159)));
}

TEST(ConversationStore, ConversationWithoutMessagesHasAnEmptyList) {
  Store s;
  s.conversation("empty", "nothing yet", at(5));
  auto loaded = load_conversation_with_messages(s.db, "empty");
  ASSERT_TRUE(loaded);
  const OrderedJson json = to_json(*loaded);
  EXPECT_EQ(json["messages"], OrderedJson::array());
  // Without a pack, the skillPackUsed key is absent rather than null.
  EXPECT_FALSE(json.contains("skillPackUsed"));
}

TEST(ConversationStore, UnknownConversationIsNotFoundAndDeletingItIsNoError) {
  Store s;
  s.conversation("kept", "keep me", at(1));
  s.message("kept", "m1", MessageRole::User, "keep me", at(1));

  auto loaded = load_conversation_with_messages(s.db, "never-stored");
  ASSERT_FALSE(loaded);
  // A missing conversation is a generic error, not a database error.
  EXPECT_EQ(loaded.error(), ZolvarError::generic("Conversation not found"));
  EXPECT_EQ(loaded.error().code(), "GENERIC_ERROR");

  // Deleting an unknown id succeeds and leaves other conversations untouched.
  ASSERT_TRUE(delete_conversation_rows(s.db, "never-stored"));
  auto kept = load_conversation_with_messages(s.db, "kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->messages.size(), 1u);
}

TEST(ConversationStore, DeletingRemovesTheConversationAndItsMessagesOnly) {
  Store s;
  for (const std::string id : {"a", "b"}) {
    s.conversation(id, id, at(1));
    s.message(id, id + "1", MessageRole::User, "q", at(1));
    s.message(id, id + "2", MessageRole::Assistant, "r", at(2));
  }
  ASSERT_TRUE(delete_conversation_rows(s.db, "a"));
  EXPECT_FALSE(load_conversation_with_messages(s.db, "a"));
  EXPECT_TRUE(load_chat_history(s.db, "a")->empty());
  auto left = list_recent_conversations(s.db);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, "b");
  EXPECT_EQ(load_chat_history(s.db, "b")->size(), 2u);
}

// A blob or a text that is not UTF-8 does not read as text: such a row is left
// out of every list, and a conversation row like that is not found.
TEST(ConversationStore, RowsThatDoNotReadAsTextAreSkipped) {
  // One value is a blob literal; the other is a byte cast to text that is not valid UTF-8.
  for (const std::string bad : {"X'48690A'", "CAST(X'FF' AS TEXT)"}) {
    SCOPED_TRACE(bad);
    Store s;
    s.conversation("good", "good", at(1));
    s.message("good", "g1", MessageRole::User, "first", at(1));
    s.message("good", "g3", MessageRole::User, "third", at(3));
    // The unreadable message g2 lies in time between g1 and g3, so skipping it must not shift or
    // drop its neighbours.
    s.sql(
        "INSERT INTO messages (id, conversation_id, role, content, model_id, timestamp) VALUES "
        "('g2', 'good', 'assistant', " +
        bad + ", 'model-a', '" + at(2) + "')");
    // The unreadable conversation has the latest updated_at, so it would head the listing if it
    // were not skipped.
    s.sql(
        "INSERT INTO conversations (id, title, model_id, created_at, updated_at) VALUES "
        "('bad', " +
        bad + ", 'model-a', '" + at(1) + "', '" + at(9) + "')");

    auto history = load_chat_history(s.db, "good");
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, (std::vector<Json>{Json{{"content", "first"}, {"role", "user"}},
                                           Json{{"content", "third"}, {"role", "user"}}}));
    auto loaded = load_conversation_with_messages(s.db, "good");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->messages.size(), 2u);
    EXPECT_EQ(loaded->messages[1].id, "g3");

    auto listed = list_recent_conversations(s.db);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, "good");

    auto unreadable = load_conversation_with_messages(s.db, "bad");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), ZolvarError::generic("Conversation not found"));
  }
}

TEST(ConversationStore, PoisonedConnectionFailsEveryOperation) {
  Store s;
  s.conversation("c1", "t", at(1));
  s.db.poison_for_testing();
  const ZolvarError poisoned = Database::poisoned();
  EXPECT_EQ(poisoned.code(), "DATABASE_ERROR");

  // Writes and reads alike fail with the same poisoned error.
  EXPECT_EQ(insert_conversation(s.db, "c2", "t", "m", at(2)).error(), poisoned);
  EXPECT_EQ(insert_message(s.db, MessageRole::User, "m1", "c1", "t", "m", at(2)).error(), poisoned);
  // Both message roles are checked, since either could take a separate path.
  EXPECT_EQ(insert_message(s.db, MessageRole::Assistant, "m2", "c1", "t", "m", at(2)).error(), poisoned);
  EXPECT_EQ(load_chat_history(s.db, "c1").error(), poisoned);
  EXPECT_EQ(load_conversation_with_messages(s.db, "c1").error(), poisoned);
  EXPECT_EQ(list_recent_conversations(s.db).error(), poisoned);
  EXPECT_EQ(delete_conversation_rows(s.db, "c1").error(), poisoned);
}

TEST(ConversationRecords, OptionalSkillPackIsWrittenLastOnlyWhenSet) {
  // The last field is the optional pack name.
  ChatMessage message{"m1", "assistant", "hi", at(1), "model-a", std::string("Pack")};
  EXPECT_EQ(to_json(message).dump(),
            fmt::format(R"({{"id":"m1","role":"assistant","content":"hi","timestamp":"{}","modelId":"model-a",)"
                        R"("skillPackUsed":"Pack"}})",
                        at(1)));
  // This is a conversation record with an empty message list and a pack. skillPackUsed must follow
  // the messages.
  ConversationWithMessages whole{{"c1", "t", "model-a", at(1), at(2)}, {}, std::string("Pack")};
  EXPECT_EQ(to_json(whole).dump(),
            fmt::format(R"({{"id":"c1","title":"t","modelId":"model-a","createdAt":"{}","updatedAt":"{}",)"
                        R"("messages":[],"skillPackUsed":"Pack"}})",
                        at(1), at(2)));
}

}  // namespace
}  // namespace zolvar::commands::chat
