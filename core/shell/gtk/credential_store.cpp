// The credential store: the Secret Service through libsecret, one item per key under our own schema.
// Secrets never appear in an error text.

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"

namespace parlune::shell::gtk {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.brellwick.parlune",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

bool no_secret_service(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
  return error->domain == G_IO_ERROR;
}

// Turns libsecret's error into ours, and frees it.
std::unexpected<Error> store_error(const char* doing, GError*& error) {
  if (no_secret_service(error)) return glib_error(fmt::format("no Secret Service is available to {}", doing), error);
  return glib_error(fmt::format("the credential store could not {}", doing), error);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    GError* error = nullptr;
    std::string k(key);
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
    if (error != nullptr) return store_error("read a secret", error);
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> value(secret);
    secret_password_free(secret);
    return value;
  }

  Result<void> set(std::string_view key, std::string_view secret) override {
    GError* error = nullptr;
    std::string k(key), s(secret);
    std::string label = fmt::format("Parlune: {}", k);
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(), nullptr, &error,
                                    "key", k.c_str(), nullptr))
      return store_error("store a secret", error);
    return {};
  }

  Result<void> remove(std::string_view key) override {
    GError* error = nullptr;
    std::string k(key);
    // Answers false without an error when there was nothing to remove, which is fine.
    secret_password_clear_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
    if (error != nullptr) return store_error("remove a secret", error);
    return {};
  }
};

}  // namespace

Result<std::shared_ptr<CredentialStore>> make_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace parlune::shell::gtk
