// minisign keys and signatures: what the `minisign` tool makes verifies, in both forms; every
// change to the file, the key or the signed comment is refused; malformed files are refused before
// any check.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/minisign_tool.hpp"
#include "support/minisign.hpp"

namespace parlune {
namespace {

using testing::MinisignKey;

// Views the string's own bytes without copying, so the span is valid only while that string lives.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Replaces line `index` (from 0) of a signature file.
std::string with_line(const std::string& signature_file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < signature_file.size()) {
    auto end = signature_file.find('\n', start);
    lines.push_back(signature_file.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  lines.at(index) = line;
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  return joined;
}

std::string line_of(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

class MinisignTest : public ::testing::Test {
 protected:
  MinisignKey key_;
  MinisignKey other_key_;
  // The literal is split after "\x7f" because "\x7fE" would be read as a single hex escape. The
  // head is 21 bytes and 3000 filler bytes follow, 3021 in all.
  const std::string package_ = std::string("\x7f" "ELF the new program\n", 21) + std::string(3000, 'x');

  // Parses the tool's public key file on each call; every verification in these tests goes through
  // it.
  minisign::PublicKey public_key(const MinisignKey& key) {
    auto parsed = minisign::parse_public_key(key.public_file());
    EXPECT_TRUE(parsed) << parsed.error().message;
    return *parsed;
  }
  // A parse failure is returned as it is, so the caller sees the parser's message; verification is
  // always against key_, which lets a signature made by other_key_ stand for another key.
  shell::Result<void> check(const std::string& signature_file, const std::string& content) {
    auto signature = minisign::parse_signature(signature_file);
    if (!signature) return std::unexpected(signature.error());
    return minisign::verify(public_key(key_), *signature, bytes(content));
  }
};

// Each form must parse with its own algorithm and the trusted comment that the fixture's tool
// writes, then verify against the untouched package.
TEST_F(MinisignTest, SignaturesOfTheToolVerifyInBothForms) {
  for (auto form : {MinisignKey::Form::Prehashed, MinisignKey::Form::Legacy}) {
    auto signature = minisign::parse_signature(key_.sign(package_, form));
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_EQ(signature->algorithm,
              form == MinisignKey::Form::Legacy ? minisign::Algorithm::Legacy : minisign::Algorithm::Prehashed);
    EXPECT_EQ(signature->trusted_comment, "timestamp:0\tfile:parlune");
    auto verified = minisign::verify(public_key(key_), *signature, bytes(package_));
    EXPECT_TRUE(verified) << verified.error().message;
  }
}

TEST_F(MinisignTest, TheConfigurationsFormOfTheKeyIsTheBase64OfTheKeyFile) {
  auto from_config = minisign::parse_encoded_public_key(key_.public_file_base64());
  ASSERT_TRUE(from_config) << from_config.error().message;
  EXPECT_EQ(from_config->key, public_key(key_).key);
  EXPECT_EQ(from_config->key_id, public_key(key_).key_id);
  // The key line alone, without its comment, is a key too.
  auto line_only = minisign::parse_public_key(line_of(key_.public_file(), 1));
  ASSERT_TRUE(line_only) << line_only.error().message;
  EXPECT_EQ(line_only->key, public_key(key_).key);
}

TEST_F(MinisignTest, EveryChangeIsRefused) {
  std::string one_byte_changed = package_;
  // Flips the lowest bit of one byte inside the 'x' filler.
  one_byte_changed[1000] ^= 0x01;
  std::string truncated = package_.substr(0, package_.size() - 1);
  const std::string signature = key_.sign(package_);
  const std::string legacy = key_.sign(package_, MinisignKey::Form::Legacy);
  const std::string other_comment = with_line(signature, 2, "trusted comment: timestamp:9\tfile:parlune");
  struct Case {
    const char* name;
    std::string signature_file;
    std::string content;
    const char* error;
  };
  const Case cases[] = {
      {"one byte of the file changed", signature, one_byte_changed, "signature: does not match the file"},
      {"one byte changed, legacy form", legacy, one_byte_changed, "signature: does not match the file"},
      {"the file cut short", signature, truncated, "signature: does not match the file"},
      {"a signature of another file", key_.sign("another file"), package_, "signature: does not match the file"},
      {"a signature from another key", other_key_.sign(package_), package_, "signature: made with another key"},
      {"a trusted comment that was not signed", other_comment, package_,
       "signature: the trusted comment was not signed with this key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = check(c.signature_file, c.content);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, c.error);
  }
}

// The key identifier is rewritten to match, so the identifier check passes and the refusal must
// come from the signature check itself.
TEST_F(MinisignTest, AnotherKeysSignatureUnderThisKeysIdentifierIsRefused) {
  auto theirs = minisign::parse_signature(other_key_.sign(package_));
  ASSERT_TRUE(theirs);
  theirs->key_id = public_key(key_).key_id;
  auto verified = minisign::verify(public_key(key_), *theirs, bytes(package_));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "signature: does not match the file");
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefusedWhenRead) {
  const std::string good = key_.sign(package_);
  const std::string signature_line = line_of(good, 1);
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "signature: expected four lines"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), "signature: expected four lines"},
      {"no untrusted comment", with_line(good, 0, "a comment"), "signature: no untrusted comment line"},
      {"no trusted comment", with_line(good, 2, "timestamp:0"), "signature: no trusted comment line"},
      {"signature line not base64", with_line(good, 1, "!!!!"),
       "signature: the signature line is not a base64 minisign signature"},
      {"signature line one byte short", with_line(good, 1, signature_line.substr(0, signature_line.size() - 4)),
       "signature: the signature line is not a base64 minisign signature"},
      {"unknown algorithm", with_line(good, 1, "RXg" + signature_line.substr(3)), "signature: unknown signature algorithm"},
      {"global signature not base64", with_line(good, 3, "not base64 at all"),
       "signature: the global signature line is not base64 of 64 bytes"},
      {"too long", good + std::string(minisign::kMaxSignatureFileBytes, ' '), "signature: too long"},
      {"not text at all", std::string("\0\xff\n\0\n\0\n\0\n", 9), "signature: no untrusted comment line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = minisign::parse_signature(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.error);
  }
  // Line ends written by another system still read.
  std::string crlf;
  // Every '\n' becomes "\r\n"; the converted file must still parse and verify.
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(check(crlf, package_));
}

TEST_F(MinisignTest, MalformedPublicKeysAreRefused) {
  const std::string key_line = line_of(key_.public_file(), 1);
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "public key: expected one key line"},
      {"two key lines", key_line + "\n" + key_line + "\n", "public key: expected one key line"},
      {"not base64", "untrusted comment: x\n****\n", "public key: the key line is not a base64 minisign key"},
      {"a signature line in its place", line_of(key_.sign(package_), 1),
       "public key: the key line is not a base64 minisign key"},
      {"another algorithm", "RXg" + key_line.substr(3), "public key: not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = minisign::parse_public_key(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.error);
  }
  // The configuration form is refused at the base64 step, before any key line is read.
  auto not_base64 = minisign::parse_encoded_public_key("%%%");
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error().message, "public key: not base64");
}

}  // namespace
}  // namespace parlune
