#pragma once
// Points HOME at a fresh temporary directory (and clears XDG_CONFIG_HOME) for one test, restoring both.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace parlune::testing {

class TempHome {
 public:
  TempHome() : saved_home_(get("HOME")), saved_config_(get("XDG_CONFIG_HOME")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlune-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / ".config" / "com.brellwick.parlune"; }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_config_;
  std::filesystem::path root_;
};

}  // namespace parlune::testing
