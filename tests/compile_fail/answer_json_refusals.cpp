// A record written in any form but `OrderedJson to_json(const T&)` must not
// compile as a command's answer. Built once per REFUSED_FORM by CTest (see
// tests/CMakeLists.txt), which expects the build to fail with that form's
// message; the form that is accepted is exercised by tests/dispatch.
#include "commands/registration.hpp"

namespace sample {

// A member writer.
struct Member {
  zolvar::OrderedJson to_json() const { return {}; }
};

// nlohmann's conversion hook.
struct Hook {
  int value = 0;
};
inline void to_json(zolvar::Json& json, const Hook& hook) { json = hook.value; }

// A writer that returns Json: its keys would come out sorted.
struct Sorted {
  int value = 0;
};
inline zolvar::Json to_json(const Sorted& sorted) { return {{"value", sorted.value}}; }

// No writer at all.
struct Bare {
  int value = 0;
};

}  // namespace sample

namespace {

#if REFUSED_FORM == 1
const auto answer = zolvar::commands::answer_json(std::vector<sample::Member>{});
#elif REFUSED_FORM == 2
const auto answer = zolvar::commands::answer_json(sample::Hook{});
#elif REFUSED_FORM == 3
const auto answer = zolvar::commands::answer_json(std::optional<sample::Sorted>{});
#elif REFUSED_FORM == 4
const auto answer = zolvar::commands::answer_json(sample::Bare{});
#endif

}  // namespace
