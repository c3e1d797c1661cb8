#include "types/auth.hpp"

namespace zolvar::types {

namespace {
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson Session::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["userId"] = user_id;
  out["email"] = email;
  out["displayName"] = optional_text(display_name);
  out["phone"] = optional_text(phone);
  out["token"] = token;
  out["refreshToken"] = refresh_token;
  out["expiresAt"] = expires_at;
  return out;
}

OrderedJson SignInResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["session"] = session.to_json();
  out["phoneVerified"] = phone_verified;
  return out;
}

}  // namespace zolvar::types
