// The credential store: the Secret Service through libsecret, one item per key under our own schema.
// Secrets never appear in an error text.
//
// Each call is bounded: a Secret Service that never answers (hung, or waiting on an unlock prompt
// that nobody answers) would otherwise hold the call for the session bus's own time-out, which is
// far longer than anyone waits for a sign-in. Past the limit the call is cancelled and fails.

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <functional>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"

namespace parlune::shell::gtk {
namespace {

constexpr guint kCallLimitSeconds = 3;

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

// One asynchronous call, waited for on a main context of this thread's own.
class BoundedCall {
 public:
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

  // Starts the call and runs the context until it completes; past the limit it is cancelled, and
  // libsecret then completes it at once with a cancellation error.
  explicit BoundedCall(const Start& start) : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    start(cancellable_, &BoundedCall::completed, this);
    // A millisecond timer: GLib's whole-second timers are grouped onto shared second ticks and may
    // fire up to a quarter of a second early.
    GSource* timer = g_timeout_source_new(kCallLimitSeconds * 1000);
    g_source_set_callback(timer, &BoundedCall::expired, this, nullptr);
    g_source_attach(timer, context_);
    while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  ~BoundedCall() {
    g_object_unref(result_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  GAsyncResult* result() const { return result_; }
  bool timed_out() const { return timed_out_; }

 private:
  static void completed(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean expired(gpointer self) {
    auto* call = static_cast<BoundedCall*>(self);
    call->timed_out_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
};

// Turns libsecret's error into ours, and frees it.
std::unexpected<Error> store_error(const char* doing, const BoundedCall& call, GError*& error) {
  if (call.timed_out()) {
    g_clear_error(&error);
    return fail(fmt::format("the credential store did not answer within {} s to {}", kCallLimitSeconds, doing));
  }
  if (no_secret_service(error)) return glib_error(fmt::format("no Secret Service is available to {}", doing), error);
  return glib_error(fmt::format("the credential store could not {}", doing), error);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    std::string k(key);
    BoundedCall call([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_lookup(schema(), cancellable, done, data, "key", k.c_str(), nullptr);
    });
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(call.result(), &error);
    if (error != nullptr) return store_error("read a secret", call, error);
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> value(secret);
    secret_password_free(secret);
    return value;
  }

  Result<void> set(std::string_view key, std::string_view secret) override {
    std::string k(key), s(secret);
    std::string label = fmt::format("Parlune: {}", k);
    BoundedCall call([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(), cancellable, done, data,
                            "key", k.c_str(), nullptr);
    });
    GError* error = nullptr;
    if (!secret_password_store_finish(call.result(), &error)) return store_error("store a secret", call, error);
    return {};
  }

  Result<void> remove(std::string_view key) override {
    std::string k(key);
    BoundedCall call([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_clear(schema(), cancellable, done, data, "key", k.c_str(), nullptr);
    });
    GError* error = nullptr;
    // Answers false without an error when there was nothing to remove, which is fine.
    secret_password_clear_finish(call.result(), &error);
    if (error != nullptr) return store_error("remove a secret", call, error);
    return {};
  }
};

}  // namespace

Result<std::shared_ptr<CredentialStore>> make_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace parlune::shell::gtk
