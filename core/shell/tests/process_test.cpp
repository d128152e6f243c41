// What the shell reads of this process.

#include <gtest/gtest.h>

#include "parlune/shell/process.hpp"

namespace parlune::shell {
namespace {

TEST(ProcessArguments, AreThisProcessArgumentsWithTheProgramFirst) {
  EXPECT_EQ(process_arguments(), ::testing::internal::GetArgvs());
}

}  // namespace
}  // namespace parlune::shell
