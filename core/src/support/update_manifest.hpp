#pragma once
// The release manifest that the update host publishes:
//   {"version": "0.5.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<the .minisig file's text>"}}}
// `notes` and `pub_date` may be absent or null; other platforms' entries are ignored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/error.hpp"

namespace parlune {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// A manifest is a few hundred bytes; the bound leaves room for long release notes.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the package: the executable itself
  std::string signature;  // the package's minisign signature file, as text
};

// Reads the manifest's entry for `platform`. Fails for a text that is not JSON, an entry that is
// missing, or a field of the wrong type; the version's form is checked by the caller.
shell::Result<ReleaseManifest> parse_manifest(std::string_view json, std::string_view platform = kUpdatePlatform);

// The trusted comment that scripts/release signs with each package: "parlune <version> <platform>",
// optionally followed by one more word (the signing time). The signature binds it to the package, so
// this, not the unsigned manifest, says which release the package is.
struct SignedRelease {
  std::string version;   // as the comment gives it; its form is checked by the caller
  std::string platform;
};
shell::Result<SignedRelease> parse_release_comment(std::string_view trusted_comment);

}  // namespace parlune
