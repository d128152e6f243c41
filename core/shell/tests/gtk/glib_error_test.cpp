#include <gio/gio.h>
#include <gtest/gtest.h>

#include "../../gtk/glib_error.hpp"

namespace parlune::shell::gtk::testing {
namespace {

TEST(GlibErrorTest, GivesGlibsReasonAndFreesTheError) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Permission denied");
  EXPECT_EQ(glib_error("could not write /x", error).error().message, "could not write /x: Permission denied");
  EXPECT_EQ(error, nullptr);
}

// Some calls answer failure without setting their error; that must not be read through.
TEST(GlibErrorTest, ACallThatSetNoErrorStillGivesALine) {
  GError* error = nullptr;
  EXPECT_EQ(glib_error("could not open https://example.org", error).error().message,
            "could not open https://example.org: unknown error");
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
