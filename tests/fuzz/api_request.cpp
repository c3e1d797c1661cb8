// What the local API reads from a client before any handler runs: the Host
// and Origin checks, the media-type rule and the three request records with
// the reply texts built from their errors. The first byte picks the part.
// Every input must give an answer: a reply status of 400 or 422 with a
// positioned text for a refused body, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/origin_guard.hpp"
#include "api/router.hpp"
#include "api/routes/chat.hpp"
#include "api/routes/models.hpp"

namespace {

template <class T>
void read_body(std::string_view text, const zolvar::api::BodyReader<T>& reader) {
  zolvar::api::ApiRequest request;
  request.body = std::string(text);
  auto read = zolvar::api::read_json_body(request, reader);
  if (read) return;
  const auto& reply = read.error();
  if (reply.status != 400 && reply.status != 422) __builtin_trap();
  if (reply.body.find(" at line ") == std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
      (void)zolvar::api::is_loopback_host(text, 11434);
      break;
    case 1:
      (void)zolvar::api::is_allowed_origin(text);
      break;
    case 2:
      (void)zolvar::api::is_json_media_type(text);
      break;
    case 3:
      read_body(text, zolvar::api::routes::chat::chat_request_reader());
      break;
    case 4:
      read_body(text, zolvar::api::routes::chat::chat_with_tools_request_reader());
      break;
    default:
      read_body(text, zolvar::api::routes::models::switch_model_request_reader());
      break;
  }
  return 0;
}
