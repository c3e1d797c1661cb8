/*
 * Stores and checks the offline password verifier as one JSON text in the app_settings row
 * offline_credential. derive_offline_credential makes a record with a fresh random salt, and
 * store_offline_credential serialises and writes it. read_offline_credential parses the row back
 * and drops any record costlier than the ceiling. verify_password rehashes a candidate with the
 * stored salt and limits.
 */
#include "commands/auth/offline_credential.hpp"

#include <algorithm>
#include <cstdint>

#include "core/app_setting.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::commands::auth {

namespace {

namespace js = infra::json;

constexpr std::string_view kKey = "offline_credential";

// Reads one of the two limits, which the record keeps as fields of their own.
js::Reader<infra::PasswordHashLimits> limit_reader(std::uint64_t infra::PasswordHashLimits::*limit) {
  // Both opsLimit and memLimit target the same limits member; each reader writes only its own
  // field through the member pointer, so the two entries fill one struct without overwriting each
  // other.
  return js::Reader<infra::PasswordHashLimits>(
      [limit](const js::Node& n, infra::PasswordHashLimits& out, js::Walk& w) { return js::u64()(n, out.*limit, w); });
}

const js::Reader<OfflineCredential>& offline_credential_reader() {
  static const auto r =
      js::Record<OfflineCredential>("struct OfflineCredential", js::kObjectOnly)
          .required("email", &OfflineCredential::email, js::string_value())
          .required("salt", &OfflineCredential::salt, js::string_value())
          .required("hash", &OfflineCredential::hash, js::string_value())
          .required("algorithm", &OfflineCredential::algorithm, js::string_value())
          .required("opsLimit", &OfflineCredential::limits, limit_reader(&infra::PasswordHashLimits::ops_limit))
          .required("memLimit", &OfflineCredential::limits, limit_reader(&infra::PasswordHashLimits::mem_limit))
          .reader();
  return r;
}

std::string to_text(const OfflineCredential& c) {
  const OrderedJson out = {{"email", c.email},
                           {"salt", c.salt},
                           {"hash", c.hash},
                           {"algorithm", c.algorithm},
                           {"opsLimit", c.limits.ops_limit},
                           {"memLimit", c.limits.mem_limit}};
  // error_handler_t::replace turns invalid UTF-8 in any string into a replacement character
  // instead of throwing, so serialising never fails.
  return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

Result<OfflineCredential> derive_offline_credential(const std::string& email, const std::string& password,
                                                    const infra::PasswordHashLimits& limits) {
  OfflineCredential c;
  c.email = email;
  c.salt = ZTRY(infra::random_hex(infra::kPasswordSaltBytes));
  c.hash = ZTRY(infra::derive_password_hash(password, c.salt, limits));
  // Recording the algorithm lets verify_password refuse a record made with another one without
  // hashing at all.
  c.algorithm = std::string(infra::kPasswordHashAlgorithm);
  c.limits = limits;
  return c;
}

bool verify_password(const OfflineCredential& credential, const std::string& password) {
  if (credential.algorithm != infra::kPasswordHashAlgorithm) return false;
  auto derived = infra::derive_password_hash(password, credential.salt, credential.limits);
  // A derivation that fails, for example with limits the hash library refuses, counts as a
  // mismatch.
  return derived && infra::constant_time_equal(*derived, credential.hash);
}

Status store_offline_credential(Database& db, const OfflineCredential& credential) {
  const std::string text = to_text(credential);
  return db.with_conn([&](Connection& conn) { return core::write_app_setting(conn, kKey, text); });
}

infra::PasswordHashLimits offline_credential_ceiling(const infra::PasswordHashLimits& write_limits) {
  constexpr std::uint64_t kHeadroom = 4;
  const infra::PasswordHashLimits production = infra::default_password_limits();
  // Both limits are far below 2^62 wherever libsodium accepts them; the
  // clamp keeps a caller's odd value from wrapping.
  const auto times = [](std::uint64_t a, std::uint64_t b) {
    const std::uint64_t larger = std::max(a, b);
    return larger > UINT64_MAX / kHeadroom ? UINT64_MAX : larger * kHeadroom;
  };
  return {times(write_limits.ops_limit, production.ops_limit), times(write_limits.mem_limit, production.mem_limit)};
}

Result<std::optional<OfflineCredential>> read_offline_credential(Database& db,
                                                                 const infra::PasswordHashLimits& ceiling) {
  // The connection lock is held only for this one read; parsing and the ceiling check run after it
  // is released.
  auto stored = ZTRY(db.with_conn([](Connection& conn) -> Result<std::optional<std::string>> {
    // A value of another storage class reads as no record.
    return ZTRY(core::read_app_setting(conn, kKey)).value;
  }));
  if (!stored) return std::optional<OfflineCredential>();
  auto record = js::read_text(*stored, offline_credential_reader());
  // Text that does not parse as a record reads as no record, not as an error.
  if (!record) return std::optional<OfflineCredential>();
  // Exceeding the ceiling in either limit alone is enough to drop the record.
  if (record->limits.ops_limit > ceiling.ops_limit || record->limits.mem_limit > ceiling.mem_limit)
    return std::optional<OfflineCredential>();
  return std::optional<OfflineCredential>(std::move(*record));
}

Status delete_offline_credential(Connection& conn) {
  // The literal key matches kKey; the statement runs on the caller's connection, inside whatever
  // that caller is doing with it.
  auto stmt = ZTRY(conn.prepare("DELETE FROM app_settings WHERE key = 'offline_credential'"));
  return stmt.run();
}

}  // namespace zolvar::commands::auth
