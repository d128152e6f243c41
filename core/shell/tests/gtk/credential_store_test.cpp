#include <chrono>
#include <cstdio>
#include <functional>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

bool secret_service_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (owner == nullptr) return false;
  g_variant_unref(owner);
  return true;
}

// A Secret Service of our own on the test's session bus: gnome-keyring with a fresh login keyring,
// unlocked by a password on its standard input.
class KeyringDaemon {
 public:
  KeyringDaemon() {
    if (secret_service_on_bus() || g_find_program_in_path("gnome-keyring-daemon") == nullptr) return;
    std::string command = fmt::format(
        "printf test | env HOME={0} XDG_DATA_HOME={0} XDG_RUNTIME_DIR={0} gnome-keyring-daemon --foreground "
        "--unlock --components=secrets >/dev/null 2>&1 & echo $!",
        dir_.path().string());
    if (FILE* shell = popen(command.c_str(), "r")) {
      if (fscanf(shell, "%d", &pid_) != 1) pid_ = 0;
      pclose(shell);
    }
    iterate_until(secret_service_on_bus, std::chrono::seconds(5));
  }
  ~KeyringDaemon() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  TempDir dir_;
  int pid_ = 0;
};

TEST(CredentialStore, StoresReadsAndRemovesSecrets) {
  KeyringDaemon daemon;
  if (!secret_service_on_bus()) GTEST_SKIP() << "no Secret Service could be started (gnome-keyring is not installed)";
  auto store = make_credential_store();
  ASSERT_TRUE(store);
  auto& s = **store;

  ASSERT_TRUE(s.remove("client-token"));
  EXPECT_EQ(s.get("client-token").value_or("<error>"), std::nullopt) << "a missing key reads as none";
  ASSERT_TRUE(s.set("client-token", "first secret")) << s.set("client-token", "first secret").error().message;
  ASSERT_TRUE(s.set("other-key", "kept apart"));
  ASSERT_TRUE(s.set("client-token", "second secret")) << "a second set replaces the first";
  EXPECT_EQ(s.get("client-token").value_or("<error>"), "second secret");
  EXPECT_EQ(s.get("other-key").value_or("<error>"), "kept apart");

  ASSERT_TRUE(s.remove("client-token"));
  EXPECT_EQ(s.get("client-token").value_or("<error>"), std::nullopt);
  EXPECT_EQ(s.get("other-key").value_or("<error>"), "kept apart");
  EXPECT_TRUE(s.remove("client-token")) << "removing what is gone is fine";
  ASSERT_TRUE(s.remove("other-key"));
}

// A Secret Service that owns its name and never answers: each call gives up at its limit, saying so,
// where the session bus alone would hold it for its own time-out.
TEST(CredentialStore, AServiceThatNeverAnswersFailsEachCallWithinItsLimit) {
  if (secret_service_on_bus()) GTEST_SKIP() << "a Secret Service already runs on this session bus";
  FixtureProcess service("silent-secret-service", {});
  // The fixture is this test program started afresh, which a loaded machine may take seconds to do.
  ASSERT_TRUE(service.wait_line("ready", std::chrono::seconds(20))) << service.transcript();
  auto store = make_credential_store();
  ASSERT_TRUE(store);
  struct Case {
    const char* doing;
    std::function<Result<void>(CredentialStore&)> call;
  };
  const Case cases[] = {
      {"read a secret", [](CredentialStore& s) -> Result<void> {
         auto got = s.get("client-token");
         if (!got) return std::unexpected(got.error());
         return {};
       }},
      {"store a secret", [](CredentialStore& s) { return s.set("client-token", "never kept"); }},
      {"remove a secret", [](CredentialStore& s) { return s.remove("client-token"); }},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto done = c.call(**store);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("a silent Secret Service: \"%s\" refused after %lld ms\n", c.doing, static_cast<long long>(took.count()));
    ASSERT_FALSE(done) << c.doing;
    EXPECT_EQ(done.error().message, fmt::format("the credential store did not answer within 3 s to {}", c.doing));
    EXPECT_GE(took, std::chrono::milliseconds(2900)) << c.doing;
    // Well inside the session bus's own time-out (25 s a call), which held sign-in for 100 s.
    EXPECT_LT(took, std::chrono::seconds(20)) << c.doing;
  }
}

TEST(CredentialStore, WithoutASecretServiceTheErrorSaysSo) {
  FixtureProcess child("credentials", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
