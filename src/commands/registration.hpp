// How a command area declares its commands: one entry per command with its
// name, its arguments, whether it runs on the caller's thread or as a task,
// and its handler. Each area exports its list from
// commands/<area>/handlers.hpp; the dispatcher's table is the union of the
// lists (dispatch/command_table.hpp). Adding a command is one entry in its
// area's list plus its function.
//
// A command that takes arguments declares them as a small record read by a
// strict record reader (infra/json_reader.hpp), its members stated once with
// the keys the page sends:
//
//   struct ModelIdArgs {
//     std::string model_id;
//   };
//   infra::json::Record<ModelIdArgs> model_id_args() {
//     return infra::json::Record<ModelIdArgs>("struct ModelIdArgs")
//         .required("modelId", &ModelIdArgs::model_id, infra::json::string_value());
//   }
//   CommandResult handle_install_model(CommandContext& ctx, const ModelIdArgs& args);
//   ...
//   {"install_model", model_id_args(), Async, handle_install_model},
//
// The entry lists the record's keys (and which are optional) for the table
// and the page contract, and offers one operation on a call: bind() reads
// the call's arguments once and answers either the first that cannot be
// read (an ArgRejection, which the dispatcher words for the page) or a
// BoundCall holding the record it read, which runs the typed handler with
// it. No handler reads raw JSON members, and nothing reads a call's
// arguments a second time. A command without arguments is registered with
// kNoArgs and a handler that takes the context only; every call binds.
// bind() may be called from any thread; the BoundCall it answers may run on
// another (an asynchronous command's task) and owns everything it needs.
//
// Arguments are read in declaration order and the first that cannot be read
// is reported: a required member that is absent, or a member whose reader
// refuses its value (the reader's own "invalid type: <found>, expected
// <wanted>" text). Members a command does not take are ignored; arguments
// that are not a JSON object have no members. answer() turns a command's
// typed Result into the handler's JSON answer, the same way for every area.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "commands/command_context.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::commands {

// One argument as the table lists it.
struct ArgKey {
  std::string key;
  bool optional = false;
};

// The first argument of a call that cannot be read: `invalid` holds the
// reader's message for a value it refuses, and is empty for a required
// argument that is absent.
struct ArgRejection {
  std::string key;
  std::optional<std::string> invalid;
};

// Reads `args` into T member by member in the record's declaration order.
template <class T>
tl::expected<T, ArgRejection> read_args(const infra::json::Record<T>& record, const Json& args) {
  T out{};
  infra::json::Walk walk;
  for (const auto& field : record.fields()) {
    const Json* value = nullptr;
    if (args.is_object()) {
      if (const auto it = args.find(field.key); it != args.end()) value = &*it;
    }
    if (!value) {
      if (field.required) return tl::unexpected(ArgRejection{field.key, std::nullopt});
      continue;
    }
    if (auto st = field.read(infra::json::node_from_json(*value), out, walk); !st)
      return tl::unexpected(ArgRejection{field.key, std::move(st).error().message});
  }
  return out;
}

// An optional text argument: absent or null is none, a string is its text,
// anything else is refused as "a string or null".
inline infra::json::Reader<std::optional<std::string>> optional_string() {
  namespace js = infra::json;
  return [](const js::Node& node, std::optional<std::string>& out, js::Walk& walk) -> js::ReadStatus {
    if (node.kind == js::Node::Kind::Null) {
      out.reset();
      return {};
    }
    if (node.kind != js::Node::Kind::String) return tl::unexpected(walk.invalid_type(node, "a string or null"));
    out = node.text;
    return {};
  };
}

enum class RunMode { Sync, Async };

struct NoArgs {};
inline constexpr NoArgs kNoArgs{};

// A call whose arguments have been read, ready to run the command's handler
// with them. Copies share the record that was read.
using BoundCall = std::function<CommandResult(CommandContext& ctx)>;

// What binding a call answers: the call ready to run, or the first argument
// that cannot be read.
using Binding = tl::expected<BoundCall, ArgRejection>;

// One command. A null handler, like a null `bind`, answers NOT_IMPLEMENTED:
// its calls bind to an empty BoundCall.
struct Command {
  // A command without arguments: every call binds, whatever its members.
  Command(std::string_view name, NoArgs, RunMode mode, CommandResult (*handler)(CommandContext&))
      : name(name), mode(mode) {
    bind = [handler](const Json&) -> Binding { return BoundCall(handler); };
  }

  // A command whose arguments are read as `arg_record` and handed to `typed`.
  template <class T>
  Command(std::string_view name, infra::json::Record<T> arg_record, RunMode mode,
          CommandResult (*typed)(CommandContext&, const T&))
      : name(name), mode(mode) {
    auto record = std::make_shared<const infra::json::Record<T>>(std::move(arg_record));
    for (const auto& field : record->fields()) this->args.push_back(ArgKey{field.key, !field.required});
    bind = [record, typed](const Json& call) -> Binding {
      auto read = read_args(*record, call);
      if (!read) return tl::unexpected(std::move(read).error());
      if (!typed) return BoundCall();
      // Shared, so that copying the bound call into a task copies no argument.
      return BoundCall([typed, args = std::make_shared<const T>(std::move(*read))](CommandContext& ctx) {
        return typed(ctx, *args);
      });
    };
  }

  std::string_view name;
  std::vector<ArgKey> args;  // in the order they are read
  RunMode mode;
  // Reads a call's arguments once (see the header comment).
  std::function<Binding(const Json& args)> bind;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

}  // namespace detail

// A record's JSON form is the free function `OrderedJson to_json(const T&)`
// declared beside the record in its namespace (argument-dependent lookup finds
// it from here). It returns OrderedJson so that keys come out in declaration
// order. The other spellings a record could have are refused at compile time
// with a message, rather than silently taking another path.
template <class T>
concept WritesJson = requires(const T& value) {
  { to_json(value) } -> std::same_as<OrderedJson>;
};

namespace detail {

template <class T>
concept HasMemberToJson = requires(const T& value) {
  value.to_json();
};
template <class T>
concept HasOtherToJson = requires(const T& value) {
  to_json(value);
};
// nlohmann's conversion hook, which would let OrderedJson(value) compile.
template <class T, class J>
concept HasHookFor = requires(J& json, const T& value) {
  to_json(json, value);
};
template <class T>
concept HasJsonHook = HasHookFor<T, Json> || HasHookFor<T, OrderedJson>;

}  // namespace detail

// The JSON form of a command's value: a record's to_json(), null for an
// absent optional, an array for a list, and the plain JSON value for
// everything else (strings, numbers, booleans, JSON values).
template <class T>
OrderedJson answer_json(const T& value) {
  static_assert(!detail::HasMemberToJson<T>,
                "a record writes its JSON through a free `OrderedJson to_json(const T&)` in its namespace, "
                "not a member to_json()");
  static_assert(!detail::HasJsonHook<T>,
                "a record writes its JSON through a free `OrderedJson to_json(const T&)` in its namespace, "
                "not nlohmann's to_json(json&, const T&) hook");
  if constexpr (WritesJson<T>) {
    return to_json(value);
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? answer_json(*value) : OrderedJson(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    OrderedJson list = OrderedJson::array();
    for (const auto& item : value) list.push_back(answer_json(item));
    return list;
  } else {
    static_assert(!detail::HasOtherToJson<T>,
                  "a record's to_json(const T&) returns OrderedJson, which keeps the keys in declaration order");
    constexpr bool plain = std::is_constructible_v<OrderedJson, const T&>;
    // Said once: a type refused above has its own message already.
    static_assert(plain || detail::HasMemberToJson<T> || detail::HasJsonHook<T> || detail::HasOtherToJson<T>,
                  "no JSON form for this type: declare `OrderedJson to_json(const T&)` beside the record, "
                  "in its namespace");
    if constexpr (plain) {
      return OrderedJson(value);
    } else {
      return OrderedJson();
    }
  }
}

// A command's Result as the handler's answer: its error rejects the call; a
// value is answered in its JSON form, a Status with null.
template <class T>
CommandResult answer(const Result<T>& result) {
  if (!result) return fail(result.error());
  if constexpr (std::is_void_v<T>) {
    return OrderedJson(nullptr);
  } else {
    return answer_json(*result);
  }
}

}  // namespace zolvar::commands
