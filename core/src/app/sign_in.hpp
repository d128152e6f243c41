#pragma once
// The sign-in service's publishable key, which names the service: "pk_live_" or "pk_test_", then the
// base64 of the service's host (with its port, where it has one) followed by "$". The main page's
// script reads the service's address from it; the core derives the origin that the main page's
// Content-Security-Policy lets through.

#include <optional>
#include <string>
#include <string_view>

namespace parlune {

// The host that a key of that form names, or none.
std::optional<std::string> sign_in_host(std::string_view key);

// Chooses the key in force: `built_in`, or in a test build `from_environment` when it names a service
// on 127.0.0.1 (any other value is refused with a line on standard error); none when the key chosen
// does not name a host.
std::optional<std::string> choose_sign_in_key(std::string_view built_in, const char* from_environment);

// The key in force: the build's, or in a test build PARLUNE_SIGNIN_PUBLISHABLE_KEY from the
// environment (see choose_sign_in_key). A built-in key of another form is a fault of the build and
// ends the process.
const std::string& sign_in_publishable_key();

// "https://" and the host of the key in force.
std::string sign_in_origin();

}  // namespace parlune
