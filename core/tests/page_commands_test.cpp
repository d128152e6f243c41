// The pages' tests answer only the commands listed in ui/tests/core-commands.json, as the core answers
// only those in its table: the two lists must name the same commands.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup.hpp"

namespace parlune {
namespace {

TEST(PageCommands, TheListThePageTestsUseIsTheCommandTable) {
  std::ifstream file(PARLUNE_PAGE_COMMANDS_FILE);
  ASSERT_TRUE(file) << "cannot open " << PARLUNE_PAGE_COMMANDS_FILE;
  auto listed = shell::Json::parse(file, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << PARLUNE_PAGE_COMMANDS_FILE << " is not a JSON array";
  std::vector<std::string> pages;
  for (const auto& name : listed) {
    ASSERT_TRUE(name.is_string()) << "not a command name: " << name.dump();
    pages.push_back(name.get<std::string>());
  }
  std::vector<std::string> core;
  for (auto name : command_table().names()) core.emplace_back(name);
  std::ranges::sort(pages);
  std::ranges::sort(core);
  std::vector<std::string> only_pages, only_core;
  std::ranges::set_difference(pages, core, std::back_inserter(only_pages));
  std::ranges::set_difference(core, pages, std::back_inserter(only_core));
  EXPECT_TRUE(only_pages.empty()) << "listed for the pages, not registered: " << testing::PrintToString(only_pages);
  EXPECT_TRUE(only_core.empty()) << "registered, not listed for the pages: " << testing::PrintToString(only_core);
}

}  // namespace
}  // namespace parlune
