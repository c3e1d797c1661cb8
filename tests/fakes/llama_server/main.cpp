// fake_llama_server: a stand-in for llama.cpp's llama-server in tests.
//
// Command line: the ten arguments the application passes,
//   --model <path> --host <host> --port <port> --ctx-size <n> --threads <n>
// (any order; --host and --port are required, --port 0 picks a free port).
// It serves on <host>:<port> what the application relies on, in the same form
// as the recordings in tests/fixtures/llama-server/:
//   GET /v1/models, GET /health   503 loading body until ready, then 200
//   GET /                         503 loading page until ready, then 200 HTML
//   POST /v1/chat/completions     streamed (text/event-stream, one
//                                 "data: {json}\n\n" per chunk, final chunk
//                                 with finish_reason, "data: [DONE]") or one
//                                 piece (application/json), with the real
//                                 server's error bodies
//   anything else                 404 {"error":{"code":404,"message":"File Not Found",...}}
// It ends by itself when its parent process goes away (unless told not to).
//
// Environment (all optional):
//   FAKE_LLAMA_ARGS_FILE       write the arguments there, one per line (file replaced)
//   FAKE_LLAMA_PORT_FILE       write the port actually listened on there, once listening
//   FAKE_LLAMA_EXIT_AT_ONCE    exit at once with this status (after writing the arguments)
//   FAKE_LLAMA_FLOOD_BYTES     write this many bytes to stdout and to stderr before listening
//   FAKE_LLAMA_READY_AFTER_MS  answer 503 "Loading model" for this long after start (default 0)
//   FAKE_LLAMA_NEVER_READY     "1": answer 503 "Loading model" forever
//   FAKE_LLAMA_PROBE_STATUS    status of GET /v1/models once ready (default 200; body unchanged)
//   FAKE_LLAMA_TOKENS          JSON array of content pieces, one chunk each
//                              (default: 16 words, " need", " make", ...); max_tokens
//                              below their number cuts them and gives finish_reason
//                              "length", otherwise "stop"
//   FAKE_LLAMA_TOKEN_REPEAT    the content pieces repeated this many times (default 1),
//                              for replies longer than an environment value may be
//   FAKE_LLAMA_TOKEN_COUNT     reply with exactly this many pieces (the list above
//                              repeated), whatever max_tokens asks (benchmarks)
//   FAKE_LLAMA_TOKEN_DELAY_MS  pause before each streamed content chunk (default 0)
//   FAKE_LLAMA_FIRST_TOKEN_DELAY_MS  a further pause before the first streamed content
//                              chunk (default 0), as a model reading its prompt takes
//   FAKE_LLAMA_PACING_FILE     JSON file with "gaps_us" (as pacing-2048.json in the
//                              fixtures): streamed data chunks (content chunks, then the
//                              final chunk) go out at the recorded times, chunk k at
//                              request + gaps_us[0] + ... + gaps_us[k]; past the end of
//                              the list the gaps after the first are used again
//   FAKE_LLAMA_CUT_AFTER       streamed replies break off after this many content
//                              chunks: no final chunk, no [DONE], connection closed
//   FAKE_LLAMA_CUT_REPLIES     only the first this many streamed replies break off
//                              (default: every one)
//   FAKE_LLAMA_CHAT_ERROR_STATUS, FAKE_LLAMA_CHAT_ERROR_MESSAGE
//                              every chat request answers this error body
//   FAKE_LLAMA_JINJA           "1": behave as started with --jinja (tools accepted;
//                              without it a request with "tools" gets the real 500)
//   FAKE_LLAMA_TOOL_CALL       JSON {"name":..,"arguments":"<json text>"}: requests with
//                              tools answer this tool call, finish_reason "tool_calls"
//   FAKE_LLAMA_REQUESTS_FILE   append every chat request body there, one per line
//   FAKE_LLAMA_OUTLIVE_PARENT  "1": do not end when the parent goes, and ignore
//                              SIGTERM, SIGINT and SIGHUP (only SIGKILL ends it)
//   FAKE_LLAMA_FORK_BEFORE_LISTEN "1": as a launcher does, the started process
//                              forks, the child serves, and the started process
//                              only waits for it and exits with its status
//   FAKE_LLAMA_PID_FILE        write the id of the serving process there, once listening
//   FAKE_LLAMA_EXIT_AFTER_ANSWER_MS  end by itself this long after its first 2xx answer
//                              to GET /v1/models (as a crash would), with status
//                              FAKE_LLAMA_EXIT_STATUS (default 0)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "chat.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using fake_llama::OJson;

std::string env(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

long env_number(const char* name, long fallback) {
  std::string v = env(name);
  return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 10);
}

const std::vector<std::string> kDefaultTokens = {" need",  " make",  " people", " me",  " got", " help",
                                                 " the",   " world", " token",  " no",  " she", " fact",
                                                 " hello", " it",    " small",  " does"};

constexpr const char* kLoadingPage =
    "<!DOCTYPE html>\n<html>\n    <head>\n        <meta http-equiv=\"refresh\" content=\"5\">\n    "
    "</head>\n    <body>\n        <div id=\"loading\">\n            The model is loading. Please wait.<br/>\n"
    "            The user interface will appear soon.\n        </div>\n    </body>\n</html>\n";
constexpr const char* kJsonType = "application/json; charset=utf-8";

void flood(std::FILE* stream, long bytes) {
  std::string line(1023, 'x');
  line += '\n';
  for (long written = 0; written < bytes; written += static_cast<long>(line.size()))
    std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::string random_id() {
  static std::atomic<unsigned> counter{0};
  return "chatcmpl-fake" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

// When each streamed data chunk is due, as offsets from the request: the
// recorded gaps added up. Pacing against absolute deadlines keeps the whole
// reply as long as the recording however long each sleep overshoots.
class Pacing {
 public:
  static std::optional<Pacing> load(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    const auto file = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!file.is_object() || !file.contains("gaps_us") || !file["gaps_us"].is_array() || file["gaps_us"].empty()) {
      std::cerr << "fake_llama_server: no \"gaps_us\" list in " << path << std::endl;
      std::exit(2);
    }
    Pacing p;
    for (const auto& gap : file["gaps_us"]) p.gaps_.push_back(std::chrono::microseconds(gap.get<long long>()));
    return p;
  }

  // Offset of data chunk `k` (0-based) from the request.
  Clock::duration due(size_t k) const {
    while (offsets_.size() <= k) {
      const size_t i = offsets_.size();
      const size_t gap = i < gaps_.size() ? i : 1 + (i - 1) % std::max<size_t>(1, gaps_.size() - 1);
      offsets_.push_back((offsets_.empty() ? Clock::duration::zero() : offsets_.back()) +
                         gaps_[std::min(gap, gaps_.size() - 1)]);
    }
    return offsets_[k];
  }

 private:
  std::vector<std::chrono::microseconds> gaps_;
  mutable std::vector<Clock::duration> offsets_;  // filled as far as asked
};

void send_json(httplib::Response& res, int status, const OJson& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i + 1 < args.size(); i += 2) flags[args[i]] = args[i + 1];

  if (auto path = env("FAKE_LLAMA_ARGS_FILE"); !path.empty()) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& a : args) out << a << '\n';
  }
  if (auto code = env("FAKE_LLAMA_EXIT_AT_ONCE"); !code.empty()) return std::atoi(code.c_str());
  if (env("FAKE_LLAMA_FORK_BEFORE_LISTEN") == "1") {
    // Before any thread exists. The serving child stays in our process group.
    const pid_t server = ::fork();
    if (server < 0) return 3;
    if (server > 0) {
      int status = 0;
      while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {}
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  if (!flags.count("--host") || !flags.count("--port")) {
    std::cerr << "fake_llama_server: --host and --port are required\n";
    return 2;
  }
  std::cout << "fake llama-server: loading model '" << flags["--model"] << "'" << std::endl;
  if (long bytes = env_number("FAKE_LLAMA_FLOOD_BYTES", 0); bytes > 0) {
    flood(stdout, bytes);
    flood(stderr, bytes);
  }

  fake_llama::ChatBehaviour chat;
  chat.model_arg = flags["--model"];
  chat.tokens = kDefaultTokens;
  if (auto t = env("FAKE_LLAMA_TOKENS"); !t.empty())
    chat.tokens = nlohmann::json::parse(t).get<std::vector<std::string>>();
  if (long n = env_number("FAKE_LLAMA_TOKEN_REPEAT", 1); n > 1) {
    const auto once = chat.tokens;
    for (long i = 1; i < n; ++i) chat.tokens.insert(chat.tokens.end(), once.begin(), once.end());
  }
  if (long n = env_number("FAKE_LLAMA_TOKEN_COUNT", -1); n >= 0) chat.token_count = static_cast<size_t>(n);
  chat.jinja = env("FAKE_LLAMA_JINJA") == "1";
  if (auto t = env("FAKE_LLAMA_TOOL_CALL"); !t.empty()) chat.tool_call = OJson::parse(t);
  if (long s = env_number("FAKE_LLAMA_CHAT_ERROR_STATUS", 0); s > 0) {
    chat.error_status = static_cast<int>(s);
    chat.error_message = env("FAKE_LLAMA_CHAT_ERROR_MESSAGE", "error");
  }
  const bool never_ready = env("FAKE_LLAMA_NEVER_READY") == "1";
  const auto ready_at = Clock::now() + std::chrono::milliseconds(env_number("FAKE_LLAMA_READY_AFTER_MS", 0));
  const int probe_status = static_cast<int>(env_number("FAKE_LLAMA_PROBE_STATUS", 200));
  const long token_delay = env_number("FAKE_LLAMA_TOKEN_DELAY_MS", 0);
  const long cut_after_env = env_number("FAKE_LLAMA_CUT_AFTER", -1);
  const long cut_replies = env_number("FAKE_LLAMA_CUT_REPLIES", -1);
  const long first_delay = env_number("FAKE_LLAMA_FIRST_TOKEN_DELAY_MS", 0);
  // Streamed replies started so far, for FAKE_LLAMA_CUT_REPLIES.
  std::atomic<long> streamed_replies{0};
  const std::string requests_file = env("FAKE_LLAMA_REQUESTS_FILE");
  const auto pacing = std::make_shared<const std::optional<Pacing>>(Pacing::load(env("FAKE_LLAMA_PACING_FILE")));
  auto loading = [&] { return never_ready || Clock::now() < ready_at; };
  const long exit_after_answer = env_number("FAKE_LLAMA_EXIT_AFTER_ANSWER_MS", -1);
  const int exit_status = static_cast<int>(env_number("FAKE_LLAMA_EXIT_STATUS", 0));
  std::once_flag exit_armed;
  const OJson loading_body = fake_llama::error_body(503, "Loading model");

  httplib::Server svr;
  svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
  svr.set_tcp_nodelay(true);
  svr.set_default_headers({{"Server", "llama.cpp"}, {"Access-Control-Allow-Origin", ""}});

  auto models = [&](const httplib::Request&, httplib::Response& res) {
    if (loading()) return send_json(res, 503, loading_body);
    OJson meta{{"vocab_type", 1}, {"n_vocab", 663},     {"n_ctx_train", 512},
               {"n_embd", 64},    {"n_params", 167104}, {"size", 668416}};
    OJson model{{"id", chat.model_arg}, {"object", "model"}, {"created", 0}, {"owned_by", "llamacpp"}, {"meta", meta}};
    send_json(res, probe_status, OJson{{"object", "list"}, {"data", OJson::array({model})}});
    if (exit_after_answer >= 0 && probe_status / 100 == 2) {
      std::call_once(exit_armed, [exit_after_answer, exit_status] {
        std::thread([exit_after_answer, exit_status] {
          std::this_thread::sleep_for(std::chrono::milliseconds(exit_after_answer));
          std::_Exit(exit_status);
        }).detach();
      });
    }
  };
  svr.Get("/v1/models", models);
  svr.Get("/models", models);
  svr.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (loading()) return send_json(res, 503, loading_body);
    send_json(res, 200, OJson{{"status", "ok"}});
  });
  svr.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.status = loading() ? 503 : 200;
    res.set_content(loading() ? kLoadingPage : "<!DOCTYPE html><html><body>fake</body></html>",
                    "text/html; charset=utf-8");
  });

  std::mutex requests_mutex;
  auto completions = [&](const httplib::Request& req, httplib::Response& res) {
    if (!requests_file.empty()) {
      std::lock_guard lock(requests_mutex);
      std::ofstream(requests_file, std::ios::app) << req.body << '\n';
    }
    const auto received = Clock::now();
    if (loading()) return send_json(res, 503, loading_body);
    auto parsed = std::make_shared<fake_llama::ParsedChat>(fake_llama::parse_chat(req.body, chat));
    if (parsed->error_status) return send_json(res, *parsed->error_status, parsed->error);
    const std::string id = random_id();
    if (!parsed->stream) return send_json(res, 200, fake_llama::completion(*parsed, chat, id));
    const bool cut_this = cut_replies < 0 || streamed_replies.fetch_add(1) < cut_replies;
    const long cut_after = cut_this ? cut_after_env : -1;
    res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
      long sent = 0;
      // Each chunk is made before its time comes, so only the write
      // itself falls after the deadline.
      auto wait_for_chunk = [&](size_t k) {
        if (*pacing) std::this_thread::sleep_until(received + (*pacing)->due(k));
      };
      for (const auto& token : parsed->out) {
        if (cut_after >= 0 && sent >= cut_after) return false;  // break off mid-stream
        if (sent == 0 && first_delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(first_delay));
        if (token_delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(token_delay));
        std::string event = fake_llama::sse_event(fake_llama::chunk(*parsed, token, id));
        wait_for_chunk(static_cast<size_t>(sent));
        if (!sink.write(event.data(), event.size())) return false;
        ++sent;
      }
      if (cut_after >= 0 && sent >= cut_after) return false;
      std::string last = fake_llama::sse_event(fake_llama::chunk(*parsed, std::nullopt, id));
      wait_for_chunk(static_cast<size_t>(sent));
      std::string done = "data: [DONE]\n\n";
      if (!sink.write(last.data(), last.size()) || !sink.write(done.data(), done.size())) return false;
      sink.done();
      return true;
    });
  };
  svr.Post("/v1/chat/completions", completions);
  svr.Post("/chat/completions", completions);
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.status != 404 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    send_json(res, 404, fake_llama::error_body(404, "File Not Found"));
    return httplib::Server::HandlerResponse::Handled;
  }));

  const std::string host = flags["--host"];
  int port = std::atoi(flags["--port"].c_str());
  if (port == 0) {
    port = svr.bind_to_any_port(host);
  } else if (!svr.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "fake_llama_server: cannot bind " << host << ":" << flags["--port"] << std::endl;
    return 1;
  }
  if (auto path = env("FAKE_LLAMA_PID_FILE"); !path.empty()) std::ofstream(path, std::ios::trunc) << ::getpid() << '\n';
  if (auto path = env("FAKE_LLAMA_PORT_FILE"); !path.empty()) std::ofstream(path, std::ios::trunc) << port << '\n';
  std::cout << "fake llama-server: listening on " << host << ":" << port << std::endl;

  if (env("FAKE_LLAMA_OUTLIVE_PARENT") == "1") {
    // As a real server would: it does not notice its parent going, and a
    // terminal's signals do not end it; only SIGKILL does.
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
  } else {
    // Reparenting means the parent is gone: a test that died must not leave
    // servers behind (a death signal would fire when the spawning *thread* ends).
    const pid_t parent = ::getppid();
    std::thread([parent] {
      while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::_Exit(0);
    }).detach();
  }

  svr.listen_after_bind();
  return 0;
}
