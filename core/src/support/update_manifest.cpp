/*
 * Reads the update host's JSON manifest into a ReleaseManifest and checks the words of a package's
 * trusted comment. Each problem is returned as a shell::fail message rather than thrown. The
 * manifest's size is bounded before parsing, and the JSON is parsed without exceptions. Fields are
 * then checked one by one, with text_field naming in its message the object that lacks a text
 * field.
 */
#include "support/update_manifest.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace parlune {

namespace {

using Json = nlohmann::json;

// `where` only names the object in the error message.
shell::Result<std::string> text_field(const Json& object, std::string_view key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return shell::fail(fmt::format("manifest: {} has no text \"{}\"", where, key));
  return found->get<std::string>();
}

}  // namespace

shell::Result<ReleaseManifest> parse_manifest(std::string_view json, std::string_view platform) {
  // Oversized text is rejected before any parsing work is done.
  if (json.size() > kMaxManifestBytes) return shell::fail("manifest: too large");
  // No exceptions: a text that is not JSON gives a discarded value.
  Json manifest = Json::parse(json, nullptr, false);
  if (manifest.is_discarded()) return shell::fail("manifest: not JSON");
  if (!manifest.is_object()) return shell::fail("manifest: not a JSON object");

  ReleaseManifest release;
  auto version = text_field(manifest, "version", "the manifest");
  if (!version) return std::unexpected(version.error());
  release.version = std::move(*version);

  // An absent or null "notes" leaves the optional empty; any other non-text value fails.
  if (auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
    if (!notes->is_string()) return shell::fail("manifest: \"notes\" is not text");
    release.notes = notes->get<std::string>();
  }

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return shell::fail("manifest: no \"platforms\" object");
  // Only the requested platform's entry is read; the other entries are never checked.
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object())
    return shell::fail(fmt::format("manifest: no release for {}", platform));
  const std::string where = fmt::format("the {} entry", platform);
  auto url = text_field(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = text_field(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

shell::Result<SignedRelease> parse_release_comment(std::string_view trusted_comment) {
  constexpr std::size_t kShownBytes = 120;
  // split_at keeps empty pieces, so a doubled space breaks the form. "parlune 0.5.0  linux-x86_64"
  // gives four words with words[2] empty, and it is rejected.
  auto words = split_at(trusted_comment, ' ');
  if ((words.size() != 3 && words.size() != 4) || words[0] != "parlune" || words[1].empty() || words[2].empty())
    return shell::fail(fmt::format("the signature does not name a release: \"{}\"", trusted_comment.substr(0, kShownBytes)));
  return SignedRelease{std::string(words[1]), std::string(words[2])};
}

}  // namespace parlune
