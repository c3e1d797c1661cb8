// Result<T>: the value of an operation or the ZolvarError that stopped it.
//
// Every fallible operation of the backend returns Result<T> (Status for
// operations without a value). The alias is the one place that names the
// underlying type, so moving to std::expected is a change of this header.
#pragma once

#include <tl/expected.hpp>

#include "infra/errors.hpp"

namespace zolvar {

template <class T>
using Result = tl::expected<T, ZolvarError>;

using Status = Result<void>;

// Wraps an error so that it converts into any Result<T>.
inline tl::unexpected<ZolvarError> fail(ZolvarError error) { return tl::unexpected<ZolvarError>(std::move(error)); }

namespace detail {
// The value of a successful Result, moved out; nothing for Status.
template <class T>
T take_value(tl::expected<T, ZolvarError>&& r) {
  return std::move(*r);
}
inline void take_value(tl::expected<void, ZolvarError>&&) {}
}  // namespace detail

}  // namespace zolvar

// ZTRY(expr): evaluates a Result; on error returns that error from the
// enclosing function, otherwise yields the value (or nothing for Status).
// Uses the GNU statement-expression extension that g++ and clang accept.
#define ZTRY(...)                                                                          \
  ({                                                                                       \
    auto zolvar_try_result_ = (__VA_ARGS__);                                               \
    if (!zolvar_try_result_) return ::zolvar::fail(std::move(zolvar_try_result_).error()); \
    ::zolvar::detail::take_value(std::move(zolvar_try_result_));                           \
  })
