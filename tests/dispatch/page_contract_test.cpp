// The page contract: the front end's copy is what the command table and the
// event catalogue say, and the catalogue's payloads are what the emit sites
// send.
#include "dispatch/page_contract.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/chat/token_payload.hpp"
#include "infra/file.hpp"
#include "types/events.hpp"

namespace zolvar::dispatch {
namespace {

// The copy is found under ZOLVAR_SOURCE_DIR, so the build must define that macro for this test to
// compile.
const std::filesystem::path kCopy =
    std::filesystem::path(ZOLVAR_SOURCE_DIR) / "frontend/src/contract/page-contract.json";

TEST(PageContract, TheFrontEndsCopyIsCurrent) {
  const std::string written = page_contract_text();
  // Only the exact value "1" rewrites the copy before the comparison, which then passes. Any other
  // value, or none, only compares.
  if (const char* update = std::getenv("ZOLVAR_WRITE_CONTRACT"); update && std::string(update) == "1") {
    ASSERT_TRUE(infra::replace_file(kCopy, written));
  }
  std::ifstream in(kCopy);
  std::stringstream copy;
  copy << in.rdbuf();
  EXPECT_EQ(copy.str(), written) << kCopy.string()
                                 << " is not the contract of this build; run this test with "
                                    "ZOLVAR_WRITE_CONTRACT=1 to write it, and check the page's calls";
}

TEST(PageContract, ListsEveryCommandAndEventWithTheirMembers) {
  const OrderedJson contract = page_contract();
  // The search is linear on "name" and returns a pointer into the contract. A missing entry comes
  // back as nullptr, which the ASSERT_NE below turns into a stopped test before any dereference.
  const auto find = [](const OrderedJson& list, std::string_view name) -> const OrderedJson* {
    for (const auto& entry : list)
      if (entry["name"] == name) return &entry;
    return nullptr;
  };
  const OrderedJson* send = find(contract["commands"], "send_chat_message");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ((*send)["mode"], "async");
  // Command arguments list only a key and an optional flag, in declared order; unlike event
  // payloads, they carry no type.
  EXPECT_EQ((*send)["args"], OrderedJson::parse(R"([{"key":"message","optional":false},)"
                                                R"({"key":"modelId","optional":false},)"
                                                R"({"key":"conversationId","optional":true}])"));
  const OrderedJson* status = find(contract["events"], "runtime_status_changed");
  ASSERT_NE(status, nullptr);
  // Event payload members also carry a JSON type. pid and port may be left out, as the catalogue
  // test below shows for a "starting" status.
  EXPECT_EQ((*status)["payload"], OrderedJson::parse(R"([{"key":"modelId","type":"string","optional":false},)"
                                                     R"({"key":"status","type":"string","optional":false},)"
                                                     R"({"key":"pid","type":"number","optional":true},)"
                                                     R"({"key":"port","type":"number","optional":true}])"));
  // Event names mix hyphens and underscores, and the lookup compares them exactly.
  const OrderedJson* active = find(contract["events"], "active-model-changed");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ((*active)["payload"], OrderedJson::parse(R"([{"key":"modelId","type":"string","optional":false}])"));
  std::vector<std::string> events;
  for (const auto& e : contract["events"]) events.push_back(e["name"]);
  // The order is checked as well as the names, so adding or moving an event changes this list and
  // the front end's copy.
  EXPECT_EQ(events, (std::vector<std::string>{"model-progress", "runtime_status_changed", "active-model-changed",
                                              "chat-token", "chat-skill-pack", "chat-stream-done"}));
}

TEST(EventCatalogue, PayloadsLeaveOutAbsentMembersAndSortTheirKeys) {
  // Empty optionals are left out rather than written as null, and the dump sorts keys, so pid and
  // port fall between modelId and status.
  EXPECT_EQ(types::payload_of(types::RuntimeStatusChangedEvent{"m", "starting", {}, {}}).dump(),
            R"({"modelId":"m","status":"starting"})");
  EXPECT_EQ(types::payload_of(types::RuntimeStatusChangedEvent{"m", "running", 42, 8080}).dump(),
            R"({"modelId":"m","pid":42,"port":8080,"status":"running"})");
  EXPECT_EQ(types::payload_of(types::ModelProgressEvent{"m", 7, "installing"}).dump(),
            R"({"modelId":"m","progress":7,"status":"installing"})");
}

// The chat-token payloads are written by hand for speed; they must be the
// catalogue's payload byte for byte.
TEST(EventCatalogue, HandWrittenChatTokenPayloadsAreTheCatalogues) {
  commands::chat::ChatTokenPayloads payloads("c-1");
  std::string so_far;
  // The pieces cover plain ASCII, a quoted non-ASCII word with a line feed, a lone backslash and a
  // control byte, each of which the hand-written text must escape exactly as the catalogue's
  // payload does.
  for (const std::string piece : {"Hello", " \"wörld\"\n", "\\", "\x01"}) {
    // Each payload carries the text so far as well as the new piece, so after the second call
    // so_far is Hello followed by the quoted word. The calls to next must therefore come in stream
    // order.
    so_far += piece;
    EXPECT_EQ(payloads.next(piece),
              infra::event_payload_text(types::payload_of(types::ChatTokenEvent{"c-1", so_far, piece})));
  }
}

}  // namespace
}  // namespace zolvar::dispatch
