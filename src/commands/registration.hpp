// How a command area declares its commands: one entry per command with its
// name, its arguments, whether it runs on the caller's thread or as a task,
// and its handler. Each area exports its list from
// commands/<area>/handlers.hpp; the dispatcher's table is the union of the
// lists (dispatch/command_table.hpp). Adding a command is one entry in its
// area's list plus its function.
//
// The dispatcher checks a call's arguments against the entry before the
// handler runs, so a handler reads its arguments without re-checking their
// JSON types. answer() turns a command's typed Result into the handler's
// JSON answer, the same way for every area.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/command_context.hpp"

namespace zolvar::commands {

enum class ArgKind {
  RequiredString,  // present and a JSON string
  OptionalString,  // absent, null or a JSON string
  AnyValue,        // present, any JSON value (the `patch` of update_config)
  Settings,        // present and readable as AppSettings
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

enum class RunMode { Sync, Async };

// One command. `args` are in the order they are read; members a command does
// not take are ignored. A null `handler` answers NOT_IMPLEMENTED.
struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  RunMode mode;
  CommandHandler handler;
};

inline constexpr std::span<const ArgSpec> kNoArgs{};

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

// The JSON form of a command's value: a record's to_json() (member, or the
// free function of the record's namespace), null for an absent optional, an
// array for a list of records, and the plain JSON value for everything else
// (strings, booleans, lists of strings).
template <class T>
OrderedJson answer_json(const T& value) {
  if constexpr (requires { value.to_json(); }) {
    return OrderedJson(value.to_json());
  } else if constexpr (requires { to_json(value); }) {
    return OrderedJson(to_json(value));
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? answer_json(*value) : OrderedJson(nullptr);
  } else if constexpr (detail::is_vector<T>::value && (
                                                          requires(const typename T::value_type& v) { v.to_json(); } ||
                                                          requires(const typename T::value_type& v) { to_json(v); })) {
    OrderedJson list = OrderedJson::array();
    for (const auto& item : value) list.push_back(answer_json(item));
    return list;
  } else {
    return OrderedJson(value);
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
