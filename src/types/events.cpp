/*
 * Describes each event record for the page contract by walking the record's members() list,
 * mapping each member's C++ type to a contract type name and noting whether it is optional.
 * event_catalogue() builds the six descriptions once and hands out a view of them.
 */
#include "types/events.hpp"

namespace zolvar::types {
namespace {

template <class T>
constexpr std::string_view type_name() {
  // An optional is described by its value type, so std::optional<std::uint16_t> reads as "number";
  // whether the member is optional is recorded separately in spec_of.
  if constexpr (event_detail::is_optional<T>::value) {
    return type_name<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else {
    static_assert(std::is_arithmetic_v<T>, "an event member is text, a number or a flag");
    return "number";
  }
}

template <class E>
EventSpec spec_of() {
  EventSpec spec{E::kName, {}};
  std::apply(
      [&](const auto&... m) {
        const auto add = [&](const auto& one) {
          using T = std::decay_t<decltype(std::declval<E>().*(one.field))>;
          spec.payload.push_back(EventMemberSpec{one.key, type_name<T>(), event_detail::is_optional<T>::value});
        };
        (add(m), ...);
      },
      E::members());
  return spec;
}

}  // namespace

std::span<const EventSpec> event_catalogue() {
  static const std::vector<EventSpec> catalogue = {
      spec_of<ModelProgressEvent>(), spec_of<RuntimeStatusChangedEvent>(), spec_of<ActiveModelChangedEvent>(),
      spec_of<ChatTokenEvent>(),     spec_of<ChatSkillPackEvent>(),        spec_of<ChatStreamDoneEvent>(),
  };
  return catalogue;
}

}  // namespace zolvar::types
