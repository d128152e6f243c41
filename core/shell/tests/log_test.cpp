// The log: which stream a line goes to, and how its topic leads it.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "parlune/shell/log.hpp"

namespace parlune::log {
namespace {

// One row of the table: a label for the trace, the call that writes, and the exact text expected
// on standard output and on standard error.
struct LogCase {
  const char* name;
  std::function<void()> write;
  std::string out;
  std::string err;
};

TEST(Log, InfoGoesToStandardOutputAndFailuresToStandardErrorLedByTheirTopic) {
  constexpr Topic kTray{"tray"};
  const LogCase cases[] = {
      {"info", [] { info("mock backend enabled: {}", 1); }, "mock backend enabled: 1\n", ""},
      {"failure", [] { failure("failed to emit {}: {}", "x", "gone"); }, "", "failed to emit x: gone\n"},
      {"topic", [&] { kTray.failure("no {}", "menu"); }, "", "tray: no menu\n"},
      {"braces in an argument", [] { failure("{}", "{not a format}"); }, "", "{not a format}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    c.write();
    // Standard output is flushed before its capture is read, so text still buffered in the stream
    // reaches the capture. The "braces in an argument" row checks that braces inside an argument
    // are printed as they are and not read as a format.
    std::fflush(stdout);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
}  // namespace parlune::log
