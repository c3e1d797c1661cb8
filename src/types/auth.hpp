// The account records the page receives: Session and SignInResult.
//
// Plain values, only ever written to JSON (never read from it). Their
// to_json() writes every key in declaration order; displayName and phone are written
// as null when absent, never left out.
#pragma once

#include <optional>
#include <string>

#include "infra/json.hpp"

namespace zolvar::types {

// The signed-in user and the account's tokens.
struct Session {
  std::string user_id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> phone;
  std::string token;
  std::string refresh_token;
  std::string expires_at;  // RFC 3339, UTC

  bool operator==(const Session&) const = default;
};

// {"userId", "email", "displayName", "phone", "token", "refreshToken", "expiresAt"}
OrderedJson to_json(const Session& session);

struct SignInResult {
  Session session;
  bool phone_verified = false;
};

// {"session", "phoneVerified"}
OrderedJson to_json(const SignInResult& result);

}  // namespace zolvar::types
