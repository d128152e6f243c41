#include "app/release_installer.hpp"

#include <charconv>
#include <span>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"
#include "support/http.hpp"
#include "support/replace_file.hpp"
#include "support/update_manifest.hpp"

namespace parlune {

namespace {

// How long a whole-exchange limit waits for the task it aborted to end.
constexpr std::chrono::seconds kAbortedTaskWait{1};

template <class T>
rt::Task<void> deliver_to(rt::Task<T> task, rt::OneshotSender<T> sender) {
  T result = co_await std::move(task);
  sender.send(std::move(result));
}

// Runs `task` on its own and stops it when it takes longer than `limit`: the HTTP client's limits
// are per step, this one is for the whole exchange.
template <class T>
rt::Task<shell::Result<T>> within(rt::Duration limit, rt::Task<shell::Result<T>> task, std::string what) {
  auto [sender, receiver] = rt::oneshot<shell::Result<T>>();
  rt::TaskHandle handle = rt::spawn(deliver_to(std::move(task), std::move(sender)));
  auto answer = co_await receiver.recv_for(limit);
  if (answer) co_return std::move(*answer);
  handle.abort();
  // The aborted task ends at its current wait; let it finish (connection closed) before answering,
  // so that nothing of it runs on after the caller has moved on.
  (void)co_await handle.finished_within(kAbortedTaskWait);
  if (answer.error() == rt::RecvError::TimedOut)
    co_return shell::fail(fmt::format("{} took longer than {:g} s", what, std::chrono::duration<double>(limit).count()));
  co_return shell::fail(fmt::format("{} ended without an answer", what));
}

struct Fetch {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::size_t max_bytes;
  std::string_view what;           // "the manifest", "the package"
  std::string_view status_prefix;  // the text before a non-success status
};

std::optional<std::size_t> parse_length(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A GET whose body is read whole, refused as soon as it passes the bound.
rt::Task<shell::Result<std::string>> fetch(Fetch fetch) {
  http::Request request{.url = fetch.url,
                        .body = {},
                        .content_type = std::nullopt,
                        .bearer_token = std::nullopt,
                        .method = http::Method::Get,
                        .headers = {{"Accept", fetch.accept}, {"User-Agent", fetch.user_agent}}};
  auto response = co_await http::send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  const auto status = response->status();
  if (!http::is_success(status)) co_return shell::fail(fmt::format("{}: {}", fetch.status_prefix, status));
  auto too_large = [&] { return shell::fail(fmt::format("{} is larger than {} bytes", fetch.what, fetch.max_bytes)); };
  if (auto length = response->header("Content-Length")) {
    auto announced = parse_length(*length);
    if (announced && *announced > fetch.max_bytes) co_return too_large();
  }
  std::string body;
  for (;;) {
    auto piece = co_await response->next_piece();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return body;
    if ((*piece)->size() > fetch.max_bytes - body.size()) co_return too_large();
    body.append(**piece);
  }
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

InstallError refused(std::string_view why) {
  return {InstallFailure::Refused, fmt::format("update refused: {}", why)};
}

// The package's signed trusted comment must name the release that was offered, for this platform,
// and a version above the running one: the manifest is not signed, so without this an old signed
// package could be offered as a new one.
std::optional<InstallError> check_signed_release(const minisign::Signature& signature, const Release& release,
                                                 const Version& current) {
  auto signed_release = parse_release_comment(signature.trusted_comment);
  if (!signed_release) return refused(signed_release.error().message);
  if (signed_release->platform != kUpdatePlatform)
    return refused(fmt::format("the package is signed for {}, not {}", signed_release->platform, kUpdatePlatform));
  if (signed_release->version != release.version)
    return refused(fmt::format("the package is signed as {}, not as the offered {}", signed_release->version,
                               release.version));
  auto version = parse_version(signed_release->version);
  if (!version || compare_versions(*version, current) != std::strong_ordering::greater)
    return refused(fmt::format("the package is signed as {}, which is not newer than the running {}",
                               signed_release->version, release.current_version));
  return std::nullopt;
}

}  // namespace

shell::Result<ReleaseInstaller> ReleaseInstaller::build(const shell::App& app, InstallerLimits limits) {
  const auto& settings = app.context().updater;
  if (settings.endpoints.empty()) return shell::fail("no update endpoint is configured");
  auto key = minisign::parse_encoded_public_key(settings.public_key);
  if (!key) return shell::fail(fmt::format("the update public key is not usable: {}", key.error().message));
  const std::string& running = app.context().identity.version;
  auto current = parse_version(running);
  if (!current) return shell::fail(fmt::format("the running version is not usable: {}", current.error().message));
  auto platform = app.facility<shell::SelfRelaunch>();
  if (!platform) return shell::fail("the updater plugin is not registered");

  ReleaseInstaller installer;
  installer.endpoint_ = settings.endpoints.front();
  installer.key_ = *key;
  installer.current_text_ = running;
  installer.current_ = std::move(*current);
  installer.platform_ = std::move(platform);
  installer.limits_ = limits;
  return installer;
}

rt::Task<shell::Result<std::optional<Release>>> ReleaseInstaller::check() const {
  Fetch request{endpoint_,          "application/json", fmt::format("Parlune/{}", current_text_),
                kMaxManifestBytes, "the manifest",     "Manifest request failed with status"};
  auto text = co_await within(limits_.manifest_time, fetch(std::move(request)), "the manifest request");
  if (!text) co_return std::unexpected(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) co_return std::unexpected(manifest.error());
  auto offered = parse_version(manifest->version);
  if (!offered) co_return std::unexpected(offered.error());
  // Only a strictly newer version is a release: the same one or an older one is never offered.
  if (compare_versions(*offered, current_) != std::strong_ordering::greater) co_return std::nullopt;
  co_return Release{std::move(manifest->version), current_text_, std::move(manifest->notes),
                    std::move(manifest->url), std::move(manifest->signature)};
}

rt::Task<InstallResult<void>> ReleaseInstaller::download_and_install(Release release) const {
  // Read before the download, so that a release with an unreadable signature costs no transfer.
  auto signature = minisign::parse_signature(release.signature);
  if (!signature) co_return std::unexpected(refused(signature.error().message));
  if (auto writable = check_writable_beside(platform_->executable()); !writable)
    co_return install_failure(InstallFailure::Write, fmt::format("cannot install the update: {}", writable.error().message));
  Fetch request{release.url,
                "application/octet-stream",
                fmt::format("Parlune/{}", current_text_),
                limits_.max_package_bytes,
                "the package",
                "Download request failed with status"};
  auto package = co_await within(limits_.package_time, fetch(std::move(request)), "the download");
  if (!package) co_return install_failure(InstallFailure::Download, package.error().message);
  co_return install_verified(*signature, release, *package);
}

InstallResult<void> ReleaseInstaller::install_verified(const minisign::Signature& signature, const Release& release,
                                              const std::string& package) const {
  if (auto verified = minisign::verify(key_, signature, bytes_of(package)); !verified)
    return std::unexpected(refused(verified.error().message));
  if (auto wrong = check_signed_release(signature, release, current_)) return std::unexpected(std::move(*wrong));
  if (auto installed = replace_file(platform_->executable(), bytes_of(package)); !installed)
    return install_failure(InstallFailure::Write, fmt::format("cannot install the update: {}", installed.error().message));
  return {};
}

void ReleaseInstaller::remove_leftovers() const {
  for (const auto& name : remove_leftover_replacements(platform_->executable()))
    log::failure("removed {}, left by an interrupted update", name);
}

shell::Result<void> ReleaseInstaller::restart() const { return platform_->relaunch(); }

}  // namespace parlune
