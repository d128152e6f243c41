// Semantic versions: what parses, what does not, and precedence.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/version.hpp"

namespace parlune {
namespace {

// Every listed text must be rejected, with its input quoted exactly in the message. The cases
// include wrong part counts, leading zeros, empty identifiers or parts, stray spaces, and a major
// of 2^64, one past the largest 64-bit unsigned value.
TEST(VersionTest, MalformedVersionsAreErrors) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                           "1.2.3-alpha..1", "1.2.3-01", "1.2.3-al_pha", "1.2.3 ", " 1.2.3", "1.2.x", "-1.2.3",
                           "1.2.3-beta+", "18446744073709551616.0.0", "1..3"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_version(text);
    // ASSERT rather than EXPECT, since error() below may only be read on a failed parse.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, fmt::format("malformed version: \"{}\"", text));
  }
  // A 300-digit input also fails; only the failure is checked here, not its message.
  EXPECT_FALSE(parse_version(std::string(300, '1')));
}

TEST(VersionTest, WellFormedVersionsParse) {
  for (const char* text : {"0.0.0", "0.4.0", "1.2.3-alpha", "1.2.3-alpha.1", "1.2.3-0.3.7", "1.2.3-x-y.7.z.92",
                           "1.2.3+build.5", "1.2.3-rc.1+build-7", "1.2.3+001", "18446744073709551615.0.0"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_version(text);
    // gtest evaluates the streamed error() only when the check fails, so a successful parse never
    // reads it.
    EXPECT_TRUE(parsed) << parsed.error().message;
  }
  auto parsed = parse_version("1.2.3-rc.1+build-7");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->minor, 2u);
  EXPECT_EQ(parsed->patch, 3u);
  // The build part "+build-7" stays out of pre_release, which is split at dots.
  EXPECT_EQ(parsed->pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(VersionTest, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ascending[] = {"0.3.9",        "0.4.0-alpha",      "0.4.0-alpha.1", "0.4.0-alpha.beta", "0.4.0-beta",
                             "0.4.0-beta.2", "0.4.0-beta.11",    "0.4.0-rc.1",    "0.4.0",            "0.4.1",
                             "0.10.0",       "1.0.0",            "2.0.0",         "10.0.0"};
  // Only neighbours are compared. The pair "beta.2" < "beta.11" shows numeric identifiers compare
  // by value, and "rc.1" < "0.4.0" shows a pre-release ranks below its release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(fmt::format("{} < {}", ascending[i], ascending[i + 1]));
    auto lower = parse_version(ascending[i]);
    auto higher = parse_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less);
    // Checking the reverse order too shows the result is antisymmetric.
    EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater);
  }
  // The build part takes no part.
  EXPECT_EQ(compare_versions(*parse_version("0.4.0+a"), *parse_version("0.4.0+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace parlune
