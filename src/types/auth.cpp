/*
 * Builds the page's JSON for account records; the SignInResult form nests the object returned by
 * the Session overload under "session".
 */
#include "types/auth.hpp"

namespace zolvar::types {

OrderedJson to_json(const Session& s) {
  return {{"userId", s.user_id},
          {"email", s.email},
          {"displayName", optional_json(s.display_name)},
          {"phone", optional_json(s.phone)},
          {"token", s.token},
          {"refreshToken", s.refresh_token},
          {"expiresAt", s.expires_at}};
}

OrderedJson to_json(const SignInResult& r) {
  return {{"session", to_json(r.session)}, {"phoneVerified", r.phone_verified}};
}

}  // namespace zolvar::types
