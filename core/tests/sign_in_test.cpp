// The sign-in service's publishable key: the host it names, and which key a build uses.

#include <gtest/gtest.h>

#include "app/sign_in.hpp"
#include "support/build_settings.hpp"

namespace parlune {
namespace {

struct KeyCase {
  const char* key;
  std::optional<std::string> host;
};

class SignInHost : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SignInHost, IsTheDecodedTextBeforeItsDollarSign) {
  EXPECT_EQ(sign_in_host(GetParam().key), GetParam().host) << GetParam().key;
}

// base64 of "clerk.example.com$", "127.0.0.1:4443$", "clerk.example.com" (no "$"),
// "clerk.example.com$x", "evil.com/$", "local$", "Clerk.Example.com$", "a$b.com$", then
// "a-b.example.com:8080$" and the labels and ports that are not: "-a.com$", "a-.com$", "a..com$",
// ".a.com$", "a.com.$", "a.com:$", "a.com:123456$" and "a.com:1a$".
INSTANTIATE_TEST_SUITE_P(
    Table, SignInHost,
    ::testing::Values(KeyCase{"pk_live_Y2xlcmsuZXhhbXBsZS5jb20k", "clerk.example.com"},
                      KeyCase{"pk_test_Y2xlcmsuZXhhbXBsZS5jb20k", "clerk.example.com"},
                      KeyCase{"pk_live_MTI3LjAuMC4xOjQ0NDMk", "127.0.0.1:4443"},
                      KeyCase{"pk_live_MTI3LjAuMC4xOjQ0NDMk==", std::nullopt},  // more padding than a group has
                      KeyCase{"pk_live_Y2xlcmsuZXhhbXBsZS5jb20", std::nullopt},
                      KeyCase{"pk_live_Y2xlcmsuZXhhbXBsZS5jb20keA", std::nullopt},
                      KeyCase{"pk_live_ZXZpbC5jb20vJA", std::nullopt},
                      KeyCase{"pk_live_bG9jYWwk", std::nullopt},
                      KeyCase{"pk_live_Q2xlcmsuRXhhbXBsZS5jb20k", std::nullopt},
                      KeyCase{"pk_live_YSRiLmNvbSQ", std::nullopt},
                      KeyCase{"pk_live_YS1iLmV4YW1wbGUuY29tOjgwODAk", "a-b.example.com:8080"},
                      KeyCase{"pk_live_LWEuY29tJA", std::nullopt}, KeyCase{"pk_live_YS0uY29tJA", std::nullopt},
                      KeyCase{"pk_live_YS4uY29tJA", std::nullopt}, KeyCase{"pk_live_LmEuY29tJA", std::nullopt},
                      KeyCase{"pk_live_YS5jb20uJA", std::nullopt}, KeyCase{"pk_live_YS5jb206JA", std::nullopt},
                      KeyCase{"pk_live_YS5jb206MTIzNDU2JA", std::nullopt},
                      KeyCase{"pk_live_YS5jb206MWEk", std::nullopt},
                      KeyCase{"sk_live_Y2xlcmsuZXhhbXBsZS5jb20k", std::nullopt},
                      KeyCase{"pk_live_Y2xlcmsuZXhh@XBsZS5jb20k", std::nullopt},
                      KeyCase{"pk_live_", std::nullopt}, KeyCase{"", std::nullopt}));

TEST(SignInKey, TheBuiltInKeyNamesAHost) {
  EXPECT_TRUE(sign_in_host(build::built_in_sign_in_key())) << build::built_in_sign_in_key();
  EXPECT_EQ(sign_in_publishable_key(), *choose_sign_in_key(build::built_in_sign_in_key(), nullptr));
}

struct ChoiceCase {
  const char* environment;
  bool taken_in_a_test_build;
};

class SignInKeyChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SignInKeyChoice, TakesFromTheEnvironmentOnlyAStandInOnThisMachineAndOnlyInATestBuild) {
  constexpr const char* kBuiltIn = "pk_live_Y2xlcmsuZXhhbXBsZS5jb20k";
  const auto& c = GetParam();
  const bool taken = c.taken_in_a_test_build && build::test_build();
  EXPECT_EQ(choose_sign_in_key(kBuiltIn, c.environment), taken ? c.environment : kBuiltIn);
}

// base64 of "127.0.0.1:4443$", "clerk.example.org$", "127.0.0.1$" and "127.0.0.10:1$".
INSTANTIATE_TEST_SUITE_P(Table, SignInKeyChoice,
                         ::testing::Values(ChoiceCase{nullptr, false}, ChoiceCase{"", false},
                                           ChoiceCase{"pk_live_MTI3LjAuMC4xOjQ0NDMk", true},
                                           ChoiceCase{"pk_live_Y2xlcmsuZXhhbXBsZS5vcmck", false},
                                           ChoiceCase{"pk_live_MTI3LjAuMC4xJA", false},
                                           ChoiceCase{"pk_live_MTI3LjAuMC4xMDoxJA", false},
                                           ChoiceCase{"not a key", false}));

TEST(SignInKey, ABuiltInKeyWithoutAHostIsRefused) {
  EXPECT_EQ(choose_sign_in_key("pk_live_bG9jYWwk", nullptr), std::nullopt);
}

}  // namespace
}  // namespace parlune
