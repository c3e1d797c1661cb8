// Binding a statement's positional parameters in one call (models area).
#pragma once

#include "infra/db.hpp"

namespace zolvar::commands::models {

// Binds args to ?1, ?2, ... in order; stops at the first failure.
template <class... Args>
Status bind_all(Statement& stmt, const Args&... args) {
  int index = 1;
  Status status;
  ((status = status ? stmt.bind(index++, args) : status), ...);
  return status;
}

}  // namespace zolvar::commands::models
