#include "types/auth.hpp"

namespace zolvar::types {

namespace {
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson to_json(const Session& s) {
  return {{"userId", s.user_id},
          {"email", s.email},
          {"displayName", optional_text(s.display_name)},
          {"phone", optional_text(s.phone)},
          {"token", s.token},
          {"refreshToken", s.refresh_token},
          {"expiresAt", s.expires_at}};
}

OrderedJson to_json(const SignInResult& r) {
  return {{"session", to_json(r.session)}, {"phoneVerified", r.phone_verified}};
}

}  // namespace zolvar::types
