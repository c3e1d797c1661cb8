/*
 * Wraps libsodium for password storage: Argon2id hashing with hex-encoded salt and output, random
 * hex tokens, named cost presets and a fixed-time comparison. Each entry point first makes sure
 * the library is initialised, then validates its inputs. Failures are reported as errors rather
 * than exceptions.
 */
#include "infra/password_hash.hpp"

#include <sodium.h>

#include <vector>

namespace zolvar::infra {

namespace {

bool sodium_ready() {
  // Initialised once on first use through a function-local static; a failed initialisation is
  // cached and never retried.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex writes a terminating NUL, hence the extra byte, which is trimmed afterwards: 16
  // bytes give 32 characters.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.resize(n * 2);
  return out;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view hex, std::size_t expected) {
  if (hex.size() != expected * 2) return std::nullopt;
  // Only lower-case hex passes, matching what to_hex writes, so an upper-case salt is refused.
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  std::vector<unsigned char> out(expected);
  std::size_t written = 0;
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &written, nullptr) != 0 ||
      written != expected)
    return std::nullopt;
  return out;
}

}  // namespace

// libsodium's moderate limits (3 passes over 256 MiB) take about 0.5 s on a
// loaded eight-core machine; two passes over the same 256 MiB keep the
// memory hardness at 0.35 to 0.45 s, inside the half second a sign-in
// may spend here, and four times the memory of the interactive limits.
PasswordHashLimits default_password_limits() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_MODERATE};
}

PasswordHashLimits interactive_password_limits() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashLimits minimal_password_limits() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

// The bounds are the inclusive Argon2id limits, checked before any hashing so bad presets fail
// fast.
bool password_limits_supported(const PasswordHashLimits& limits) {
  return limits.ops_limit >= crypto_pwhash_argon2id_OPSLIMIT_MIN &&
         limits.ops_limit <= crypto_pwhash_argon2id_OPSLIMIT_MAX &&
         limits.mem_limit >= crypto_pwhash_argon2id_MEMLIMIT_MIN &&
         limits.mem_limit <= crypto_pwhash_argon2id_MEMLIMIT_MAX;
}

// Gives two characters per byte: 16 bytes yield 32 hex characters, and a count of 0 yields an
// empty string.
Result<std::string> random_hex(std::size_t count) {
  if (!sodium_ready()) return fail(ZolvarError::generic("The random source could not be initialised"));
  std::vector<unsigned char> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return to_hex(bytes.data(), bytes.size());
}

Result<std::string> derive_password_hash(std::string_view password, std::string_view salt_hex,
                                         const PasswordHashLimits& limits) {
  if (!sodium_ready()) return fail(ZolvarError::generic("The password hash could not be initialised"));
  static_assert(kPasswordSaltBytes == crypto_pwhash_SALTBYTES);
  const auto salt = from_hex(salt_hex, kPasswordSaltBytes);
  if (!salt) return fail(ZolvarError::generic("The password salt is malformed"));
  if (!password_limits_supported(limits))
    return fail(ZolvarError::generic("The password hash limits are not supported"));
  unsigned char out[kPasswordHashBytes];
  if (crypto_pwhash(out, sizeof out, password.data(), password.size(), salt->data(),
                    static_cast<unsigned long long>(limits.ops_limit), static_cast<std::size_t>(limits.mem_limit),
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // Any nonzero result from crypto_pwhash is reported as this one error.
    return fail(ZolvarError::generic("The password hash could not be computed (out of memory)"));
  }
  std::string hex = to_hex(out, sizeof out);
  // The raw hash is wiped from the stack once its hex copy exists.
  sodium_memzero(out, sizeof out);
  return hex;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Only the contents are compared in fixed time; the lengths are compared openly. Two empty
  // strings are equal without calling sodium_memcmp.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zolvar::infra
