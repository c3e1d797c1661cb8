// Desktop commands and API requests at once: a model switch from both sides
// and status reads while eight chats stream, on a real port.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "api_harness.hpp"
#include "commands/models/installed.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "infra/db.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

TEST(MixedLoad, SwitchAndStatusWhileEightChatsStream) {
  ApiHarness h;
  h.start_server({{"FAKE_LLAMA_TOKEN_REPEAT", "20"}, {"FAKE_LLAMA_TOKEN_DELAY_MS", "2"}});  // 320 tokens
  h.set_runtime_status("running");
  h.start_api();
  // Two installed models give the switches from either side a target; the ids are fixed literals
  // joined into the SQL.
  for (const std::string id : {"m1", "m2"}) {
    auto added = h.state->db->with_conn([&](Connection& conn) {
      return conn.execute(
          "INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, "
          "installed_at) VALUES ('" +
          id + "', '" + id + "', '1', 'f', '/m/" + id + "', 1, 'now')");
    });
    ASSERT_TRUE(added);
  }

  std::vector<std::future<std::string>> chats;
  for (int i = 0; i < 8; ++i) {
    // All eight chats start before any switch. Each returns its body or the failure text, so a
    // failed send shows up in the token count check below.
    chats.push_back(std::async(std::launch::async, [&] {
      auto res = infra::HttpClient().send(h.chat_request(R"({"messages":[{"role":"user","content":"go"}]})"));
      return res ? res->body : std::string("failed: ") + res.error().message;
    }));
  }
  std::atomic<bool> done{false};
  std::atomic<int> status_reads{0};
  // Until `done`, each pass requires both the API status and the desktop command to report success
  // and Running; the first mismatch ends the loop with false.
  auto reader = std::async(std::launch::async, [&] {
    infra::HttpClient client;
    while (!done) {
      auto res = client.get(h.url("/v1/status"));
      if (!res || res->head.status != 200) return false;
      auto desktop = commands::runtime::get_runtime_status(*h.state);
      if (!desktop || desktop->status != types::RuntimeState::Running) return false;
      ++status_reads;
    }
    return true;
  });
  infra::HttpClient client;
  for (int i = 0; i < 20; ++i) {
    // Odd i selects m1 and even i selects m2. i % 4 of 0 or 1 switches through the API, and 2 or 3
    // through the desktop command, so both paths must change the same active model that status
    // reports.
    const std::string id = i % 2 ? "m1" : "m2";
    if (i % 4 < 2) {
      auto res = client.post_json(h.url("/v1/models/switch"), Json{{"modelId", id}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, R"({"activeModelId":")" + id + R"(","success":true})");
    } else {
      ASSERT_TRUE(commands::models::set_active_model(*h.state, id));
    }
    auto status = client.get(h.url("/v1/status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(Json::parse(status->body)["activeModel"], id);
  }

  // Switching models while streaming must not shorten any chat: each still gets all 320 tokens and
  // its done event.
  for (auto& chat : chats) {
    const std::string body = chat.get();
    std::size_t tokens = 0;
    for (std::size_t at = body.find(R"("type":"token")"); at != std::string::npos;
         at = body.find(R"("type":"token")", at + 1))
      ++tokens;
    EXPECT_EQ(tokens, 320u);
    EXPECT_NE(body.find(R"({"type":"done","usage":{"promptTokens":0,"completionTokens":320}})"), std::string::npos);
  }
  // `done` is set only after every chat has been collected, so status reads overlap the whole time
  // the chats stream.
  done = true;
  EXPECT_TRUE(reader.get());
  EXPECT_GT(status_reads.load(), 0);
}

}  // namespace
}  // namespace zolvar::testing
