// The system credential store over libsecret.
//
// Items use a schema of our own ("com.zolvar.manager.Credential") with one
// attribute, "key". The synchronous libsecret calls run their own private
// main context, so they are safe on worker threads and on the main loop.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "infra/credential_store.hpp"
#include "infra/owned.hpp"

namespace zolvar::infra {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.zolvar.manager.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

using ErrorPtr = Owned<GError, g_error_free>;
using SecretText = Owned<gchar, secret_password_free>;

// No bus, no service on the bus, or a bus that does not answer: the store is
// not there. Anything the Secret Service itself says is a refusal.
bool means_unavailable(const GError* error) {
  return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
}

ZolvarError from_gerror(const GError* error, std::string_view operation) {
  const std::string reason = error->message ? error->message : "unknown error";
  if (means_unavailable(error)) return keyring_unavailable(reason);
  return keyring_refused(operation, reason);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view key) override {
    const std::string k(key);
    GError* raw = nullptr;
    SecretText secret(secret_password_lookup_sync(schema(), nullptr, &raw, "key", k.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return fail(from_gerror(error.get(), "read"));
    if (!secret) return std::optional<std::string>();
    return std::optional<std::string>(std::string(secret.get()));
  }

  Status write(std::string_view key, std::string_view label, std::string_view value) override {
    const std::string k(key), l(label), v(value);
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), nullptr,
                                                   &raw, "key", k.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return fail(from_gerror(error.get(), "store"));
    if (!ok) return fail(keyring_refused("store", "the item was not stored"));
    return {};
  }

  Status remove(std::string_view key) override {
    const std::string k(key);
    GError* raw = nullptr;
    // FALSE without an error means there was nothing to remove.
    (void)secret_password_clear_sync(schema(), nullptr, &raw, "key", k.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return fail(from_gerror(error.get(), "remove"));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

ZolvarError keyring_unavailable(std::string_view reason) {
  return ZolvarError::generic(fmt::format("The system keyring is not available: {}", reason));
}

ZolvarError keyring_refused(std::string_view operation, std::string_view reason) {
  return ZolvarError::generic(fmt::format("The system keyring refused to {} the credential: {}", operation, reason));
}

}  // namespace zolvar::infra
