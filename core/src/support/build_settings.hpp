#pragma once
// Values fixed when the program is built.

#include <string_view>

namespace parlune::build {

// The application configuration, with the build's updater endpoint and key applied.
std::string_view configuration_json();
// The backend's base URL: an https origin without a trailing slash (plain http to 127.0.0.1 in test
// builds only, where PARLUNE_TEST_BACKEND_URL may name one); every backend path is appended to it.
std::string_view backend_base_url();
// The sign-in service's publishable key as the build set it (PARLUNE_SIGNIN_PUBLISHABLE_KEY); see
// app/sign_in.hpp for the key in force.
std::string_view built_in_sign_in_key();
// Whether the pages come from the page server on 127.0.0.1:1420 instead of the compiled-in table.
bool development_pages();
bool test_build();
// The bundle identifier, read from the compiled-in configuration; a configuration without one is a
// fault of the build and ends the process.
std::string_view app_identifier();

}  // namespace parlune::build
