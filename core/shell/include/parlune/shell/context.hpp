#pragma once
// The application context: everything the shell needs to know before the first window opens.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/window.hpp"

namespace parlune::shell {

class PageTable;

struct Identity {
  std::string product_name;
  std::string executable;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the minisign public-key file
  std::string install_mode;
};

// Which window may call which of the shell's own operations. Application commands are not listed:
// every window may call them.
class PermissionTable {
 public:
  void grant(std::string operation, std::vector<std::string> windows);
  bool allows(std::string_view operation, std::string_view window_label) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> windows_by_operation_;
};

// The Content-Security-Policy sent with every page a window loads, by window label; a window without
// a policy of its own gets `fallback`, and an empty policy sends none.
struct PagePolicies {
  std::string fallback;
  std::map<std::string, std::string, std::less<>> by_window;

  const std::string& for_window(std::string_view label) const;
};

struct Context {
  Identity identity;
  WindowOptions main_window;
  std::optional<std::string> dev_url;  // set in development builds only
  const PageTable* pages = nullptr;
  UpdaterSettings updater;
  PermissionTable permissions;
  std::vector<std::string> opener_scope;
  PagePolicies page_policies;
  // The sign-in service's publishable key, which the main page asks for.
  std::string sign_in_publishable_key;
};

}  // namespace parlune::shell
