// The local API's own request and reply records.
//
// The socket layer (mod.cpp) turns what it read off a connection into an
// ApiRequest and writes an ApiReply back; everything between, the guards, the
// route table and the handlers, works on these plain values only, so tests
// call it without sockets. No Beast or Asio type appears here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvar::api {

class EventChannel;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First header of that name (ASCII case-insensitive), or none.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// How reading the body ended.
enum class BodyState {
  Complete,  // `body` holds all of it
  TooLarge,  // the body is longer than the limit; `body` holds a prefix
  Failed,    // the connection failed while reading; `body_error` says why
};

struct ApiRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query as sent, e.g. "/v1/status"
  HeaderList headers;
  std::string body;
  BodyState body_state = BodyState::Complete;
  std::string body_error;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct ApiReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Set for an event stream: the body is what the channel yields, written as
  // it arrives, and ends when the channel's sender is gone. `body` is unused.
  std::shared_ptr<EventChannel> stream;
  // The connection is closed after this reply.
  bool close = false;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
  void set_header(std::string name, std::string value);

  static ApiReply empty(int status);
  // text/plain; charset=utf-8
  static ApiReply text(int status, std::string body);
  // application/json
  static ApiReply json(std::string body);
};

}  // namespace zolvar::api
