// Placeholder until the HTTP client module exists: the client is built
// without a transport and reports itself offline.
#include "core/cloud.hpp"

namespace zolvar::core {

CloudClient CloudClient::create(std::optional<std::string> base_url) {
  return CloudClient(base_url.value_or("https://api.zolvar.com"), nullptr);
}

bool CloudClient::is_online() const { return false; }

}  // namespace zolvar::core
