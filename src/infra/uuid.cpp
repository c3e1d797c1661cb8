#include "infra/uuid.hpp"

#include <uuid/uuid.h>

namespace zolvar::infra {

std::string new_uuid_v4() {
  uuid_t id;
  // uuid_generate_random always yields version 4 (random) identifiers, unlike
  // uuid_generate, which may fall back to time-based ones.
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text);
}

}  // namespace zolvar::infra
