// The events the backend sends the page: each event's name and its payload
// record, in one catalogue.
//
// Every emit site sends one of these records through emit_event(), so an
// event's name and its payload members are written here and nowhere else.
// Each record lists its members once, as (key, member pointer) pairs; the
// payload and the catalogue's description of it (event_catalogue(), which
// the page contract is written from) both come from that list. Payloads are
// compact JSON objects with keys in ascending order, as every event payload
// travels; an optional member that is absent is left out.
//
// Plain data and free functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "infra/event_sink.hpp"
#include "infra/json.hpp"

namespace zolvar::types {

namespace event_detail {

template <class R, class T>
struct Member {
  std::string_view key;
  T R::*field;
};

template <class R, class T>
constexpr Member<R, T> member(std::string_view key, T R::*field) {
  return {key, field};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace event_detail

// A model's download or update: `progress` is the percentage, `status`
// "installing", "updating" or "installed".
struct ModelProgressEvent {
  static constexpr std::string_view kName = "model-progress";
  std::string model_id;
  std::uint32_t progress = 0;
  std::string status;
  static constexpr auto members() {
    using event_detail::member;
    return std::tuple{member("modelId", &ModelProgressEvent::model_id),
                      member("progress", &ModelProgressEvent::progress), member("status", &ModelProgressEvent::status)};
  }
};

// The runtime's state changed: "starting", "switching" or "running"; the
// pid and port are sent with "running" by a start.
struct RuntimeStatusChangedEvent {
  static constexpr std::string_view kName = "runtime_status_changed";
  std::string model_id;
  std::string status;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  static constexpr auto members() {
    using event_detail::member;
    return std::tuple{member("modelId", &RuntimeStatusChangedEvent::model_id),
                      member("status", &RuntimeStatusChangedEvent::status),
                      member("pid", &RuntimeStatusChangedEvent::pid), member("port", &RuntimeStatusChangedEvent::port)};
  }
};

// Another program made a model the active one through the local API
// (POST /v1/models/switch); the window's own switch_model says so with
// runtime_status_changed.
struct ActiveModelChangedEvent {
  static constexpr std::string_view kName = "active-model-changed";
  std::string model_id;
  static constexpr auto members() {
    using event_detail::member;
    return std::tuple{member("modelId", &ActiveModelChangedEvent::model_id)};
  }
};

// One streamed piece of a reply: `token` is the piece, `fullContent` the
// reply so far. Its payloads are written by commands::chat's
// ChatTokenPayloads, byte for byte what payload_of() gives.
struct ChatTokenEvent {
  static constexpr std::string_view kName = "chat-token";
  std::string conversation_id;
  std::string full_content;
  std::string token;
  static constexpr auto members() {
    using event_detail::member;
    return std::tuple{member("conversationId", &ChatTokenEvent::conversation_id),
                      member("fullContent", &ChatTokenEvent::full_content), member("token", &ChatTokenEvent::token)};
  }
};

// The skill pack whose prompt a reply uses.
struct ChatSkillPackEvent {
  static constexpr std::string_view kName = "chat-skill-pack";
  std::string conversation_id;
  std::string skill_pack_name;
  static constexpr auto members() {
    using event_detail::member;
    return std::tuple{member("conversationId", &ChatSkillPackEvent::conversation_id),
                      member("skillPackName", &ChatSkillPackEvent::skill_pack_name)};
  }
};

// A reply's stream has ended.
struct ChatStreamDoneEvent {
  static constexpr std::string_view kName = "chat-stream-done";
  std::string conversation_id;
  static constexpr auto members() {
    using event_detail::member;
    return std::tuple{member("conversationId", &ChatStreamDoneEvent::conversation_id)};
  }
};

// The payload of `event`: every member under its key, absent optionals left out.
template <class E>
Json payload_of(const E& event) {
  Json out = Json::object();
  std::apply(
      [&](const auto&... m) {
        const auto put = [&](const auto& one) {
          const auto& value = event.*(one.field);
          if constexpr (event_detail::is_optional<std::decay_t<decltype(value)>>::value) {
            if (value) out[std::string(one.key)] = *value;
          } else {
            out[std::string(one.key)] = value;
          }
        };
        (put(m), ...);
      },
      E::members());
  return out;
}

// Sends `event` under its name.
template <class E>
void emit_event(infra::EventSink& sink, const E& event) {
  sink.emit(E::kName, payload_of(event));
}

// An event as the page contract describes it.
struct EventMemberSpec {
  std::string_view key;
  std::string_view type;  // "string", "number"
  bool optional = false;
};

struct EventSpec {
  std::string_view name;
  std::vector<EventMemberSpec> payload;  // in declaration order
};

// Every event, in the order above.
std::span<const EventSpec> event_catalogue();

}  // namespace zolvar::types
