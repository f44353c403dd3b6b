// A death test's pattern for exactly these lines on standard error.
#pragma once

#include <regex>
#include <string>

namespace keldy::testing {

inline std::string exactly(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "^" + std::regex_replace(text, special, R"(\$&)") + "$";
}

}  // namespace keldy::testing
