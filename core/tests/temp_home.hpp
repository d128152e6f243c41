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

// Points HOME at a fresh temporary directory (and clears XDG_CONFIG_HOME), removed afterwards.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlune-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    env_.set("HOME", root_.string());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / ".config" / "com.brellwick.parlune"; }

 private:
  ScopedEnv env_;
  std::filesystem::path root_;
};

}  // namespace parlune::testing
