#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release, an optional build part) and their
// precedence. A text that is not a version is an error, never a version that compares somehow.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/error.hpp"

namespace parlune {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  // The build part does not take part in precedence and is not kept.
};

// Accepts exactly the grammar of semantic versioning 2.0.0, up to 256 bytes; no "v" prefix.
shell::Result<Version> parse_version(std::string_view text);

// Precedence: numbers field by field, then a pre-release below its release, then the pre-release
// identifiers one by one (numeric below alphanumeric, numbers by value, others as ASCII).
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace parlune
