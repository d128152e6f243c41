// The release manifest: the Linux entry is read, and every shape it must not have is refused.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/update_manifest.hpp"

namespace parlune {
namespace {

// The Linux entry is picked out from among several platforms, and the macOS entry beside it is
// ignored. Its signature text comes back exactly as written, trailing newline included, so it can
// be handed on to verification unchanged.
TEST(UpdateManifestTest, ReadsTheLinuxEntry) {
  auto manifest = parse_manifest(R"({"version": "0.5.0", "notes": "Faster.", "pub_date": "2026-12-01T00:00:00Z",
      "platforms": {"darwin-aarch64": {"url": "https://x/mac", "signature": "m"},
                    "linux-x86_64": {"url": "https://x/parlune", "signature": "sig text\n"}}})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "0.5.0");
  EXPECT_EQ(manifest->notes, "Faster.");
  EXPECT_EQ(manifest->url, "https://x/parlune");
  EXPECT_EQ(manifest->signature, "sig text\n");

  // Both an absent "notes" key and a JSON null read as no notes rather than as an error. A
  // non-text value such as 3 is refused instead, as the refusal table shows.
  for (const char* without_notes : {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"url": "u", "signature": "s"}}})",
                                    R"({"version": "0.5.0", "notes": null, "platforms": {"linux-x86_64": {"url": "u", "signature": "s"}}})"}) {
    auto read = parse_manifest(without_notes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->notes, std::nullopt);
  }
}

// Each case pairs an input with the exact message expected, so the wording and the order in which
// the checks run are both pinned down.
TEST(UpdateManifestTest, RefusesWhatIsNotAManifest) {
  struct Case {
    std::string text;
    const char* error;
  };
  // A string of spaces one byte over kMaxManifestBytes would also fail as not JSON, but it is
  // expected to fail as too large, so the size is checked before any parsing. A Linux entry that
  // is a string rather than an object counts as no release, the same as a missing one.
  const Case cases[] = {
      {"<html>not found</html>", "manifest: not JSON"},
      {"", "manifest: not JSON"},
      {R"({"version": "0.5.0")", "manifest: not JSON"},
      {"[1, 2]", "manifest: not a JSON object"},
      {R"({"platforms": {}})", "manifest: the manifest has no text \"version\""},
      {R"({"version": 5, "platforms": {}})", "manifest: the manifest has no text \"version\""},
      {R"({"version": "0.5.0", "notes": 3, "platforms": {}})", "manifest: \"notes\" is not text"},
      {R"({"version": "0.5.0"})", "manifest: no \"platforms\" object"},
      {R"({"version": "0.5.0", "platforms": {"darwin-aarch64": {"url": "u", "signature": "s"}}})",
       "manifest: no release for linux-x86_64"},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64": "u"}})", "manifest: no release for linux-x86_64"},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "manifest: the linux-x86_64 entry has no text \"url\""},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"url": "u", "signature": null}}})",
       "manifest: the linux-x86_64 entry has no text \"signature\""},
      {std::string(kMaxManifestBytes + 1, ' '), "manifest: too large"},
  };
  for (const auto& c : cases) {
    // Only the first 80 characters are traced, so the oversized case does not flood the failure
    // output.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto read = parse_manifest(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
}

// The signed trusted comment as scripts/release writes it, with or without the signing time; any
// other shape names no release.
TEST(UpdateManifestTest, ReadsTheReleaseThatASignatureNames) {
  // The comment is the name, the version and the platform, with an optional fourth field. Both
  // forms yield the same version and platform.
  for (const char* comment : {"parlune 0.5.0 linux-x86_64", "parlune 0.5.0 linux-x86_64 2026-12-01T00:00:00Z"}) {
    SCOPED_TRACE(comment);
    auto named = parse_release_comment(comment);
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(named->version, "0.5.0");
    EXPECT_EQ(named->platform, "linux-x86_64");
  }
  // These cover an empty comment, another format, three fields missing the platform, a doubled
  // space (an empty field), five fields, and a leading name other than parlune.
  for (const char* comment : {"", "timestamp:1765000000\tfile:parlune", "parlune 0.5.0", "parlune  0.5.0 linux-x86_64",
                              "parlune 0.5.0 linux-x86_64 2026-12-01 extra", "other 0.5.0 linux-x86_64"}) {
    SCOPED_TRACE(comment);
    auto named = parse_release_comment(comment);
    ASSERT_FALSE(named);
    // The refusal quotes the comment verbatim, including tabs, so the log shows what was actually
    // signed.
    EXPECT_EQ(named.error().message, fmt::format("the signature does not name a release: \"{}\"", comment));
  }
}

}  // namespace
}  // namespace parlune
