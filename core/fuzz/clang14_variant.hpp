#pragma once
// Included first in the fuzz targets built from the core's own sources. clang 14 cannot compile
// libstdc++ 12's <variant> in its newest form (conditionally trivial destructors), which the fuzz
// build selects by announcing full C++20 concepts for <expected>: so <variant> is read once in its
// older form, before that announcement takes effect.
#pragma push_macro("__cpp_concepts")
#undef __cpp_concepts
#define __cpp_concepts 201907L
#include <variant>
#pragma pop_macro("__cpp_concepts")
