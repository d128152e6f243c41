// The pages' tests answer only the commands listed in ui/tests/core-commands.json, each to the
// windows listed beside it, as the core answers only those in its table: the two must agree.

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup.hpp"

namespace parlune {
namespace {

using WindowsByCommand = std::map<std::string, std::vector<std::string>>;

TEST(PageCommands, TheListThePageTestsUseIsTheCommandTable) {
  std::ifstream file(PARLUNE_PAGE_COMMANDS_FILE);
  ASSERT_TRUE(file) << "cannot open " << PARLUNE_PAGE_COMMANDS_FILE;
  auto listed = shell::Json::parse(file, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << PARLUNE_PAGE_COMMANDS_FILE << " is not a JSON object";
  WindowsByCommand pages;
  for (const auto& [name, windows] : listed.items()) {
    ASSERT_TRUE(windows.is_array()) << name << ": not a list of windows";
    for (const auto& window : windows) pages[name].push_back(window.get<std::string>());
  }
  WindowsByCommand core;
  for (const auto& command : command_table().commands())
    core[std::string(command.name)] = {command.windows.begin(), command.windows.end()};
  EXPECT_EQ(pages, core);
}

}  // namespace
}  // namespace parlune
