#include "types/auth.hpp"

namespace zolvar::types {

namespace {
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson Session::to_json() const {
  return {{"userId", user_id},
          {"email", email},
          {"displayName", optional_text(display_name)},
          {"phone", optional_text(phone)},
          {"token", token},
          {"refreshToken", refresh_token},
          {"expiresAt", expires_at}};
}

OrderedJson SignInResult::to_json() const {
  return {{"session", session.to_json()}, {"phoneVerified", phone_verified}};
}

}  // namespace zolvar::types
