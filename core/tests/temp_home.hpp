#pragma once
// Environment for one test: variables set and put back afterwards, and a fresh temporary HOME.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace parlune::testing {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    put(name, value);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) put(name.c_str(), value);
  }

 private:
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

// The variables the system language is read from.
inline constexpr const char* kLanguageVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Points HOME at a fresh temporary directory, removed afterwards. The settings go to its ~/.config
// (XDG_CONFIG_HOME cleared) or, with `Config::OwnDirectory`, to XDG_CONFIG_HOME = <home>/config.
class TempHome {
 public:
  enum class Config { UnderHome, OwnDirectory };

  explicit TempHome(Config config = Config::UnderHome) {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlune-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    config_root_ = config == Config::OwnDirectory ? root_ / "config" : root_ / ".config";
    env_.set("HOME", root_.string());
    env_.set("XDG_CONFIG_HOME", config == Config::OwnDirectory ? std::optional(config_root_.string()) : std::nullopt);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& config_root() const { return config_root_; }
  std::filesystem::path app_dir() const { return config_root_ / "com.brellwick.parlune"; }
  // For the test's own variables, put back with HOME's.
  ScopedEnv& env() { return env_; }

 private:
  ScopedEnv env_;
  std::filesystem::path root_;
  std::filesystem::path config_root_;
};

}  // namespace parlune::testing
