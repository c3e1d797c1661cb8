// Password hashing for local verifiers: Argon2id (libsodium's crypto_pwhash,
// algorithm argon2id13) with a random salt and cost limits recorded beside
// the hash, so the cost can be raised later without breaking stored records.
//
// Derivation is deliberately slow (a fraction of a second and hundreds of
// MiB with the default limits): call it on a worker thread, never on the
// main loop and never while holding a lock. Any thread may call; nothing
// here logs or keeps the password. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/result.hpp"

namespace zolvar::infra {

struct PasswordHashLimits {
  std::uint64_t ops_limit = 0;  // passes over memory
  std::uint64_t mem_limit = 0;  // bytes

  bool operator==(const PasswordHashLimits&) const = default;
};

// What a new verifier costs in production (see the benchmark).
PasswordHashLimits default_password_limits();
// libsodium's "interactive" limits: the floor for production use.
PasswordHashLimits interactive_password_limits();
// The cheapest limits libsodium accepts (tests only).
PasswordHashLimits minimal_password_limits();
// Whether libsodium accepts these limits for argon2id13.
bool password_limits_supported(const PasswordHashLimits& limits);

inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordHashBytes = 32;
inline constexpr std::string_view kPasswordHashAlgorithm = "argon2id13";

// `count` bytes from the system's secure random source, as lower-case hex.
Result<std::string> random_hex(std::size_t count);

// Argon2id of the password's bytes with the salt (lower-case hex of
// kPasswordSaltBytes bytes), as lower-case hex of kPasswordHashBytes bytes.
// Fails (Generic) for a malformed salt, unsupported limits, or when the
// memory cannot be had.
Result<std::string> derive_password_hash(std::string_view password, std::string_view salt_hex,
                                         const PasswordHashLimits& limits);

// Equality of two texts in time that depends only on their length.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace zolvar::infra
