#pragma once
// The release installer: reads the release manifest at the configured endpoint, compares its version with the
// running one, downloads the package (the executable itself), checks its minisign signature against
// the configured public key and only then replaces the running program's file; the relaunch is the
// shell's. Everything from the network is bounded in size and time.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "parlune/shell/app.hpp"
#include "support/minisign.hpp"
#include "support/runtime.hpp"
#include "support/version.hpp"

namespace parlune {

struct InstallerLimits {
  // The executable with its debugging information is well under this.
  std::size_t max_package_bytes = 256 * 1024 * 1024;
  rt::Duration manifest_time = std::chrono::seconds(30);
  rt::Duration package_time = std::chrono::minutes(5);
};

// A release newer than the running program, as the manifest describes it.
struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Why an installation did not happen; the tray and the main page word each reason in the user's
// language and show the detail beside it.
enum class InstallFailure {
  Download,   // the manifest or the package could not be fetched
  Refused,    // the package is not the signed release that was offered
  Write,      // the program's file cannot be replaced
  Withdrawn,  // the host no longer offers the release that was offered
  Changed,    // the host offers another release than the one that was offered
  Restart,    // the new program is in place but could not be started
  Other,
};

struct InstallError {
  InstallFailure reason;
  std::string detail;  // the core's own text
};

template <class T>
using InstallResult = std::expected<T, InstallError>;

inline std::unexpected<InstallError> install_failure(InstallFailure reason, std::string detail) {
  return std::unexpected(InstallError{reason, std::move(detail)});
}

class ReleaseInstaller {
 public:
  // Reads the endpoint, the public key and the running version from the application's
  // configuration, and the program's file from the shell; fails when any of them is missing or
  // malformed.
  static shell::Result<ReleaseInstaller> build(const shell::App& app, InstallerLimits limits = {});

  // A strictly newer release, none when the running version is current, or an error.
  rt::Task<shell::Result<std::optional<Release>>> check() const;
  // Downloads the release's package, verifies it and replaces the program's file with it. The
  // package must be signed as exactly this release (its trusted comment names the version and the
  // platform) and be newer than the running program. The directory is checked first, so that a
  // program that cannot be replaced costs no transfer; nothing is written before the signature
  // holds; a failure leaves the file as it was.
  rt::Task<InstallResult<void>> download_and_install(Release release) const;
  // Removes what an interrupted installation left beside the program's file.
  void remove_leftovers() const;
  // Cleans up and starts the replaced file in place of this process (the shell's; see
  // shell::SelfRelaunch::relaunch).
  shell::Result<void> restart() const;

 private:
  ReleaseInstaller() = default;
  // Checks the downloaded package against its signature and the release, then installs it.
  InstallResult<void> install_verified(const minisign::Signature& signature, const Release& release,
                                       const std::string& package) const;

  std::string endpoint_;
  minisign::PublicKey key_;
  std::string current_text_;
  Version current_;
  std::shared_ptr<shell::SelfRelaunch> platform_;
  InstallerLimits limits_;
};

}  // namespace parlune
